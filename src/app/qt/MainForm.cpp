#include "app/qt/MainForm.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <algorithm>

// The artwork lives in a static library: naming its initializer keeps the linker from
// dropping it. Q_INIT_RESOURCE must be used outside any namespace.
static void InitArtResources() {
  Q_INIT_RESOURCE(art);
}

namespace tvx::app {

namespace {

QRect ToQRect(const pass::TRect& rect) {
  return {rect.Left, rect.Top, rect.Width, rect.Height};
}

QColor ToQColor(const pass::TColour& colour) {
  return {colour.Red, colour.Green, colour.Blue};
}

QString Art(const char* name) {
  return QStringLiteral(":/art/%1.svg").arg(QString::fromLatin1(name));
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

QIcon GlyphIcon(const char* name, qreal ratio) {
  const QSize size(pass::kGlyphSize, pass::kGlyphSize);
  QIcon icon;
  icon.addPixmap(RenderSvg(Art(name), size, ratio), QIcon::Normal);
  icon.addPixmap(RenderSvg(QStringLiteral(":/art/%1-disabled.svg").arg(QString::fromLatin1(name)),
                           size, ratio),
                 QIcon::Disabled);
  return icon;
}

// The light look the wizard is drawn in whatever the desktop's theme: Fusion's colours for a
// light desktop, set on the wizard's own windows. A dark palette from the platform theme (Qt 6.4
// gives Fusion one under a dark GTK or KDE colour scheme) or from the application would put the
// tables' navy and teal on a dark ground.
QPalette LightPalette() {
  struct RoleColours {
    QPalette::ColorRole Role;
    QRgb Normal;  // active and inactive
    QRgb Disabled;
  };
  static constexpr RoleColours kRoles[] = {
      {QPalette::WindowText, 0xff000000, 0xffbebebe},
      {QPalette::Button, 0xffefefef, 0xffefefef},
      {QPalette::Light, 0xffffffff, 0xffffffff},
      {QPalette::Midlight, 0xffcacaca, 0xffcacaca},
      {QPalette::Dark, 0xff9f9f9f, 0xffbebebe},
      {QPalette::Mid, 0xffb8b8b8, 0xffb8b8b8},
      {QPalette::Text, 0xff000000, 0xffbebebe},
      {QPalette::BrightText, 0xffffffff, 0xffffffff},
      {QPalette::ButtonText, 0xff000000, 0xffbebebe},
      {QPalette::Base, 0xffffffff, 0xffefefef},
      {QPalette::Window, 0xffefefef, 0xffefefef},
      {QPalette::Shadow, 0xff767676, 0xffb1b1b1},
      {QPalette::Highlight, 0xff308cc6, 0xff919191},
      {QPalette::HighlightedText, 0xffffffff, 0xffffffff},
      {QPalette::Link, 0xff0000ff, 0xff0000ff},
      {QPalette::LinkVisited, 0xffff00ff, 0xffff00ff},
      {QPalette::AlternateBase, 0xfff7f7f7, 0xfff7f7f7},
      {QPalette::ToolTipBase, 0xffffffdc, 0xffffffdc},
      {QPalette::ToolTipText, 0xff000000, 0xff000000},
      {QPalette::PlaceholderText, 0x80000000, 0x80000000},
  };
  QPalette palette;
  for (const RoleColours& role : kRoles) {
    const QColor normal = QColor::fromRgba(role.Normal);
    palette.setColor(QPalette::Active, role.Role, normal);
    palette.setColor(QPalette::Inactive, role.Role, normal);
    palette.setColor(QPalette::Disabled, role.Role, QColor::fromRgba(role.Disabled));
  }
  return palette;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

void Name(QObject* object, const char* name) {
  if (*name != '\0') object->setObjectName(QString::fromLatin1(name));
}

// ---- What a screen reader finds ---------------------------------------------------------------

// The property that marks a label whose changes a screen reader is told of (pass::TSpoken).
constexpr char kSpokenProperty[] = "tvxSpoken";

// A label a screen reader is told of while the focus is elsewhere: the status line as a status
// bar, whose name changes with its text; the result as a notification, shown once it is whole.
class SpokenLabel final : public QAccessibleWidget {
 public:
  SpokenLabel(QLabel* label, QAccessible::Role role) : QAccessibleWidget(label, role) {}
  QString text(QAccessible::Text which) const override {
    if (which == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(which);
  }
};

// The wizard's own interfaces where Qt's would mislead: the form is a dialog named by its
// title, not a filler.
QAccessibleInterface* WizardAccessible(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (dynamic_cast<TMainForm*>(widget) != nullptr)
    return new QAccessibleWidget(widget, QAccessible::Dialog);
  const QVariant spoken = widget->property(kSpokenProperty);
  auto* label = qobject_cast<QLabel*>(widget);
  if (!spoken.isValid() || label == nullptr) return nullptr;
  return new SpokenLabel(label, static_cast<pass::TSpoken>(spoken.toInt()) == pass::TSpoken::kStatus
                                    ? QAccessible::StatusBar
                                    : QAccessible::Notification);
}

// A page text: word-wrapped inside its fixed box, plain text whatever the pass writes into it;
// one without a width is as wide as its text.
QLabel* NewLabel(QWidget* parent, const pass::TControlSpec& layout) {
  auto* label = new QLabel(parent);
  // Before its first text, which asks for its interface.
  if (layout.Spoken != pass::TSpoken::kWhenRead)
    label->setProperty(kSpokenProperty, static_cast<int>(layout.Spoken));
  Name(label, layout.Name);
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(layout.Text));
  if (layout.Rect.Width == 0) {
    label->move(layout.Rect.Left, layout.Rect.Top);
    label->adjustSize();
  } else {
    label->setGeometry(ToQRect(layout.Rect));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  if (layout.Colour) SetTextColour(label, ToQColor(*layout.Colour));
  return label;
}

QWidget* NewControl(QWidget* parent, const pass::TControlSpec& layout, qreal ratio) {
  switch (layout.Kind) {
    case pass::TControlKind::kLabel:
      return NewLabel(parent, layout);
    case pass::TControlKind::kPicture: {
      auto* image = new QLabel(parent);
      Name(image, layout.Name);
      image->setGeometry(ToQRect(layout.Rect));
      image->setScaledContents(true);
      image->setPixmap(RenderSvg(Art(layout.Text), {layout.Rect.Width, layout.Rect.Height}, ratio));
      image->setAccessibleName(QString::fromUtf8(layout.Description));
      return image;
    }
    case pass::TControlKind::kCheckBox: {
      auto* box = new QCheckBox(QString::fromUtf8(layout.Text), parent);
      Name(box, layout.Name);
      box->setGeometry(ToQRect(layout.Rect));
      return box;
    }
    case pass::TControlKind::kProgressBar: {
      auto* bar = new QProgressBar(parent);
      Name(bar, layout.Name);
      bar->setGeometry(ToQRect(layout.Rect));
      bar->setRange(0, pass::kProgressMax);
      bar->setValue(0);
      bar->setTextVisible(false);
      bar->setAccessibleName(QString::fromUtf8(layout.Description));
      return bar;
    }
  }
  return nullptr;
}

QPushButton* NewButton(QWidget* parent, const pass::TButtonSpec& layout, qreal ratio) {
  auto* button = new QPushButton(QString::fromUtf8(layout.Caption), parent);
  Name(button, layout.Name);
  button->setGeometry(layout.Left, pass::kButtonTop, pass::kButtonWidth, pass::kButtonHeight);
  button->setIcon(GlyphIcon(layout.Glyph, ratio));
  button->setIconSize(QSize(pass::kGlyphSize, pass::kGlyphSize));
  // A push button draws its icon before the text; mirrored, after it.
  if (layout.GlyphRight) button->setLayoutDirection(Qt::RightToLeft);
  return button;
}

QFrame* NewPanel(QWidget* parent, const char* name, const pass::TRect& rect) {
  auto* panel = new QFrame(parent);
  Name(panel, name);
  panel->setGeometry(ToQRect(rect));
  panel->setFrameShape(QFrame::NoFrame);
  return panel;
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

void NameApplication() {
  QGuiApplication::setApplicationName(QString::fromUtf8(pass::kTitle));
  // Lets the desktop match the window to the installed menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(TVX_APP_ID));
}

TMainForm::TMainForm(pass::TWizardModel::PassStarter passStarter, QSettings* settings,
                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      fStore(settings),
      fModel(std::move(passStarter), fStore) {
  InitArtResources();
  // Before the first control asks for its interface.
  static const bool factory = [] {
    QAccessible::installFactory(&WizardAccessible);
    return true;
  }();
  (void)factory;
  setWindowIcon(QIcon(Art(pass::kProgramIcon)));
  fMessageHook = [this](const QString& text) {
    // The text keeps its "\r" for whoever hooks in; the label breaks lines at "\n" only.
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(pass::kMessageTitle), shown,
                    QMessageBox::Ok, this);
    // A window of its own: it does not take the form's palette.
    box.setPalette(LightPalette());
    fMessageBox = &box;
    box.exec();
    fMessageBox = nullptr;
  };
  CreateComponents();
  fModel.SetView(this);
  FormCreate();
}

TMainForm::~TMainForm() {
  FormDestroy();
  fModel.SetView(nullptr);
}

void TMainForm::CreateComponents() {
  setObjectName(QString::fromLatin1(pass::kFormName));
  // Before any child: the labels' own colours are set on top of it.
  setPalette(LightPalette());
  setFixedSize(pass::kClientWidth, pass::kClientHeight);
  // Where MS Sans Serif is missing, a face of about its width keeps the texts inside their
  // fixed boxes; the usual sans fallback is wider.
  QFont::insertSubstitutions(
      QString::fromLatin1(pass::kFormFont.Family),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
       QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed")});
  setFont(QFont(QString::fromLatin1(pass::kFormFont.Family), pass::kFormFont.Points));
  const qreal ratio = devicePixelRatioF();

  QFrame* header = NewPanel(this, "PanelPageControl", pass::kHeaderRect);
  header->setAutoFillBackground(true);
  {
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, ToQColor(pass::kHeaderGrey));
    header->setPalette(palette);
  }
  LabelPageControl = new QLabel(QString::fromUtf8(fModel.HeaderCaption()), header);
  LabelPageControl->setObjectName(QStringLiteral("LabelPageControl"));
  LabelPageControl->setTextFormat(Qt::PlainText);
  LabelPageControl->setGeometry(ToQRect(pass::kHeaderLabelRect));
  {
    QFont font(QString::fromLatin1(pass::kHeaderFont.Family));
    font.setPixelSize(pass::kHeaderFont.PixelHeight);
    font.setBold(pass::kHeaderFont.Bold);
    LabelPageControl->setFont(font);
  }
  SetTextColour(LabelPageControl, ToQColor(pass::kHeaderInk));
  auto* headerPicture = new QLabel(header);
  headerPicture->setObjectName(QStringLiteral("ImagePageControl"));
  headerPicture->setGeometry(ToQRect(pass::kHeaderPictureRect));
  headerPicture->setAlignment(Qt::AlignCenter);
  headerPicture->setPixmap(
      RenderSvg(Art(pass::kHeaderPicture),
                {pass::kHeaderPictureRect.Width, pass::kHeaderPictureRect.Height}, ratio));
  headerPicture->setAccessibleName(QString::fromUtf8(pass::kHeaderPictureDescription));

  PageControl = new QStackedWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setGeometry(ToQRect(pass::kPageRect));
  PageControl->setFocusPolicy(Qt::NoFocus);
  CreatePages();

  QFrame* buttons = NewPanel(this, "PanelButtons", pass::kButtonBarRect);
  for (const pass::TButtonSpec& layout : pass::Buttons()) {
    QPushButton* button = NewButton(buttons, layout, ratio);
    fButtons[static_cast<size_t>(layout.Button)] = button;
    if (!layout.Visible) button->hide();
    if (layout.Default) button->setDefault(true);
    connect(button, &QPushButton::clicked, this,
            [this, which = layout.Button] { fModel.BitBtnClick(which); });
  }

  std::array<const pass::TButtonSpec*, 4> order{};
  for (const pass::TButtonSpec& layout : pass::Buttons())
    order[static_cast<size_t>(layout.TabOrder)] = &layout;
  QWidget* previous = CheckBoxUpdateSameVersion;
  for (const pass::TButtonSpec* layout : order) {
    setTabOrder(previous, Button(layout->Button));
    previous = Button(layout->Button);
  }
}

void TMainForm::CreatePages() {
  const qreal ratio = devicePixelRatioF();
  for (const pass::TPageSpec& page : pass::Pages()) {
    auto* sheet = new QWidget(PageControl);
    sheet->setObjectName(QString::fromLatin1(page.Name));
    sheet->setAccessibleName(QString::fromUtf8(page.Caption));
    PageControl->addWidget(sheet);
    for (const pass::TControlSpec& layout : page.Controls) {
      QWidget* control = NewControl(sheet, layout, ratio);
      if (!layout.Visible) control->hide();
    }
  }
  CheckBoxUpdateSameVersion = findChild<QCheckBox*>(QString::fromLatin1(pass::kCheckBoxName));
  LabelUpdate = findChild<QLabel*>(QStringLiteral("LabelUpdate"));
  ProgressBarUpdate = findChild<QProgressBar*>(QStringLiteral("ProgressBarUpdate"));
  LabelUpdateInfo = findChild<QLabel*>(QStringLiteral("LabelUpdateInfo"));
  LabelFail = findChild<QLabel*>(QStringLiteral("LabelFail"));
  connect(CheckBoxUpdateSameVersion, &QCheckBox::toggled, this,
          [this](bool checked) { fModel.SetCheckBoxChecked(checked); });
}

void TMainForm::FormCreate() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect();
  const QRect desktop = screen != nullptr ? screen->virtualGeometry() : QRect();
  const QRect frame = frameGeometry();
  const auto place = fModel.FormCreate(
      frame.width(), frame.height(), {area.x(), area.y(), area.width(), area.height()},
      {desktop.x(), desktop.y(), desktop.width(), desktop.height()});
  setWindowTitle(QString::fromStdString(fModel.Caption()));
  if (place) move(place->X, place->Y);
}

void TMainForm::FormDestroy() {
  pass::TWindowPlacement placement;
  placement.Position = {pos().x(), pos().y()};
  placement.Normal =
      (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0;
  placement.Maximized = isMaximized();
  fModel.FormDestroy(placement);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!fModel.FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormDestroy();
  event->accept();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  std::optional<pass::TKey> key;
  if (plain && event->key() == Qt::Key_Escape) key = pass::TKey::kEscape;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    key = pass::TKey::kEnter;
  }
  std::optional<pass::TButton> focused;
  for (const pass::TButtonSpec& layout : pass::Buttons()) {
    if (Button(layout.Button) == focusWidget()) focused = layout.Button;
  }
  const std::optional<pass::TButton> target = key ? fModel.KeyTarget(*key, focused) : std::nullopt;
  if (!target) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  Button(*target)->click();
}

void TMainForm::SetMessageHook(MessageHook hook) {
  fMessageHook = std::move(hook);
}

void TMainForm::PageChanged() {
  UpdatesSuspended suspended(this);
  LabelPageControl->setText(QString::fromUtf8(fModel.HeaderCaption()));
  PageControl->setCurrentIndex(static_cast<int>(fModel.ActivePage()));
}

void TMainForm::ButtonChanged(pass::TButton which) {
  const pass::TButtonState& state = fModel.Button(which);
  QPushButton* button = Button(which);
  button->setText(QString::fromStdString(state.Caption));
  button->setEnabled(state.Enabled);
  button->setDefault(state.Default);
  button->setVisible(state.Visible);
}

void TMainForm::FocusButton(pass::TButton button) {
  Button(button)->setFocus();
}

void TMainForm::TextChanged(pass::TText text) {
  switch (text) {
    case pass::TText::kUpdateInfo:
      LabelUpdateInfo->setText(QString::fromStdString(fModel.Text(text)));
      break;
    case pass::TText::kFail:
      LabelFail->setText(QString::fromStdString(fModel.Text(text)));
      // The label's room is fixed: which station it was and where it stands is read here.
      LabelFail->setToolTip(QString::fromStdString(fModel.FailDetail()));
      break;
    case pass::TText::kCheckBox:
      CheckBoxUpdateSameVersion->setText(QString::fromStdString(fModel.Text(text)));
      break;
  }
}

void TMainForm::ProgressChanged() {
  const pass::TProgressState& progress = fModel.Progress();
  ProgressBarUpdate->setRange(progress.Min, progress.Max);
  ProgressBarUpdate->setValue(progress.Position);
  ProgressBarUpdate->setVisible(progress.Visible);
  LabelUpdate->setVisible(progress.Visible);
}

void TMainForm::Repaint() {
  repaint();
}

void TMainForm::ShowInformation(const std::string& text) {
  if (fMessageHook) fMessageHook(QString::fromStdString(text));
}

void TMainForm::CloseInformation() {
  if (fMessageBox) fMessageBox->done(QMessageBox::Ok);
}

void TMainForm::Announce(pass::TAnnouncement what) {
  // The status line tells of its new text itself: a label's name changes with its text.
  if (what != pass::TAnnouncement::kResult) return;
  // Shown again now that the page says it whole: the failure's text comes after its page.
  for (QLabel* label : PageControl->currentWidget()->findChildren<QLabel*>()) {
    if (static_cast<pass::TSpoken>(label->property(kSpokenProperty).toInt()) !=
        pass::TSpoken::kResult) {
      continue;
    }
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  }
}

void TMainForm::CloseWindow() {
  close();
}

QPushButton* TMainForm::Button(pass::TButton button) const {
  return fButtons[static_cast<size_t>(button)];
}

}  // namespace tvx::app
