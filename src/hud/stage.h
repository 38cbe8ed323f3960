#pragma once
// The native stage: the HUD window kept at one canvas at the anchor, with the
// visible thing (a pill kind or a native surface) drawn at the anchored edge
// or corner of it. The geometry and the frame plan are pure functions; the
// `Stage` applies them through a `StageHost` (the window, its capsule and the
// page beneath) and publishes where the drawn rectangle and its buttons are.
//
// All rectangles are in logical points with the origin at the top-left and y
// down: the drawn rectangle inside the window, the window and the published
// frame on the screen. Main thread only.
//
// Geometry: window_size, drawn_rect at the anchored edge of the 456 x 256 canvas, needs_placement,
// commit_plan, published_rect. Stage: present_impl, present_surface through a surfaces::Realizer and
// PublishedSurface, hand_over, republish. The real host is hud/window_stage::WindowStageHost.
#include <cstdint>
#include <optional>
#include <vector>

#include "hud/model.h"
#include "hud/panel.h"
#include "hud/surfaces.h"
#include "hud/switches.h"

namespace brindor::hud::stage {

inline constexpr double kCanvasWidth = 456;
inline constexpr double kCanvasHeight = 256;
inline constexpr double kStageMargin = 13;

// The pill kinds; None keeps what shows.
enum class PillKind : uint8_t { Mini = 0, Active = 1, Record = 2, Transcribing = 3, None = 4 };

struct PillLook {
  double width = 0;
  double height = 0;
  double radius = 0;
  double border_alpha = 0;
  double fill_alpha = 0;
  bool operator==(const PillLook&) const = default;
};
// None has no look.
std::optional<PillLook> look_of(PillKind kind);

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct FrameStep {
  Rect rect;  // in the window
  double radius = 0;
  double border_alpha = 0;
  double fill_alpha = 0;
  bool operator==(const FrameStep&) const = default;
};

// The window's size for drawn content of this size: the canvas, or the
// content itself under MeasuredResize.
surfaces::Size window_size(switches::KnownBad known_bad, surfaces::Size drawn);
// Where content of size `drawn` sits in a window of size `window`: at the
// edge or corner the window is anchored to on the screen.
Rect drawn_rect(panel::HudAnchor anchor, surfaces::Size window, surfaces::Size drawn);
// The window is placed again when asked, when the anchor moved or when its
// size is off by more than half a point.
bool needs_placement(bool force, panel::HudAnchor anchor, std::optional<panel::HudAnchor> last_anchor,
                     std::optional<surfaces::Size> current, surfaces::Size wanted);
// One step, or under FlushThenResize with a new rectangle two: the new look
// at the old rectangle, then the new step.
std::vector<FrameStep> commit_plan(switches::KnownBad known_bad, const std::optional<FrameStep>& last,
                                   const FrameStep& next);
// What the click tap reads: the drawn rectangle on the screen, or the whole
// window under WindowHitRect.
platform::PanelRect published_rect(switches::KnownBad known_bad, const platform::PanelRect& window,
                                   const Rect& drawn);

// What the stage drives.
class StageHost {
 public:
  virtual ~StageHost() = default;
  // The window's frame on the screen; none without a window.
  virtual std::optional<platform::PanelRect> window_frame() = 0;
  virtual bool window_visible() = 0;
  // Places the window at the anchor with this size; its new frame.
  virtual std::optional<platform::PanelRect> place(panel::HudAnchor anchor, surfaces::Size size, double margin) = 0;
  // Draws the capsule and lays the page under it; `flush_first` commits and
  // flushes what was drawn before this step.
  virtual void apply_step(const FrameStep& step, bool flush_first) = 0;
  // The stage's root shows (the page's other views go transparent) or hides
  // (the page is framed to the whole window again).
  virtual void show_root(bool shown) = 0;
  // The pill drawn in the stage content; None hides it.
  virtual void show_pill(PillKind kind) = 0;
  // The native surface's view lies over the drawn rectangle.
  virtual void frame_surface(const Rect& drawn) = 0;
  virtual void publish_frame(const panel::PillFrame& frame) = 0;
  // The click targets, relative to the drawn rectangle's top-left corner.
  virtual void set_click_targets(std::vector<controller::Rect> rects) = 0;
};

struct Presented {
  bool changed = false;  // a pill: the kind changed; a surface: none showed before
  bool placed = false;
  bool operator==(const Presented&) const = default;
};

class Stage {
 public:
  Stage(StageHost& host, switches::KnownBad known_bad, surfaces::Realizer& realizer,
        surfaces::PublishedSurface& published)
      : host_(host), known_bad_(known_bad), realizer_(realizer), published_(published) {}

  // A pill kind on the stage; None keeps the current kind, or takes the fallback.
  Presented present_impl(panel::HudAnchor anchor, PillKind kind, PillKind fallback, bool force, double margin);
  // A native surface on the stage, drawn through the realizer and published.
  Presented present_surface(panel::HudAnchor anchor, const surfaces::Layout& layout, bool force, bool announce,
                            double margin, uint64_t now_ms);
  // The window goes back to the page; the next presentation places it again.
  void hand_over();
  // The drawn rectangle published again after the window moved.
  void republish();

  uint64_t window_frames() const { return window_frames_; }
  PillKind current_kind() const { return current_kind_; }
  bool surface_shown() const { return surface_shown_; }
  const std::optional<FrameStep>& last_frame() const { return last_frame_; }

 private:
  // Places the window if needed and draws the step; whether it was placed.
  std::optional<bool> frame(panel::HudAnchor anchor, surfaces::Size drawn, double radius, double border_alpha,
                            double fill_alpha, bool force, double margin, bool surface);
  void publish();
  void tear_down_surface();

  StageHost& host_;
  switches::KnownBad known_bad_;
  surfaces::Realizer& realizer_;
  surfaces::PublishedSurface& published_;
  std::optional<FrameStep> last_frame_;
  bool surface_shown_ = false;
  PillKind current_kind_ = PillKind::None;
  std::optional<panel::HudAnchor> last_anchor_;
  uint64_t window_frames_ = 0;
};

}  // namespace brindor::hud::stage
