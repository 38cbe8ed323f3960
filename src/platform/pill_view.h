#pragma once
// The natively drawn pill: one picture (the capsule and what sits in it)
// painted over a HUD window's page, or in a small window of its own beside
// the HUD (the parity twin). The stand-in records the last picture; the real
// one paints it with Cairo and Pango and takes the microphone and headphones
// glyphs from the icon theme.
//
// Points, origin top-left, y down. The parts of a picture are placed from
// the capsule's top-left corner. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/surface_view.h"

namespace brindor::platform {

struct PillPart {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double opacity = 1;
  bool operator==(const PillPart&) const = default;
};

enum class PillGlyph : uint8_t { None, Headphones, Mic };

struct PillPicture {
  uint8_t kind = 4;  // 0 mini, 1 active, 2 record, 3 transcribing
  ViewRect capsule;  // in the window
  double radius = 0;
  double border_alpha = 0;
  double fill_alpha = 0;
  bool bars_shown = false;
  std::array<PillPart, 14> bars{};
  PillGlyph glyph = PillGlyph::None;
  double glyph_alpha = 1;
  std::array<PillPart, 3> dots{};
  std::string label;  // transcribing
  PillPart label_frame;
  bool operator==(const PillPicture&) const = default;
};

struct PillLabelSize {
  double width = 0;
  double height = 0;
};

class PillView {
 public:
  virtual ~PillView() = default;
  // Paints the picture; none hides the pill.
  virtual void paint(const std::optional<PillPicture>& picture) = 0;
  // The page beneath: 0 while the pill is drawn natively, 1 to show it again.
  virtual void set_page_opacity(double opacity) = 0;
  virtual bool has_glyph(PillGlyph glyph) = 0;
  // The transcribing label's size in the pill's font.
  virtual PillLabelSize measure_label(std::string_view text) = 0;
  virtual bool reduce_motion() = 0;
};

// The parity twin's own window: never takes the pointer or the focus.
class PillPanel : public PillView {
 public:
  // Moves and sizes the window (points on the screen) and shows it above others.
  virtual void show_at(const ViewRect& frame) = 0;
  virtual void hide() = 0;
};

class PillViews {
 public:
  virtual ~PillViews() = default;
  // A pill over the page of `native_window` (a GtkWindow* on a display);
  // nullptr when none can be laid over it.
  virtual std::unique_ptr<PillView> over_window(void* native_window) = 0;
  virtual std::unique_ptr<PillPanel> panel() = 0;
  // Calls `tick` every `period_ms` on the main thread for the rest of the
  // process; false when no timer can run.
  virtual bool every(uint32_t period_ms, std::function<void()> tick) = 0;
};

}  // namespace brindor::platform
