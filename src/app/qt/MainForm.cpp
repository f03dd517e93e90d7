#include "app/qt/MainForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <array>
#include <stdexcept>
#include <string_view>

#include "container/FormData.h"
#include "firmware/CarriedFirmware.h"
#include "platform/Resources.h"

// The artwork lives in a static library: naming its initializer keeps the linker from
// dropping it. Q_INIT_RESOURCE must be used outside any namespace.
static void InitArtResources() {
  Q_INIT_RESOURCE(art);
}

namespace tvx::app {

namespace {

constexpr int kClientWidth = 392;
constexpr int kClientHeight = 268;
constexpr QSize kPictureSize(120, 90);
constexpr QSize kGlyphSize(16, 16);
constexpr QSize kHeaderIconSize(22, 22);

const QColor kTeal(0x00, 0x80, 0x80);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kGrey(0x80, 0x80, 0x80);

const QString kSettingsGroup = QStringLiteral("Forms/MainForm");
// Another copy holds the count's lock for a moment only; one that hangs does not keep this one
// from closing.
constexpr int kUsageLockWaitMs = 5000;

QString PageCaption(TPage page) {
  static const std::array<QString, 5> captions = {
      QStringLiteral("Einleitung"), QStringLiteral("Verbinden"), QStringLiteral("Aktualisierung"),
      QStringLiteral("Erfolgreich"), QStringLiteral("Fehler")};
  return captions[static_cast<size_t>(page)];
}

QPixmap RenderSvg(const QString& path, QSize size, qreal ratio) {
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(path);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QIcon GlyphIcon(const QString& name, qreal ratio) {
  QIcon icon;
  icon.addPixmap(RenderSvg(QStringLiteral(":/art/%1.svg").arg(name), kGlyphSize, ratio),
                 QIcon::Normal);
  icon.addPixmap(RenderSvg(QStringLiteral(":/art/%1-disabled.svg").arg(name), kGlyphSize, ratio),
                 QIcon::Disabled);
  return icon;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// A page text: word-wrapped inside its fixed box, plain text whatever the pass writes into it.
QLabel* NewLabel(QWidget* parent, const QString& text, const QRect& geometry,
                 const QColor& colour = QColor(), const char* name = nullptr) {
  auto* label = new QLabel(parent);
  if (name != nullptr) label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setGeometry(geometry);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (colour.isValid()) SetTextColour(label, colour);
  return label;
}

QLabel* NewPicture(QWidget* parent, const char* name, const QString& art, qreal ratio) {
  auto* image = new QLabel(parent);
  image->setObjectName(QString::fromLatin1(name));
  image->setGeometry(QRect(QPoint(8, 8), kPictureSize));
  image->setScaledContents(true);
  image->setPixmap(RenderSvg(QStringLiteral(":/art/%1.svg").arg(art), kPictureSize, ratio));
  return image;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int left,
                       const QString& glyph, qreal ratio, bool glyphRight) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(left, 8, 105, 25);
  button->setIcon(GlyphIcon(glyph, ratio));
  button->setIconSize(kGlyphSize);
  // A push button draws its icon before the text; mirrored, after it.
  if (glyphRight) button->setLayoutDirection(Qt::RightToLeft);
  return button;
}

// A settings value that should hold a decimal integer; defaultValue when it is missing or does
// not.
int IntValue(const QSettings& settings, const QString& key, int defaultValue) {
  bool ok = false;
  const int value = settings.value(key).toString().toInt(&ok);
  return ok ? value : defaultValue;
}

// Another copy of the program may have counted since this one started, or be counting right
// now: the count is read afresh and written through under a lock of the copies' own.
// (QSettings::sync takes "<file>.lock" itself, around each sync only.)
void CountUse(QSettings& settings) {
  std::unique_ptr<QLockFile> lock;
  if (!settings.fileName().isEmpty()) {
    // On the first start the folder is not there yet.
    QDir().mkpath(QFileInfo(settings.fileName()).absolutePath());
    lock = std::make_unique<QLockFile>(UsageLockPath(settings));
    // Without the lock the count is still made, at the risk of a race.
    lock->tryLock(kUsageLockWaitMs);
  }
  settings.sync();
  settings.beginGroup(kSettingsGroup);
  const qint64 usage = IntValue(settings, QStringLiteral("Usage"), 0);
  settings.setValue(QStringLiteral("Usage"), QString::number(usage + 1));
  settings.endGroup();
  settings.sync();
}

// The page changes in one repaint: updates stay off from the caption to the page, and come
// back on however the change ends.
class UpdatesSuspended {
 public:
  explicit UpdatesSuspended(QWidget* window) : fWindow(window) {
    fWindow->setUpdatesEnabled(false);
  }
  ~UpdatesSuspended() { fWindow->setUpdatesEnabled(true); }
  UpdatesSuspended(const UpdatesSuspended&) = delete;
  UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

 private:
  QWidget* fWindow;
};

}  // namespace

QString UsageLockPath(const QSettings& settings) {
  return settings.fileName() + QStringLiteral(".usage.lock");
}

void NameApplication() {
  QGuiApplication::setApplicationName(QStringLiteral("Travonix Aktualisierungsprogramm"));
  // Lets the desktop match the window to the installed menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(TVX_APP_ID));
}

QString FirmwareVersionText(uint16_t version) {
  const unsigned major = (version >> 8) & 0x0Fu;
  const unsigned minor = version & 0xFFu;
  return QStringLiteral("%1.%2").arg(major, 1, 16).arg(minor, 2, 16, QLatin1Char('0')).toUpper();
}

TMainForm::TMainForm(PassStarter passStarter, QSettings* settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      fPassStarter(std::move(passStarter)),
      fSettings(settings),
      fSearchUSB(nullptr),
      fFW_Travonix(nullptr) {
  InitArtResources();
  setWindowIcon(QIcon(QStringLiteral(":/art/program.svg")));
  fMessageHook = [this](const QString& text) {
    // The text keeps its "\r" for whoever hooks in; the label breaks lines at "\n" only.
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), shown, QMessageBox::Ok,
                    this);
    box.exec();
  };
  CreateComponents();
  FormCreate();
}

TMainForm::~TMainForm() {
  FormDestroy();
}

void TMainForm::CreateComponents() {
  setObjectName(QStringLiteral("MainForm"));
  setFixedSize(kClientWidth, kClientHeight);
  // Where MS Sans Serif is missing, a face of about its width keeps the texts inside their
  // fixed boxes; the usual sans fallback is wider.
  QFont::insertSubstitutions(
      QStringLiteral("MS Sans Serif"),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
       QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed")});
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  const qreal ratio = devicePixelRatioF();

  fSearchUSB.SetName("SearchUSB");
  fSearchUSB.SetVendorID(5840);
  fSearchUSB.SetProductID(2887);
  fSearchUSB.SetSyncDataReceived(false);
  fSearchUSB.SetDropReceivedPackages(false);

  fFW_Travonix.SetName("FW_Travonix");
  const auto stored = platform::FindResource("MAINFORM");
  const std::string_view text(reinterpret_cast<const char*>(stored.data()), stored.size());
  std::string error;
  if (!container::ReadStringContainer(text, fFW_Travonix, error)) {
    throw std::runtime_error("MAINFORM: " + error);
  }

  PanelPageControl = new QFrame(this);
  PanelPageControl->setObjectName(QStringLiteral("PanelPageControl"));
  PanelPageControl->setGeometry(0, 0, kClientWidth, 22);
  PanelPageControl->setFrameShape(QFrame::NoFrame);
  PanelPageControl->setAutoFillBackground(true);
  {
    QPalette palette = PanelPageControl->palette();
    palette.setColor(QPalette::Window, kGrey);
    PanelPageControl->setPalette(palette);
  }
  LabelPageControl = new QLabel(QStringLiteral("Einleitung"), PanelPageControl);
  LabelPageControl->setObjectName(QStringLiteral("LabelPageControl"));
  LabelPageControl->setTextFormat(Qt::PlainText);
  LabelPageControl->setGeometry(7, 1, kClientWidth - 7 - kHeaderIconSize.width(), 20);
  {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(15);
    font.setBold(true);
    LabelPageControl->setFont(font);
  }
  SetTextColour(LabelPageControl, Qt::white);
  ImagePageControl = new QLabel(PanelPageControl);
  ImagePageControl->setObjectName(QStringLiteral("ImagePageControl"));
  ImagePageControl->setGeometry(
      QRect(QPoint(kClientWidth - kHeaderIconSize.width(), 0), kHeaderIconSize));
  ImagePageControl->setAlignment(Qt::AlignCenter);
  ImagePageControl->setPixmap(
      RenderSvg(QStringLiteral(":/art/header.svg"), kHeaderIconSize, ratio));

  PageControl = new QStackedWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setGeometry(0, 22, kClientWidth, 205);
  PageControl->setFocusPolicy(Qt::NoFocus);
  CreatePages();

  PanelButtons = new QFrame(this);
  PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
  PanelButtons->setGeometry(0, 227, kClientWidth, 41);
  PanelButtons->setFrameShape(QFrame::NoFrame);
  BitBtnCancel = NewButton(PanelButtons, "BitBtnCancel", QStringLiteral("Abbrechen"), 8,
                           QStringLiteral("cancel"), ratio, false);
  BitBtnReStart = NewButton(PanelButtons, "BitBtnReStart", QStringLiteral("Erneu&t starten"), 144,
                            QStringLiteral("restart"), ratio, true);
  BitBtnReStart->hide();
  BitBtnNext = NewButton(PanelButtons, "BitBtnNext", QStringLiteral("&Starten"), 280,
                         QStringLiteral("next"), ratio, true);
  BitBtnNext->setDefault(true);
  BitBtnClose = NewButton(PanelButtons, "BitBtnClose", QStringLiteral("&Schließen"), 280,
                          QStringLiteral("close"), ratio, false);
  BitBtnClose->hide();
  for (QPushButton* button : {BitBtnCancel, BitBtnReStart, BitBtnNext, BitBtnClose}) {
    connect(button, &QPushButton::clicked, this, [this, button] { BitBtnClick(button); });
  }

  setTabOrder(CheckBoxUpdateSameVersion, BitBtnCancel);
  setTabOrder(BitBtnCancel, BitBtnClose);
  setTabOrder(BitBtnClose, BitBtnNext);
  setTabOrder(BitBtnNext, BitBtnReStart);
}

void TMainForm::CreatePages() {
  const qreal ratio = devicePixelRatioF();
  const auto newSheet = [this](const char* name) {
    auto* sheet = new QWidget(PageControl);
    sheet->setObjectName(QString::fromLatin1(name));
    PageControl->addWidget(sheet);
    return sheet;
  };

  TabSheetIntroduction = newSheet("TabSheetIntroduction");
  ImageIntroduction =
      NewPicture(TabSheetIntroduction, "ImageIntroduction", QStringLiteral("introduction"), ratio);
  LabelIntroduction =
      NewLabel(TabSheetIntroduction,
               QStringLiteral("Willkommen! Dieser Assistent hilft Ihnen beim Aktualisieren Ihrer "
                              "Travonix. Betätigen Sie bitte den Schalter 'Starten'."),
               QRect(135, 8, 241, 65), kTeal, "LabelIntroduction");
  CheckBoxUpdateSameVersion = new QCheckBox(
      QStringLiteral("Gleiche Version ebenfalls aktualisieren"), TabSheetIntroduction);
  CheckBoxUpdateSameVersion->setObjectName(QStringLiteral("CheckBoxUpdateSameVersion"));
  CheckBoxUpdateSameVersion->setGeometry(136, 64, 233, 17);
  NewLabel(TabSheetIntroduction,
           QStringLiteral("Um den Assistenten zu starten betätigen Sie bitte den Schalter "
                          "\"Starten\". Wenn Sie den Assistenten nicht starten wollen, so können "
                          "Sie diesen Assistenten mit dem Schalter \"Abbrechen\" beenden!"),
           QRect(8, 144, 370, 41), kNavy);

  TabSheetConnection = newSheet("TabSheetConnection");
  ImageConnection =
      NewPicture(TabSheetConnection, "ImageConnection", QStringLiteral("connection"), ratio);
  NewLabel(TabSheetConnection, QStringLiteral("Gehen Sie bitte wie folgt vor:"),
           QRect(136, 8, 241, 17), kTeal);
  NewLabel(TabSheetConnection,
           QStringLiteral("1. Verbinden Sie die Travonix über das USB-Kabel mit dem PC."),
           QRect(136, 32, 241, 33));
  LabelConnect = NewLabel(TabSheetConnection,
                          QStringLiteral("2. Schließen Sie die Travonix an das Netzteil (oder "
                                         "den Trafo) an und schalten Sie die Stromversorgung "
                                         "ein."),
                          QRect(136, 64, 241, 41), QColor(), "LabelConnect");
  Label1 = NewLabel(TabSheetConnection, QStringLiteral("3. Betätigen Sie den Schalter \"Weiter\"."),
                    QRect(135, 112, 241, 17), QColor(), "Label1");
  NewLabel(TabSheetConnection,
           QStringLiteral("Sobald Sie diese Schritte durchgeführt haben, wird die Aktualisierung "
                          "automatisch gestartet. Sollte die Aktualisierung nicht automatisch "
                          "starten, dann überprüfen Sie bitte die Schnittstelle und das "
                          "Interface!"),
           QRect(8, 144, 369, 41), kNavy);

  TabSheetUpdate = newSheet("TabSheetUpdate");
  ImageUpdate = NewPicture(TabSheetUpdate, "ImageUpdate", QStringLiteral("update"), ratio);
  NewLabel(TabSheetUpdate,
           QStringLiteral("Im Moment wird die Travonix aktualisiert. Im unteren Balken können Sie "
                          "den Fortschritt beobachten. Bitte warten Sie, bis die Aktualisierung "
                          "abgeschlossen wurde."),
           QRect(136, 8, 241, 57), kTeal);
  LabelUpdate = new QLabel(QStringLiteral("Fortschritt"), TabSheetUpdate);
  LabelUpdate->setObjectName(QStringLiteral("LabelUpdate"));
  LabelUpdate->setTextFormat(Qt::PlainText);
  LabelUpdate->move(136, 70);
  LabelUpdate->adjustSize();
  LabelUpdate->hide();
  ProgressBarUpdate = new QProgressBar(TabSheetUpdate);
  ProgressBarUpdate->setObjectName(QStringLiteral("ProgressBarUpdate"));
  ProgressBarUpdate->setGeometry(136, 84, 241, 16);
  ProgressBarUpdate->setRange(0, 100);
  ProgressBarUpdate->setValue(0);
  ProgressBarUpdate->setTextVisible(false);
  ProgressBarUpdate->hide();
  LabelUpdateInfo = NewLabel(TabSheetUpdate, QStringLiteral("LabelUpdateInfo"),
                             QRect(8, 104, 369, 49), QColor(), "LabelUpdateInfo");
  NewLabel(TabSheetUpdate, QStringLiteral("Das Abbrechen dieses Vorgangs ist nicht möglich."),
           QRect(8, 152, 369, 25), kNavy);

  TabSheetSuccess = newSheet("TabSheetSuccess");
  ImageSuccess = NewPicture(TabSheetSuccess, "ImageSuccess", QStringLiteral("success"), ratio);
  LabelSuccess = NewLabel(
      TabSheetSuccess,
      QStringLiteral("Gratulation! Sie haben die Aktualisierung der Travonix erfolgreich "
                     "abgeschlossen. Um den Assistenten zu beenden, betätigen Sie bitte den "
                     "Schalter \"Schließen\"."),
      QRect(136, 8, 241, 89), kTeal, "LabelSuccess");
  NewLabel(TabSheetSuccess,
           QStringLiteral("Um den Assistenten zu beenden, drücken Sie bitte den Schalter "
                          "\"Schließen\". Wenn Sie die Aktualisierung erneut durchführen wollen, "
                          "so betätigen Sie bitte den Schalter \"Erneut starten\"!"),
           QRect(8, 144, 369, 41), kNavy);

  TabSheetFail = newSheet("TabSheetFail");
  ImageFail = NewPicture(TabSheetFail, "ImageFail", QStringLiteral("fail"), ratio);
  NewLabel(TabSheetFail,
           QStringLiteral("Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen "
                          "werden! Wir empfehlen Ihnen, die Aktualisierung erneut zu starten. "
                          "Drücken Sie dazu bitte den Schalter \"Erneut starten\"!"),
           QRect(136, 8, 241, 57), kTeal);
  LabelFail = NewLabel(TabSheetFail, QStringLiteral("LabelFail"), QRect(136, 72, 241, 65), kRed,
                       "LabelFail");
  LabelFailInfo = NewLabel(
      TabSheetFail,
      QStringLiteral("Um den Assistenten trotzdem zu beenden, drücken Sie bitte den Schalter "
                     "\"Abbrechen\". Um die Aktualisierung erneut durchführen, so betätigen Sie "
                     "bitten den Schalter \"Erneut starten\"!"),
      QRect(8, 144, 369, 41), kNavy, "LabelFailInfo");
}

void TMainForm::FormCreate() {
  setWindowTitle(QStringLiteral("Travonix Aktualisierungsprogramm V") +
                 FirmwareVersionText(firmware::CarriedFirmwareVersion()));
  CheckBoxUpdateSameVersion->setText(QStringLiteral("Bestehende Version überschreiben"));

  // The border is not sizeable: the stored size only centres the window, and a stored
  // maximized state does not apply.
  QSettings& settings = Settings();
  settings.beginGroup(kSettingsGroup);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect();
  const QRect frame = frameGeometry();
  const int height = IntValue(settings, QStringLiteral("Height"), frame.height());
  const int width = IntValue(settings, QStringLiteral("Width"), frame.width());
  const int top =
      IntValue(settings, QStringLiteral("Top"), area.y() + (area.height() - height) / 2);
  const int left =
      IntValue(settings, QStringLiteral("Left"), area.x() + (area.width() - width) / 2);
  settings.endGroup();
  move(left, top);

  PageControl->setCurrentWidget(TabSheetIntroduction);
  BitBtnNext->setFocus();
}

void TMainForm::FormDestroy() {
  if (fPlacementSaved) return;
  fPlacementSaved = true;
  QSettings& settings = Settings();
  CountUse(settings);
  settings.beginGroup(kSettingsGroup);
  if ((windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0) {
    settings.setValue(QStringLiteral("Left"), QString::number(pos().x()));
    settings.setValue(QStringLiteral("Top"), QString::number(pos().y()));
  }
  settings.setValue(QStringLiteral("Maximized"),
                    isMaximized() ? QStringLiteral("1") : QStringLiteral("0"));
  settings.endGroup();
  settings.sync();
}

bool TMainForm::FormCloseQuery() {
  if (ActivePage() != TPage::Update) return true;
  if (fMessageHook) {
    fMessageHook(QStringLiteral("Im Moment läuft die Aktualisierung!") + QStringLiteral("\r") +
                 QStringLiteral("Das Abbrechen ist daher derzeit nicht möglich!"));
  }
  return false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormDestroy();
  event->accept();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const auto usable = [this](QPushButton* button) {
    return button->isVisibleTo(this) && button->isEnabled();
  };
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const std::array<QPushButton*, 4> buttons = {BitBtnCancel, BitBtnClose, BitBtnNext,
                                               BitBtnReStart};
  QPushButton* target = nullptr;
  if (plain && event->key() == Qt::Key_Escape) {
    for (QPushButton* button : {BitBtnCancel, BitBtnClose}) {
      if (usable(button)) {
        target = button;
        break;
      }
    }
  } else if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // A focused button takes Enter itself; otherwise the default button does.
    for (QPushButton* button : buttons) {
      if (button == focusWidget() && usable(button)) target = button;
    }
    for (QPushButton* button : buttons) {
      if (target == nullptr && button->isDefault() && usable(button)) target = button;
    }
  }
  if (target == nullptr) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  target->click();
}

void TMainForm::BitBtnClick(QPushButton* sender) {
  if (sender == BitBtnNext) {
    switch (ActivePage()) {
      case TPage::Introduction:
        ShowPage(TPage::Connection);
        BitBtnNext->setFocus();
        BitBtnNext->setText(QStringLiteral("Wei&ter"));
        break;
      case TPage::Connection:
        ShowPage(TPage::Update);
        BitBtnCancel->setEnabled(false);
        BitBtnNext->setEnabled(false);
        StartPass();
        break;
      default:
        break;
    }
  } else if (sender == BitBtnReStart) {
    ShowPage(TPage::Connection);
    BitBtnReStart->hide();
    BitBtnReStart->setDefault(false);
    BitBtnClose->hide();
    BitBtnClose->setDefault(false);
    // Whatever the last pass left disabled, the connection page starts the next one.
    BitBtnCancel->setEnabled(true);
    BitBtnCancel->show();
    BitBtnNext->setEnabled(true);
    BitBtnNext->setDefault(true);
    BitBtnNext->show();
    BitBtnNext->setFocus();
  } else {
    close();
  }
  LabelPageControl->setText(PageCaption(ActivePage()));
}

void TMainForm::StartPass() {
  // The pass reads the choice from its own thread; the check box is out of reach meanwhile.
  fUpdateSameVersion.store(CheckBoxUpdateSameVersion->isChecked());
  try {
    if (fPassStarter) fPassStarter(*this);
  } catch (const std::exception& e) {
    // Without a pass nothing would leave the update page, and it cannot be closed.
    SetFailText(e.what(), e.what());
    ShowPage(TPage::Fail);
    SetButtonEnabled(TButton::Cancel, true);
    SetButtonEnabled(TButton::Next, true);
    SetButtonVisible(TButton::Next, false);
    SetButtonVisible(TButton::ReStart, true);
    SetButtonDefault(TButton::ReStart, true);
    FocusButton(TButton::ReStart);
  }
}

uint32_t TMainForm::GetFirmwareVersion(const std::string& ProductID) const {
  if (ProductID == "Travonix" || ProductID == "Travonix-BootLoader") {
    return fFW_Travonix.SoftwareVersion();
  }
  return 0;
}

TPage TMainForm::ActivePage() const {
  return static_cast<TPage>(PageControl->currentIndex());
}

void TMainForm::SetMessageHook(MessageHook hook) {
  fMessageHook = std::move(hook);
}

void TMainForm::SetUpdateInfo(const std::string& text) {
  LabelUpdateInfo->setText(QString::fromStdString(text));
}

void TMainForm::SetProgressVisible(bool visible) {
  ProgressBarUpdate->setVisible(visible);
  LabelUpdate->setVisible(visible);
}

void TMainForm::SetProgressRange(int min, int max) {
  ProgressBarUpdate->setRange(min, max);
}

void TMainForm::SetProgressPosition(int position) {
  ProgressBarUpdate->setValue(position);
}

void TMainForm::SetFailText(const std::string& text, const std::string& detail) {
  LabelFail->setText(QString::fromStdString(text));
  // The label's room is fixed: which station it was and where it stands is read here.
  LabelFail->setToolTip(QString::fromStdString(detail));
}

void TMainForm::ShowPage(TPage page) {
  UpdatesSuspended suspended(this);
  LabelPageControl->setText(PageCaption(page));
  PageControl->setCurrentWidget(Sheet(page));
}

void TMainForm::SetButtonEnabled(TButton button, bool enabled) {
  Button(button)->setEnabled(enabled);
}

void TMainForm::SetButtonVisible(TButton button, bool visible) {
  Button(button)->setVisible(visible);
}

void TMainForm::SetButtonDefault(TButton button, bool isDefault) {
  Button(button)->setDefault(isDefault);
}

void TMainForm::FocusButton(TButton button) {
  Button(button)->setFocus();
}

void TMainForm::Repaint() {
  repaint();
}

QPushButton* TMainForm::Button(TButton button) const {
  switch (button) {
    case TButton::Cancel:
      return BitBtnCancel;
    case TButton::ReStart:
      return BitBtnReStart;
    case TButton::Next:
      return BitBtnNext;
    case TButton::Close:
      return BitBtnClose;
  }
  return BitBtnCancel;
}

QWidget* TMainForm::Sheet(TPage page) const {
  return PageControl->widget(static_cast<int>(page));
}

QSettings& TMainForm::Settings() {
  if (fSettings == nullptr) {
    fOwnSettings =
        std::make_unique<QSettings>(QStringLiteral("kromt"), QStringLiteral("TVX_BootLoader"));
    fSettings = fOwnSettings.get();
  }
  return *fSettings;
}

}  // namespace tvx::app
