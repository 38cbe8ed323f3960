#pragma once
// HUD text with Pango over Cairo: measuring (the TextMeasure facility) and
// drawing the same layouts, so what is drawn wraps exactly as it measured.
// Key runs become rounded key-cap chips and icon runs the headphones glyph,
// both drawn by Cairo at their inline boxes. Fonts are the desktop's "Sans"
// (and "Monospace" for the fixed face); a weight the font has no axis for
// falls back to 700 for 650, 600 for 600 and regular for the rest. Fonts and
// their metrics are cached per weight, size and face.
//
// One lock guards the Pango context, so any thread may measure; drawing
// takes it too. No display is needed.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/text_measure.h"

using cairo_t = struct _cairo;

namespace brindor::platform::gtk {

class PangoTextMeasure final : public TextMeasure {
 public:
  PangoTextMeasure();
  ~PangoTextMeasure() override;
  PangoTextMeasure(const PangoTextMeasure&) = delete;
  PangoTextMeasure& operator=(const PangoTextMeasure&) = delete;

  FontMetrics metrics(uint16_t weight, double size, Face face) override;
  double natural_width(const Para& para) override;
  double height_at(const Para& para, double width) override;
  double widest_line(const Para& para, double max_width) override;
  double face_width(const Para& para, Face face) override;

  // Draws the paragraph with its top-left corner at (x, y): wrapped at
  // `width` when given (a text), else on one line in `face` (a label).
  void draw(cairo_t* cr, const Para& para, double x, double y, std::optional<double> width, Face face);
  // The weight a font request of `weight` is made with.
  uint16_t resolved_weight(uint16_t weight);

  struct Impl;

 private:
  std::mutex mu_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindor::platform::gtk
