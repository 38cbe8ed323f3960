/*
 * Measures text by plain arithmetic. A paragraph is first cut into words and spaces holding one
 * width per character, then wrapped into line widths, from which the natural width, widest line
 * and height are derived. The face width skips wrapping and multiplies the character count by the
 * advance.
 */
#include "platform/sim/sim_text_measure.h"

#include <algorithm>
#include <cmath>

#include "util/utf8.h"

namespace brindor::platform::sim {

namespace {

struct Token {
  bool space = false;
  std::vector<double> units;  // one per character; a chip or glyph is one unit
  double width() const {
    double w = 0;
    for (double u : units) w += u;
    return w;
  }
};

std::vector<Token> tokens_of(const Para& para) {
  std::vector<Token> out;
  const double adv = SimTextMeasure::advance(para.style.weight, para.style.size);
  auto push_unit = [&](bool space, double width) {
    // Neighbouring text runs continue the same word: "ab" and "c" in two runs make one token of
    // three units, with no break between them.
    if (out.empty() || out.back().space != space) out.push_back(Token{space, {}});
    out.back().units.push_back(width);
  };
  for (const Run& run : para.runs) {
    if (run.kind == Run::Kind::Text) {
      for (size_t i = 0; i < run.text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(run.text[i]);
        // Skips UTF-8 continuation bytes, so a two-byte "é" counts once, at its lead byte.
        if ((byte & 0xC0) == 0x80) continue;
        push_unit(run.text[i] == ' ', adv);
      }
      continue;
    }
    double width = kIconWidth;
    if (run.kind == Run::Kind::Key) {
      const KeyChip chip = key_chip(para.style.size);
      width = chip.width(std::ceil(static_cast<double>(util::code_point_count(run.text)) * SimTextMeasure::advance(400, chip.s)));
    }
    out.push_back(Token{false, {width}});  // a word of its own
  }
  return out;
}

double line_height(const Para& para) { return fixed_line(para.style).value_or(para.style.size); }

}  // namespace

// The descent is negative: size 10 gives 8, -2 and 0.
FontMetrics SimTextMeasure::metrics(uint16_t, double size, Face) { return {size * 0.8, -size * 0.2, 0}; }

std::vector<double> SimTextMeasure::lines(const Para& para, std::optional<double> width) {
  const double max = width.value_or(1e12);
  std::vector<double> out;
  double line = 0;
  double pending_space = 0;
  for (const Token& token : tokens_of(para)) {
    if (token.space) {
      // Spaces are held back until a word follows, so those at either end of a line add no width.
      if (line > 0) pending_space += token.width();
      continue;
    }
    const double w = token.width();
    // With 5 per character and a limit of 22, "ab cd e" breaks before "cd" (10 + 5 + 10 = 25) and
    // gives lines of 10 and 20.
    if (line > 0 && line + pending_space + w > max) {
      out.push_back(line);
      line = 0;
      pending_space = 0;
    }
    if (w <= max) {
      line += pending_space + w;
      pending_space = 0;
      continue;
    }
    line += pending_space;
    pending_space = 0;
    for (double u : token.units) {
      // Five units of 5 at a limit of 12 give 10, 10 and 5. The test for a nonempty line lets a
      // unit wider than the limit stand alone.
      if (line > 0 && line + u > max) {
        out.push_back(line);
        line = 0;
      }
      line += u;
    }
  }
  // Pushed even when empty, so callers can dereference max_element and an empty paragraph is one
  // line high.
  out.push_back(line);
  return out;
}

double SimTextMeasure::natural_width(const Para& para) {
  const auto widths = lines(para, std::nullopt);
  return std::ceil(*std::max_element(widths.begin(), widths.end()));
}

double SimTextMeasure::widest_line(const Para& para, double max_width) {
  const auto widths = lines(para, max_width);
  // Rounding up can pass a fractional limit: 12.4 within 12.5 would become 13, so the result is
  // capped.
  return std::min(std::ceil(*std::max_element(widths.begin(), widths.end())), max_width);
}

double SimTextMeasure::height_at(const Para& para, double width) {
  // Rounded once, after multiplying: three lines of 10.4 give 32, not 33.
  return std::ceil(static_cast<double>(lines(para, width).size()) * line_height(para));
}

double SimTextMeasure::face_width(const Para& para, Face) {
  return static_cast<double>(util::code_point_count(para.joined())) * advance(para.style.weight, para.style.size);
}

}  // namespace brindor::platform::sim
