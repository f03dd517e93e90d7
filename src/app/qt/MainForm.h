#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "app/qt/SettingsFormStore.h"
#include "pass/WizardModel.h"

class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSettings;
class QStackedWidget;

namespace tvx::app {

// Names the application, before its first window. It sets no display name: Qt's platform
// windows would append that to every window title, the message boxes' too, and the form's
// title is exactly "Travonix Aktualisierungsprogramm V1.0A".
void NameApplication();

// The wizard in Qt 6 Widgets: the model's five pages over a row of four buttons, drawn from its
// tables. The update pass reaches the model from its own thread and changes it only on the GUI
// thread; the form only draws what the model holds and hands it the user's clicks and keys.
class TMainForm : public QWidget, public pass::TWizardView {
 public:
  // Shows an information message and returns once the user has confirmed it.
  using MessageHook = std::function<void(const QString& text)>;

  // The carried resource MAINFORM must be registered (firmware::RegisterCarriedResources) and
  // the HID back-end installed. settings: where the window's placement is kept, not owned, it
  // must outlive the form; nullptr for the program's own (kromt, TVX_BootLoader).
  explicit TMainForm(pass::TWizardModel::PassStarter passStarter, QSettings* settings = nullptr,
                     QWidget* parent = nullptr);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  pass::TWizardModel& Model() { return fModel; }
  const pass::TWizardModel& Model() const { return fModel; }
  // Replaces the message box that refuses closing during an update.
  void SetMessageHook(MessageHook hook);

  // TWizardView.
  void PageChanged() override;
  void ButtonChanged(pass::TButton button) override;
  void FocusButton(pass::TButton button) override;
  void TextChanged(pass::TText text) override;
  void ProgressChanged() override;
  void Repaint() override;
  void ShowInformation(const std::string& text) override;
  void CloseInformation() override;
  void Announce(pass::TAnnouncement what) override;
  void CloseWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateComponents();
  void CreatePages();
  void FormCreate();
  void FormDestroy();
  QPushButton* Button(pass::TButton button) const;

  SettingsFormStore fStore;
  pass::TWizardModel fModel;
  MessageHook fMessageHook;
  QPointer<QMessageBox> fMessageBox;  // the form's own, while it stands

  QLabel* LabelPageControl = nullptr;
  QStackedWidget* PageControl = nullptr;
  std::array<QPushButton*, 4> fButtons{};
  QCheckBox* CheckBoxUpdateSameVersion = nullptr;
  QLabel* LabelUpdate = nullptr;
  QProgressBar* ProgressBarUpdate = nullptr;
  QLabel* LabelUpdateInfo = nullptr;
  QLabel* LabelFail = nullptr;
};

}  // namespace tvx::app
