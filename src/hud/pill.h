#pragma once
// One natively drawn pill: its motion (`twin::PillMotion`) painted through a
// `platform::PillView`. The everyday pill, the parity twin and the stage's
// content each keep one. `apply` enters a kind at a capsule, `tick` moves
// what animates (only frames, opacities and the label), and the picture of
// a kind at rest is a pure function. Main thread; the lock only guards
// against re-entry.
//
// gtk::CairoPillView draws over the HUD window's page or, for the parity twin, in a popup the pointer passes
// through; SimPillView records. The motion goes out as a platform::PillPicture.
#include <cstdint>
#include <mutex>
#include <optional>

#include "hud/stage.h"
#include "hud/twin.h"
#include "platform/pill_view.h"

namespace brindor::hud::pill {

// The picture of a kind before any tick: flat bars at 0.4, the dots at rest,
// "Transcribing" centred with the dots; none for None.
std::optional<platform::PillPicture> rest_picture(stage::PillKind kind, const platform::ViewRect& capsule,
                                                  platform::PillLabelSize label);
// The capsule of a kind drawn alone, at the window's top-left corner.
platform::ViewRect own_capsule(stage::PillKind kind);

class Pill {
 public:
  explicit Pill(platform::PillView& view) : view_(view) {}

  // Shows `kind` with its own look at `capsule`, or hides the pill (None).
  void apply(stage::PillKind kind, const platform::ViewRect& capsule, uint64_t now_ms);
  // The stage's step: the capsule's frame and look, keeping the kind.
  void set_capsule(const stage::FrameStep& step);
  void tick(uint64_t now_ms, float level, uint8_t waiting);

  stage::PillKind kind() const;
  std::optional<platform::PillPicture> picture() const;

 private:
  void lay_out_label_locked(std::string_view text);

  platform::PillView& view_;
  mutable std::mutex mu_;
  twin::PillMotion motion_;
  std::optional<platform::PillPicture> picture_;
};

}  // namespace brindor::hud::pill
