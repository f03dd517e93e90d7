#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pass/UpdateForm.h"

// The wizard's form as data: every front end builds its window from these tables, so that the
// pages, texts, places and colours are written down once.
namespace tvx::pass {

struct TRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TRect&) const = default;
};

struct TColour {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  bool operator==(const TColour&) const = default;
};

struct TFontSpec {
  const char* Family;
  int Points;  // 0: the size is PixelHeight
  int PixelHeight;
  bool Bold;
};

enum class TControlKind { kLabel, kPicture, kCheckBox, kProgressBar };

// How a screen reader hears of a text that changes where the focus is not: the status line as
// it changes, the result once its page shows it.
enum class TSpoken { kWhenRead, kStatus, kResult };

// One control on a page, in the order the pages create them.
struct TControlSpec {
  TControlKind Kind;
  const char* Name;               // empty for the static labels without a name
  TRect Rect;                     // a label of width 0 is sized to its text
  const char* Text;               // the stored caption; of a picture, the name of its artwork
  std::optional<TColour> Colour;  // of a text; none: the form's window-text colour
  bool Visible = true;
  // What a screen reader names a control by that has no text of its own: what a picture
  // shows, the progress bar's caption.
  const char* Description = "";
  TSpoken Spoken = TSpoken::kWhenRead;
};

struct TPageSpec {
  TPage Page;
  const char* Name;
  const char* Caption;  // what the header shows on this page
  std::vector<TControlSpec> Controls;
};

struct TButtonSpec {
  TButton Button;
  const char* Name;
  const char* Caption;  // "&" marks the accelerator letter
  int Left;
  const char* Glyph;  // artwork "<glyph>.svg" and "<glyph>-disabled.svg"
  bool GlyphRight;    // the picture right of the caption
  bool Visible;
  bool Default;  // takes Enter
  bool Cancel;   // takes Escape
  int TabOrder;
};

inline constexpr int kClientWidth = 392;
inline constexpr int kClientHeight = 268;
inline constexpr TRect kHeaderRect{0, 0, kClientWidth, 22};
inline constexpr TRect kHeaderPictureRect{kClientWidth - 22, 0, 22, 22};
inline constexpr TRect kHeaderLabelRect{7, 1, kClientWidth - 7 - 22, 20};
inline constexpr TRect kPageRect{0, 22, kClientWidth, 205};
inline constexpr TRect kButtonBarRect{0, 227, kClientWidth, 41};
inline constexpr int kButtonTop = 8;
inline constexpr int kButtonWidth = 105;
inline constexpr int kButtonHeight = 25;
inline constexpr int kGlyphSize = 16;
inline constexpr int kProgressMax = 100;

inline constexpr TColour kHeaderGrey{0x80, 0x80, 0x80};
inline constexpr TColour kHeaderInk{0xFF, 0xFF, 0xFF};
inline constexpr TColour kTeal{0x00, 0x80, 0x80};
inline constexpr TColour kNavy{0x00, 0x00, 0x80};
inline constexpr TColour kRed{0xFF, 0x00, 0x00};

inline constexpr TFontSpec kFormFont{"MS Sans Serif", 8, 11, false};
inline constexpr TFontSpec kHeaderFont{"Tahoma", 0, 15, true};

inline constexpr char kFormName[] = "MainForm";
inline constexpr char kTitle[] = "Travonix Aktualisierungsprogramm";
inline constexpr char kHeaderPicture[] = "header";
inline constexpr char kHeaderPictureDescription[] = "Pfeil, der aus einem Chip aufsteigt";
// LabelUpdate's caption, which names the progress bar below it.
inline constexpr char kProgressCaption[] = "Fortschritt";
inline constexpr char kProgramIcon[] = "program";
inline constexpr char kCheckBoxName[] = "CheckBoxUpdateSameVersion";
// The check box's caption once the form is created; the table holds its stored one.
inline constexpr char kCheckBoxCaption[] = "Bestehende Version überschreiben";
// BitBtnNext's caption from the connection page on.
inline constexpr char kNextCaption[] = "Wei&ter";
inline constexpr char kMessageTitle[] = "Information";
// Two lines joined by one carriage return.
inline constexpr char kCloseRefused[] =
    "Im Moment läuft die Aktualisierung!\rDas Abbrechen ist daher derzeit nicht möglich!";

// The tables are drawn at 96 dots per inch; at another screen's density every length grows by
// dpi / 96, rounded half away from zero, and a rectangle's edges are scaled (not its size), so
// that neighbours still meet.
inline constexpr int kDesignDpi = 96;
int ScaledLength(int length, int dpi);
TRect ScaledRect(const TRect& rect, int dpi);
// The font's character height in pixels at dpi.
int ScaledFontHeight(const TFontSpec& font, int dpi);

const std::array<TPageSpec, 5>& Pages();
const TPageSpec& PageSpec(TPage page);
const std::array<TButtonSpec, 4>& Buttons();
const TButtonSpec& ButtonSpec(TButton button);
// The control of that name on any page, or nullptr.
const TControlSpec* ControlSpec(const char* name);

}  // namespace tvx::pass
