#pragma once
// The text measurer's stand-in: every character advances by a fixed share of
// the size (0.5 for regular and medium weights, 0.6 from 600 on), the font
// ascends 0.8 and descends 0.2 of the size with no leading, and wrapping is
// greedy at spaces (a word wider than the line breaks between characters).
// Key chips and the headphones glyph take their real widths; they never
// grow a line. Stateless and thread-safe.
#include "platform/text_measure.h"

namespace brindor::platform::sim {

class SimTextMeasure final : public TextMeasure {
 public:
  static double advance(uint16_t weight, double size) { return size * (weight >= 600 ? 0.6 : 0.5); }

  FontMetrics metrics(uint16_t weight, double size, Face face) override;
  double natural_width(const Para& para) override;
  double height_at(const Para& para, double width) override;
  double widest_line(const Para& para, double max_width) override;
  double face_width(const Para& para, Face face) override;
  // The widths of the lines the paragraph wraps into at `width` (none: no limit).
  std::vector<double> lines(const Para& para, std::optional<double> width);
};

}  // namespace brindor::platform::sim
