#include "container/Container.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "container/HexLimits.h"
#include "container/Scramble.h"
#include "platform/FileRead.h"
#include "platform/Resources.h"

namespace tvx::container {

namespace {

// Not owned: whoever installs the object keeps it alive until another one or null is stored. The
// atomic covers the pointer, not the object behind it.
std::atomic<ContainerUi*> gUi{nullptr};

void ShowError(const std::string& text) {
  // Loads the pointer once, so the test and the call see the same object; with none installed the
  // message is dropped.
  if (ContainerUi* ui = CurrentContainerUi()) ui->ShowError(text);
}

// A file in the sense of the file-open dialog: found through symbolic links, not a folder.
bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // This overload reports a failed lookup through error instead of throwing, so a path that cannot
  // be examined counts as missing.
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Cuts text into lines that end at CR LF or LF; a CR on its own belongs to the line. What
// follows the last line end is a line of its own unless it is empty.
class LineSplitter {
 public:
  // Unfinished text waits in pending_ between calls, so chunks may break anywhere: "AB\r" followed
  // by "\nC" emits "AB" and holds "C" for Finish. The emitted reference is to pending_, which is
  // cleared next, so the receiver must copy it.
  template <typename Emit>
  void Feed(std::string_view chunk, Emit&& emit) {
    for (const char c : chunk) {
      if (c != '\n') {
        pending_ += c;
        continue;
      }
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      emit(pending_);
      pending_.clear();
    }
  }
  template <typename Emit>
  void Finish(Emit&& emit) {
    if (!pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  std::string pending_;
};

}  // namespace

void SetContainerUi(ContainerUi* ui) {
  gUi.store(ui);
}

ContainerUi* CurrentContainerUi() {
  return gUi.load();
}

TContainer::TContainer(platform::TComponent* aOwner) : platform::TComponent(aOwner) {}

void TContainer::SetFileName(const std::string& value) {
  if (Loading()) {
    fFileName = value;
  } else if (Designing()) {
    ShowError("Wählen Sie DoOpenFile mit einem Doppelklick aus um eine Datei zu laden!");
  }
}

void TContainer::SetDoOpenFile(TOpenFile /*value*/) {
  // The tests run in this order so that a value streaming in with the form opens no dialog, and a
  // cancelled dialog leaves path and lines alone.
  if (Designing() && !Loading() && SelectFile()) UpdateFromFile();
}

void TContainer::SetDoUpdateFile(TUpdateFile /*value*/) {
  if (Designing() && !Loading() && !UpdateFromFile()) ShowError("Datei wurde nicht gefunden!");
}

bool TContainer::SelectFile() {
  ContainerUi* ui = CurrentContainerUi();
  if (ui == nullptr) return false;
  std::optional<std::string> chosen = ui->SelectFile("Datei öffnen");
  if (!chosen) return false;
  fFileName = std::move(*chosen);
  return true;
}

TStringContainer::TStringContainer(platform::TComponent* aOwner) : TContainer(aOwner) {}

void TStringContainer::Loaded() {
  try {
    // A false result is ignored: when the file is gone, the lines that came with the form stay.
    if (Designing() && fUpdateOnOpen) UpdateFromFile();
  } catch (...) {
    TComponent::Loaded();  // loading ends even when the file cannot be read
    throw;
  }
  TComponent::Loaded();
}

bool TStringContainer::Reload(const std::string& aFileName, uint16_t aSoftwareVersion) {
  if (!FileExists(aFileName)) return false;
  fFileName = aFileName;
  fSoftwareVersion = aSoftwareVersion;
  return ReadFile(aFileName);
}

bool TStringContainer::ReloadRes(const std::string& aResName, uint16_t aSoftwareVersion) {
  // Looked up before any member changes, so an unknown name leaves version and lines as they were.
  const std::span<const uint8_t> data = platform::FindResource(aResName);
  fSoftwareVersion = aSoftwareVersion;
  ClearLines();
  LineSplitter splitter;
  const auto append = [this](const std::string& line) { fStringList.push_back(line); };
  splitter.Feed(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), append);
  splitter.Finish(append);
  // append stores plain text here, bypassing AddLine, so this pass scrambles each line exactly
  // once.
  if (fSecure) {
    for (std::string& line : fStringList)
      line = Scramble(line);
  }
  return true;
}

bool TStringContainer::UpdateFromFile() {
  if (!FileExists(fFileName)) return false;
  return ReadFile(fFileName);
}

bool TStringContainer::ReadFile(const std::string& path) {
  using Fault = platform::FileContents::Fault;
  // Read whole and within bounds first: a file that cannot be taken leaves the lines as they are.
  const platform::FileContents contents =
      platform::ReadWholeFile(path, kMaxHexFileSize, kMaxHexLineLength);
  switch (contents.fault) {
    case Fault::kNone:
      break;
    case Fault::kTooLarge:
      throw std::runtime_error("Datei " + path + " ist größer als " +
                               std::to_string(kMaxHexFileSize / 1'000'000) + " MB");
    case Fault::kLineTooLong:
      throw std::runtime_error("Zeile " + std::to_string(contents.line) + " der Datei " + path +
                               " ist länger als " + std::to_string(kMaxHexLineLength) + " Zeichen");
    case Fault::kMissing:
    case Fault::kFolder:
    case Fault::kUnreadable:
    case Fault::kInterrupted:
      throw std::runtime_error("Datei " + path + " lässt sich nicht lesen");
  }
  ClearLines();
  LineSplitter splitter;
  const auto append = [this](const std::string& line) { AddLine(line); };
  splitter.Feed(contents.bytes, append);
  splitter.Finish(append);
  return true;
}

void TStringContainer::ClearLines() {
  fStringList.clear();
}

std::string TStringContainer::GetLine(int Line) const {
  // The negative test must precede the cast to size_t, which would turn -1 into a huge index. With
  // three lines, 0 to 2 are valid.
  if (Line < 0 || Line >= LineCount()) {
    throw std::out_of_range("Zeile " + std::to_string(Line) + " gibt es nicht (" +
                            std::to_string(LineCount()) + " Zeilen)");
  }
  const std::string& stored = fStringList[static_cast<size_t>(Line)];
  return fSecure ? Unscramble(stored) : stored;
}

void TStringContainer::AddLine(const std::string& Line) {
  fStringList.push_back(fSecure ? Scramble(Line) : Line);
}

void TStringContainer::SetLineCount(int /*value*/) {
  if (!Loading() && Designing()) ShowError("Dies ist eine Nur-Lese Eigenschaft!");
}

void TStringContainer::SetSecure(bool value) {
  // Setting the same value again must not convert the lines a second time.
  if (value == fSecure) return;
  fSecure = value;
  // Lines streaming in with the form arrive in their stored form already.
  if (Loading()) return;
  for (std::string& line : fStringList)
    line = value ? Scramble(line) : Unscramble(line);
}

}  // namespace tvx::container
