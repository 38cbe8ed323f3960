/*
 * Works out HUD text geometry from font sizes and metrics: the key chip's box and where a line's
 * baseline falls. Both line_box and baseline_shift ask fixed_line whether the style sets its own
 * line height, and take the font's metrics from the caller's TextMeasure.
 */
#include "platform/text_measure.h"

#include <algorithm>
#include <cmath>

namespace brindor::platform {

Para Para::text(const TextStyle& style, std::string text) { return Para{style, {Run::plain(std::move(text))}}; }

std::string Para::joined() const {
  std::string out;
  for (const Run& run : runs) out += run.kind == Run::Kind::Icon ? std::string("{icon}") : run.text;
  return out;
}

KeyChip key_chip(double size) {
  KeyChip chip;
  chip.s = size * 0.85;
  chip.c = std::floor(chip.s * 1.2);
  chip.t = chip.s * 0.12;
  chip.height = chip.c + 2 * chip.t + 2;
  chip.insets = chip.s * 0.4 * 2;
  chip.radius = chip.s * 0.32;
  return chip;
}

double KeyChip::width(double text_width) const {
  // The last two terms are a floor for short keys: at size 13, s is 11.05 and the box is at least
  // 17.912 wide.
  return std::max({insets + text_width + 2, s * 1.6, s * 1.44 + 2});
}

double KeyChip::drop(const FontMetrics& chip_font) const {
  // The descender is negative, so subtracting it adds depth.
  return (t + 1) + (c - (chip_font.ascender - chip_font.descender)) * 0.5 - chip_font.descender;
}

Para KeyChip::text(std::string key) const {
  return Para::text(TextStyle{std::nullopt, s, 1, {0xe8, 0xe8, 0xea}, 400}, std::move(key));
}

double round_half_away(double v) { return std::round(v); }

uint16_t fallback_weight(uint16_t weight) {
  if (weight == 650) return 700;
  if (weight == 600) return 600;
  return 400;
}

std::optional<double> fixed_line(const TextStyle& style) {
  if (!style.line_height) return std::nullopt;
  return std::floor(style.size * *style.line_height);
}

LineBox line_box(TextMeasure& measure, const TextStyle& style) {
  const FontMetrics m = measure.metrics(style.weight, style.size, Face::System);
  const double a = round_half_away(m.ascender);
  const double d = round_half_away(-m.descender);
  const double g = round_half_away(m.leading);
  const double line = fixed_line(style).value_or(a + d + g);
  // Ascent 12, descent 3 and a fixed line of 19 leave 2 on each side, giving 14 and 5. A line
  // tighter than the glyphs makes this negative.
  const double spare = (line - a - d) * 0.5;
  return {a + spare, d + spare};
}

double baseline_shift(TextMeasure& measure, const TextStyle& style) {
  const auto line = fixed_line(style);
  if (!line) return 0;
  const FontMetrics m = measure.metrics(style.weight, style.size, Face::System);
  const double a = round_half_away(m.ascender);
  const double d = round_half_away(-m.descender);
  return a + std::floor((*line - a - d) * 0.5) - std::floor(*line + m.descender);
}

}  // namespace brindor::platform
