#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Component.h"

namespace tvx::container {

// What a container needs of the user interface while a form designer hosts it: the message box
// of the error kind and the file-open dialog. The front end installs the real ones; tests fakes.
class ContainerUi {
 public:
  virtual ~ContainerUi() = default;
  virtual void ShowError(const std::string& text) = 0;
  // The path the user chose in a dialog with this title; nullopt when the user cancelled.
  virtual std::optional<std::string> SelectFile(const std::string& title) = 0;
};
void SetContainerUi(ContainerUi* ui);
ContainerUi* CurrentContainerUi();

enum TOpenFile : uint8_t { OpenFileNow };
enum TUpdateFile : uint8_t { UpdateFileNow };

// A non-visual component that holds firmware, with the properties stored with the form.
class TContainer : public platform::TComponent {
 public:
  explicit TContainer(platform::TComponent* aOwner);

  uint16_t ID() const { return fID; }
  void SetID(uint16_t value) { fID = value; }
  uint16_t ModuleType() const { return fModuleType; }
  void SetModuleType(uint16_t value) { fModuleType = value; }
  uint16_t HardwareVersion() const { return fHardwareVersion; }
  void SetHardwareVersion(uint16_t value) { fHardwareVersion = value; }
  uint16_t SoftwareVersion() const { return fSoftwareVersion; }
  void SetSoftwareVersion(uint16_t value) { fSoftwareVersion = value; }
  const std::string& FileName() const { return fFileName; }
  // Stored only while loading; in design mode a message says how to choose a file.
  void SetFileName(const std::string& value);
  bool UpdateOnOpen() const { return fUpdateOnOpen; }
  void SetUpdateOnOpen(bool value) { fUpdateOnOpen = value; }
  TOpenFile DoOpenFile() const { return OpenFileNow; }
  void SetDoOpenFile(TOpenFile value);
  TUpdateFile DoUpdateFile() const { return UpdateFileNow; }
  void SetDoUpdateFile(TUpdateFile value);

  virtual bool UpdateFromFile() = 0;

 protected:
  // The file-open dialog; stores the chosen path directly.
  bool SelectFile();

  bool fUpdateOnOpen = false;
  std::string fFileName;
  uint16_t fID = 0;
  uint16_t fModuleType = 0;
  uint16_t fHardwareVersion = 0;
  uint16_t fSoftwareVersion = 0;
};

// Intel HEX lines, held scrambled while Secure is set.
class TStringContainer : public TContainer {
 public:
  explicit TStringContainer(platform::TComponent* aOwner = nullptr);

  void Loaded() override;
  // From a text file; false, and nothing changed, when it does not exist.
  bool Reload(const std::string& aFileName, uint16_t aSoftwareVersion);
  // From the program's resource of that name; throws platform::EResNotFound.
  bool ReloadRes(const std::string& aResName, uint16_t aSoftwareVersion);
  bool UpdateFromFile() override;
  void ClearLines();
  // Plain text of the line at Line (from 0); throws std::out_of_range outside the lines.
  std::string GetLine(int Line) const;
  void AddLine(const std::string& Line);
  int LineCount() const { return static_cast<int>(fStringList.size()); }
  // Ignored outside design mode; in design mode a message says it is read-only.
  void SetLineCount(int value);
  bool Secure() const { return fSecure; }
  void SetSecure(bool value);

  // The lines in their stored form, as they stream with the form.
  const std::vector<std::string>& StoredLines() const { return fStringList; }
  void SetStoredLines(std::vector<std::string> lines) { fStringList = std::move(lines); }

 private:
  bool ReadFile(const std::string& path);

  std::vector<std::string> fStringList;
  bool fSecure = true;
};

}  // namespace tvx::container
