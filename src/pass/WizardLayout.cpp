#include "pass/WizardLayout.h"

#include <cstring>

namespace tvx::pass {

namespace {

constexpr TRect kPictureRect{8, 8, 120, 90};

TControlSpec Picture(const char* name, const char* art, const char* shows) {
  return {TControlKind::kPicture, name, kPictureRect, art, std::nullopt, true, shows};
}

TControlSpec Label(const char* name, TRect rect, const char* text,
                   std::optional<TColour> colour = std::nullopt,
                   TSpoken spoken = TSpoken::kWhenRead) {
  return {TControlKind::kLabel, name, rect, text, colour, true, "", spoken};
}

}  // namespace

int ScaledLength(int length, int dpi) {
  const long long scaled = static_cast<long long>(length) * dpi;
  const long long half = kDesignDpi / 2;
  return static_cast<int>(scaled >= 0 ? (scaled + half) / kDesignDpi
                                      : -((-scaled + half) / kDesignDpi));
}

TRect ScaledRect(const TRect& rect, int dpi) {
  const int left = ScaledLength(rect.Left, dpi);
  const int top = ScaledLength(rect.Top, dpi);
  return {left, top, ScaledLength(rect.Left + rect.Width, dpi) - left,
          ScaledLength(rect.Top + rect.Height, dpi) - top};
}

int ScaledFontHeight(const TFontSpec& font, int dpi) {
  return ScaledLength(font.PixelHeight, dpi);
}

const std::array<TPageSpec, 5>& Pages() {
  static const std::array<TPageSpec, 5> pages = {{
      {TPage::Introduction,
       "TabSheetIntroduction",
       "Einleitung",
       {Picture("ImageIntroduction", "introduction", "Eine Travonix an ihrem Gleis"),
        Label("LabelIntroduction", {135, 8, 241, 65},
              "Willkommen! Dieser Assistent hilft Ihnen beim Aktualisieren Ihrer Travonix. "
              "Betätigen Sie bitte den Schalter 'Starten'.",
              kTeal),
        {TControlKind::kCheckBox,
         kCheckBoxName,
         {136, 64, 233, 17},
         "Gleiche Version ebenfalls aktualisieren",
         std::nullopt},
        Label("", {8, 144, 370, 41},
              "Um den Assistenten zu starten betätigen Sie bitte den Schalter \"Starten\". Wenn "
              "Sie den Assistenten nicht starten wollen, so können Sie diesen Assistenten mit "
              "dem Schalter \"Abbrechen\" beenden!",
              kNavy)}},
      {TPage::Connection,
       "TabSheetConnection",
       "Verbinden",
       {Picture("ImageConnection", "connection",
                "Ein USB-Kabel, das an die Travonix gesteckt wird"),
        Label("", {136, 8, 241, 17}, "Gehen Sie bitte wie folgt vor:", kTeal),
        Label("", {136, 32, 241, 33},
              "1. Verbinden Sie die Travonix über das USB-Kabel mit dem PC."),
        Label("LabelConnect", {136, 64, 241, 41},
              "2. Schließen Sie die Travonix an das Netzteil (oder den Trafo) an und schalten "
              "Sie die Stromversorgung ein."),
        Label("Label1", {135, 112, 241, 17}, "3. Betätigen Sie den Schalter \"Weiter\"."),
        Label("", {8, 144, 369, 41},
              "Sobald Sie diese Schritte durchgeführt haben, wird die Aktualisierung automatisch "
              "gestartet. Sollte die Aktualisierung nicht automatisch starten, dann überprüfen "
              "Sie bitte die Schnittstelle und das Interface!",
              kNavy)}},
      {TPage::Update,
       "TabSheetUpdate",
       "Aktualisierung",
       {Picture("ImageUpdate", "update", "Ein Chip zwischen zwei kreisenden Pfeilen"),
        Label("", {136, 8, 241, 57},
              "Im Moment wird die Travonix aktualisiert. Im unteren Balken können Sie den "
              "Fortschritt beobachten. Bitte warten Sie, bis die Aktualisierung abgeschlossen "
              "wurde.",
              kTeal),
        {TControlKind::kLabel,
         "LabelUpdate",
         {136, 70, 0, 0},
         kProgressCaption,
         std::nullopt,
         false},
        {TControlKind::kProgressBar,
         "ProgressBarUpdate",
         {136, 84, 241, 16},
         "",
         std::nullopt,
         false,
         kProgressCaption},
        Label("LabelUpdateInfo", {8, 104, 369, 49}, "LabelUpdateInfo", std::nullopt,
              TSpoken::kStatus),
        Label("", {8, 152, 369, 25}, "Das Abbrechen dieses Vorgangs ist nicht möglich.", kNavy)}},
      {TPage::Success,
       "TabSheetSuccess",
       "Erfolgreich",
       {Picture("ImageSuccess", "success", "Ein grünes Häkchen"),
        Label("LabelSuccess", {136, 8, 241, 89},
              "Gratulation! Sie haben die Aktualisierung der Travonix erfolgreich "
              "abgeschlossen. Um den Assistenten zu beenden, betätigen Sie bitte den Schalter "
              "\"Schließen\".",
              kTeal, TSpoken::kResult),
        Label("", {8, 144, 369, 41},
              "Um den Assistenten zu beenden, drücken Sie bitte den Schalter \"Schließen\". "
              "Wenn Sie die Aktualisierung erneut durchführen wollen, so betätigen Sie bitte "
              "den Schalter \"Erneut starten\"!",
              kNavy)}},
      {TPage::Fail,
       "TabSheetFail",
       "Fehler",
       {Picture("ImageFail", "fail", "Ein rotes Warnzeichen mit einem Kreuz"),
        Label("", {136, 8, 241, 57},
              "Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen werden! Wir "
              "empfehlen Ihnen, die Aktualisierung erneut zu starten. Drücken Sie dazu bitte den "
              "Schalter \"Erneut starten\"!",
              kTeal),
        Label("LabelFail", {136, 72, 241, 65}, "LabelFail", kRed, TSpoken::kResult),
        Label("LabelFailInfo", {8, 144, 369, 41},
              "Um den Assistenten trotzdem zu beenden, drücken Sie bitte den Schalter "
              "\"Abbrechen\". Um die Aktualisierung erneut durchführen, so betätigen Sie bitten "
              "den Schalter \"Erneut starten\"!",
              kNavy)}},
  }};
  return pages;
}

const TPageSpec& PageSpec(TPage page) {
  return Pages()[static_cast<size_t>(page)];
}

const std::array<TButtonSpec, 4>& Buttons() {
  // In the order the bar creates them.
  static const std::array<TButtonSpec, 4> buttons = {{
      {TButton::Cancel, "BitBtnCancel", "Abbrechen", 8, "cancel", false, true, false, true, 0},
      {TButton::ReStart, "BitBtnReStart", "Erneu&t starten", 144, "restart", true, false, false,
       false, 3},
      {TButton::Next, "BitBtnNext", "&Starten", 280, "next", true, true, true, false, 2},
      {TButton::Close, "BitBtnClose", "&Schließen", 280, "close", false, false, false, true, 1},
  }};
  return buttons;
}

const TButtonSpec& ButtonSpec(TButton button) {
  for (const TButtonSpec& layout : Buttons()) {
    if (layout.Button == button) return layout;
  }
  return Buttons().front();
}

const TControlSpec* ControlSpec(const char* name) {
  for (const TPageSpec& page : Pages()) {
    for (const TControlSpec& control : page.Controls) {
      if (*control.Name != '\0' && std::strcmp(control.Name, name) == 0) return &control;
    }
  }
  return nullptr;
}

}  // namespace tvx::pass
