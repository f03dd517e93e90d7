#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "container/Container.h"
#include "pass/UpdateForm.h"
#include "usb/HidUsb.h"

class QCheckBox;
class QCloseEvent;
class QFrame;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class QStackedWidget;

namespace tvx::app {

// "1.0A" for 0x010A: the low four bits of the major byte as one digit, the minor byte as two,
// both hexadecimal in upper case.
QString FirmwareVersionText(uint16_t version);

// Names the application, before its first window. It sets no display name: Qt's platform
// windows would append that to every window title, the message boxes' too, and the form's
// title is exactly "Travonix Aktualisierungsprogramm V1.0A".
void NameApplication();

// Beside the settings file: the lock under which a closing copy of the program counts its use
// ("Usage"), so that two copies closing at once both count.
QString UsageLockPath(const QSettings& settings);

// The wizard: five pages (introduction, connection, update, success, fail) over a row of four
// buttons. The update pass reaches it through TUpdateForm from its own thread and changes it
// only on the GUI thread.
class TMainForm : public QWidget, public TUpdateForm {
 public:
  // Starts an update pass for the form; main passes one that runs TUpdateThread.
  using PassStarter = std::function<void(TMainForm&)>;
  // Shows an information message and returns once the user has confirmed it.
  using MessageHook = std::function<void(const QString& text)>;

  // The carried resource MAINFORM must be registered (firmware::RegisterCarriedResources) and
  // the HID back-end installed. settings: where the window's placement is kept, not owned, it
  // must outlive the form; nullptr for the program's own (kromt, TVX_BootLoader).
  explicit TMainForm(PassStarter passStarter, QSettings* settings = nullptr,
                     QWidget* parent = nullptr);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // The version FW_Travonix carries for a station whose product string is ProductID; 0 when
  // the form holds no firmware for that product.
  uint32_t GetFirmwareVersion(const std::string& ProductID) const;
  TPage ActivePage() const;
  // Replaces the message box that refuses closing during an update.
  void SetMessageHook(MessageHook hook);

  // TUpdateForm.
  usb::THidUsb& SearchUSB() override { return fSearchUSB; }
  container::TStringContainer& FW_Travonix() override { return fFW_Travonix; }
  bool UpdateSameVersion() const override { return fUpdateSameVersion.load(); }
  void SetUpdateInfo(const std::string& text) override;
  void SetProgressVisible(bool visible) override;
  void SetProgressRange(int min, int max) override;
  void SetProgressPosition(int position) override;
  void SetFailText(const std::string& text, const std::string& detail) override;
  void ShowPage(TPage page) override;
  void SetButtonEnabled(TButton button, bool enabled) override;
  void SetButtonVisible(TButton button, bool visible) override;
  void SetButtonDefault(TButton button, bool isDefault) override;
  void FocusButton(TButton button) override;
  void Repaint() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateComponents();
  void CreatePages();
  void FormCreate();
  void FormDestroy();
  bool FormCloseQuery();
  void BitBtnClick(QPushButton* sender);
  void StartPass();
  QPushButton* Button(TButton button) const;
  QWidget* Sheet(TPage page) const;
  QSettings& Settings();

  PassStarter fPassStarter;
  MessageHook fMessageHook;
  QSettings* fSettings;
  std::unique_ptr<QSettings> fOwnSettings;
  bool fPlacementSaved = false;
  std::atomic<bool> fUpdateSameVersion{false};

  usb::THidUsb fSearchUSB;
  container::TStringContainer fFW_Travonix;

  QFrame* PanelPageControl = nullptr;
  QLabel* LabelPageControl = nullptr;
  QLabel* ImagePageControl = nullptr;
  QStackedWidget* PageControl = nullptr;
  QWidget* TabSheetIntroduction = nullptr;
  QWidget* TabSheetConnection = nullptr;
  QWidget* TabSheetUpdate = nullptr;
  QWidget* TabSheetSuccess = nullptr;
  QWidget* TabSheetFail = nullptr;
  QFrame* PanelButtons = nullptr;
  QPushButton* BitBtnCancel = nullptr;
  QPushButton* BitBtnReStart = nullptr;
  QPushButton* BitBtnNext = nullptr;
  QPushButton* BitBtnClose = nullptr;
  QLabel* ImageIntroduction = nullptr;
  QLabel* LabelIntroduction = nullptr;
  QCheckBox* CheckBoxUpdateSameVersion = nullptr;
  QLabel* ImageConnection = nullptr;
  QLabel* LabelConnect = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* ImageUpdate = nullptr;
  QLabel* LabelUpdate = nullptr;
  QProgressBar* ProgressBarUpdate = nullptr;
  QLabel* LabelUpdateInfo = nullptr;
  QLabel* ImageSuccess = nullptr;
  QLabel* LabelSuccess = nullptr;
  QLabel* ImageFail = nullptr;
  QLabel* LabelFail = nullptr;
  QLabel* LabelFailInfo = nullptr;
};

}  // namespace tvx::app
