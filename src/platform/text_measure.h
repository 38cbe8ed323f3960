#pragma once
// HUD text: styled paragraphs, the fonts they ask for, and the facility that
// measures them. The surfaces lay out every text through `TextMeasure`; the
// stand-in measures with a fixed advance per character so layouts are exact
// in tests, the real one lays the text out with Pango.
//
// All lengths are logical points; colours are sRGB bytes with an opacity.
// A measurer may be called from any thread; it keeps at most a font cache.
//
// Para, Run, TextStyle, the key chip, line_box and baseline_shift. SimTextMeasure uses fixed advances;
// gtk::PangoTextMeasure caches fonts per weight, size and face. Platform::text_measure holds it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindor::platform {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

struct TextStyle {
  // A multiplier of `size`: lines are floor(size x line_height) high, glyphs
  // centred in them. None: the font's natural line height.
  std::optional<double> line_height;
  double size = 13;
  double alpha = 1;
  Rgb rgb;
  uint16_t weight = 400;  // CSS weights: 400, 500, 600, 650
  bool operator==(const TextStyle&) const = default;
};

struct Run {
  enum class Kind : uint8_t { Text = 0, Key = 1, Icon = 2 };
  Kind kind = Kind::Text;
  std::string text;  // empty for an icon
  static Run plain(std::string text) { return {Kind::Text, std::move(text)}; }
  static Run key(std::string text) { return {Kind::Key, std::move(text)}; }
  static Run icon() { return {Kind::Icon, {}}; }
  bool operator==(const Run&) const = default;
};

struct Para {
  TextStyle style;
  std::vector<Run> runs;
  static Para text(const TextStyle& style, std::string text);
  // The runs' texts joined, each icon written "{icon}".
  std::string joined() const;
  bool operator==(const Para&) const = default;
};

// Which font a single-line label takes: the HUD's own, the same with
// tabular digits (the prompt clock), or the fixed-width one.
enum class Face : uint8_t { System = 0, MonoDigits = 1, Fixed = 2 };

struct FontMetrics {
  double ascender = 0;
  double descender = 0;  // negative: below the baseline
  double leading = 0;
  bool operator==(const FontMetrics&) const = default;
};

// The key-cap chip a `Run::Key` becomes, from the paragraph's size.
struct KeyChip {
  double s = 0;       // the chip text's size
  double c = 0;       // chip height
  double t = 0;       // vertical inset
  double height = 0;  // the inline box's height
  double insets = 0;  // horizontal insets, both sides
  double radius = 0;
  // The box's width around a key text of width `text_width` (already ceiled).
  double width(double text_width) const;
  // How far the box's bottom sits below the baseline, from the metrics of
  // the plain font at the chip's size.
  double drop(const FontMetrics& chip_font) const;
  // The chip text's paragraph.
  Para text(std::string key) const;
};
KeyChip key_chip(double size);

// The headphones glyph of `Run::Icon`: its box, and how far below the baseline it reaches.
inline constexpr double kIconWidth = 18;
inline constexpr double kIconHeight = 16;
inline constexpr double kIconDrop = 3;

// Halves away from zero.
double round_half_away(double v);

// The weight a font without a weight axis takes instead.
uint16_t fallback_weight(uint16_t weight);

class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // The font of a weight, size and face.
  virtual FontMetrics metrics(uint16_t weight, double size, Face face) = 0;
  // The width of the paragraph on one line, without any width limit.
  virtual double natural_width(const Para& para) = 0;
  // The height of the paragraph wrapped at `width`.
  virtual double height_at(const Para& para, double width) = 0;
  // The widest line when wrapped at `max_width`, never more than it.
  virtual double widest_line(const Para& para, double max_width) = 0;
  // The unrounded width of a one-line label in a face (its runs joined).
  virtual double face_width(const Para& para, Face face) = 0;
};

struct LineBox {
  double ascent = 0;
  double descent = 0;
  double sum() const { return ascent + descent; }
  bool operator==(const LineBox&) const = default;
};

// The halves of one line of the style around its baseline.
LineBox line_box(TextMeasure& measure, const TextStyle& style);
// The shift that centres the glyphs in a fixed-height line; 0 without one.
// Negative: the glyphs sit too low and are raised.
double baseline_shift(TextMeasure& measure, const TextStyle& style);
// A fixed line height's points, none without one.
std::optional<double> fixed_line(const TextStyle& style);

}  // namespace brindor::platform
