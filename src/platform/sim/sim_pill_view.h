#pragma once
// Pill views that record what they were asked to paint. Labels measure 6
// points a character and 13 high, so layouts are exact in tests; both glyphs
// exist unless a test takes one away. The ticks run only when a test calls
// tick().
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/pill_view.h"

namespace brindor::platform::sim {

class SimPillView : public PillPanel {
 public:
  void paint(const std::optional<PillPicture>& picture) override;
  void set_page_opacity(double opacity) override { page_opacity = opacity; }
  bool has_glyph(PillGlyph glyph) override { return glyph == PillGlyph::Mic ? mic_glyph : headphones_glyph; }
  PillLabelSize measure_label(std::string_view text) override;
  bool reduce_motion() override { return less_motion; }
  void show_at(const ViewRect& frame) override { shown_at = frame; }
  void hide() override { shown_at.reset(); }

  std::optional<PillPicture> picture;  // the last painted; none when hidden
  size_t paints = 0;
  double page_opacity = 1;
  bool mic_glyph = true;
  bool headphones_glyph = true;
  bool less_motion = false;
  std::optional<ViewRect> shown_at;  // a panel's frame while it shows
};

class SimPillViews final : public PillViews {
 public:
  std::unique_ptr<PillView> over_window(void* native_window) override;
  std::unique_ptr<PillPanel> panel() override;
  bool every(uint32_t period_ms, std::function<void()> tick) override;

  // Runs every registered tick once.
  void tick();
  // The views made so far, in order; they live while their owner keeps them.
  std::vector<SimPillView*> views() const;
  std::optional<uint32_t> period() const;

 private:
  mutable std::mutex mu_;
  std::vector<SimPillView*> views_;
  std::vector<std::function<void()>> ticks_;
  std::optional<uint32_t> period_;
};

}  // namespace brindor::platform::sim
