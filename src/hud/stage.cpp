/*
 * Places the HUD window, draws one pill or one surface in it and publishes the rectangle of what
 * is drawn. `present_impl` and `present_surface` both go through `frame`, which places the window
 * if needed, applies the frame steps and records `last_frame_`; `publish` and the next commit plan
 * read that record. Pill and surface replace each other through `current_kind_` and
 * `surface_shown_`, and `hand_over` forgets the frame and the anchor, so the next presentation
 * places the window again.
 */
#include "hud/stage.h"

#include <cmath>

#include "util/log.h"

namespace brindor::hud::stage {
namespace {

constexpr std::string_view kTarget = "brindor::hud::stage";
constexpr double kSizeSlack = 0.5;
constexpr double kSurfaceFill = 1.0;

bool centred(panel::HudAnchor anchor) {
  return anchor == panel::HudAnchor::BottomCenter || anchor == panel::HudAnchor::TopCenter;
}
bool left(panel::HudAnchor anchor) {
  return anchor == panel::HudAnchor::BottomLeft || anchor == panel::HudAnchor::TopLeft;
}
bool top(panel::HudAnchor anchor) {
  return anchor == panel::HudAnchor::TopCenter || anchor == panel::HudAnchor::TopLeft ||
         anchor == panel::HudAnchor::TopRight;
}

}  // namespace

// Each radius is half the height, which gives fully round ends. A new kind needs a look here:
// without one `present_impl` draws nothing for it.
std::optional<PillLook> look_of(PillKind kind) {
  switch (kind) {
    case PillKind::Mini: return PillLook{42, 8, 4, 0.38, 0.85};
    case PillKind::Active: return PillLook{52, 28, 14, 0.24, 1.0};
    case PillKind::Record:
    case PillKind::Transcribing: return PillLook{130, 30, 15, 0.24, 1.0};
    case PillKind::None: break;
  }
  return std::nullopt;
}

surfaces::Size window_size(switches::KnownBad known_bad, surfaces::Size drawn) {
  if (known_bad == switches::KnownBad::MeasuredResize) return drawn;
  // With the fixed canvas, a change of pill or surface moves the drawing inside the window and
  // needs no resize.
  return {kCanvasWidth, kCanvasHeight};
}

// Coordinates are inside the window, with y counted from its top. A 130 by 30 pill in a 400 by 200
// window sits at x 135, y 170 for BottomCenter and at x 270, y 0 for TopRight.
Rect drawn_rect(panel::HudAnchor anchor, surfaces::Size window, surfaces::Size drawn) {
  Rect rect{0, 0, drawn.width, drawn.height};
  if (centred(anchor)) {
    rect.x = (window.width - drawn.width) * 0.5;
  } else if (!left(anchor)) {
    rect.x = window.width - drawn.width;
  }
  rect.y = top(anchor) ? 0 : window.height - drawn.height;
  return rect;
}

bool needs_placement(bool force, panel::HudAnchor anchor, std::optional<panel::HudAnchor> last_anchor,
                     std::optional<surfaces::Size> current, surfaces::Size wanted) {
  // An empty `last_anchor` never equals an anchor, so the first presentation asks for a placement
  // whatever the sizes are.
  if (force || last_anchor != anchor || !current) return true;
  // A side off by exactly 0.5 is left alone; one off by 0.6 asks for a placement.
  return std::abs(current->width - wanted.width) > kSizeSlack || std::abs(current->height - wanted.height) > kSizeSlack;
}

std::vector<FrameStep> commit_plan(switches::KnownBad known_bad, const std::optional<FrameStep>& last,
                                   const FrameStep& next) {
  // This setting splits a change of rectangle in two: the new look at the old rectangle, then the
  // new rectangle. Otherwise, or with no earlier frame, one step carries both.
  if (known_bad == switches::KnownBad::FlushThenResize && last && last->rect != next.rect) {
    FrameStep recoloured = next;
    recoloured.rect = last->rect;
    return {recoloured, next};
  }
  return {next};
}

platform::PanelRect published_rect(switches::KnownBad known_bad, const platform::PanelRect& window,
                                   const Rect& drawn) {
  if (known_bad == switches::KnownBad::WindowHitRect) return window;
  // A window at 100, 50 with a drawing at 135, 170 inside it gives 235, 220.
  return {window.x + drawn.x, window.y + drawn.y, drawn.width, drawn.height};
}

std::optional<bool> Stage::frame(panel::HudAnchor anchor, surfaces::Size drawn, double radius, double border_alpha,
                                 double fill_alpha, bool force, double margin, bool surface) {
  auto current = host_.window_frame();
  if (!current) return std::nullopt;
  const surfaces::Size size = window_size(known_bad_, drawn);
  std::optional<surfaces::Size> current_size = surfaces::Size{current->width, current->height};
  const bool placed = needs_placement(force, anchor, last_anchor_, current_size, size);
  if (placed) {
    // A failed placement returns before `last_anchor_` and `last_frame_` change, so an anchor that
    // was new still counts as new on the next try.
    if (!host_.place(anchor, size, margin)) return std::nullopt;
    ++window_frames_;
    if (surface) {
      util::log::debug(kTarget, "hud_stage: window placed at {:.0f}x{:.0f} for a surface ({} so far)", size.width,
                       size.height, window_frames_);
    } else {
      util::log::debug(kTarget, "hud_stage: window placed at {:.0f}x{:.0f} ({} so far)", size.width, size.height,
                       window_frames_);
    }
  }
  last_anchor_ = anchor;
  const FrameStep next{drawn_rect(anchor, size, drawn), radius, border_alpha, fill_alpha};
  bool first = true;
  for (const FrameStep& step : commit_plan(known_bad_, last_frame_, next)) {
    host_.apply_step(step, !first);
    first = false;
  }
  host_.show_root(true);
  last_frame_ = next;
  return placed;
}

Presented Stage::present_impl(panel::HudAnchor anchor, PillKind kind, PillKind fallback, bool force, double margin) {
  // The asked kind wins, then the one on screen, then the fallback. After a surface
  // `current_kind_` is None, so the fallback decides.
  PillKind chosen = kind;
  if (chosen == PillKind::None) chosen = current_kind_;
  if (chosen == PillKind::None) chosen = fallback;
  const auto look = look_of(chosen);
  if (!look) return {};
  const PillKind before = current_kind_;
  auto placed = frame(anchor, {look->width, look->height}, look->radius, look->border_alpha, look->fill_alpha, force,
                      margin, false);
  if (!placed) return {};
  const bool had_surface = surface_shown_;
  surface_shown_ = false;
  current_kind_ = chosen;
  host_.show_pill(chosen);
  if (had_surface) tear_down_surface();
  publish();
  return {chosen != before, *placed};
}

Presented Stage::present_surface(panel::HudAnchor anchor, const surfaces::Layout& layout, bool force, bool announce,
                                 double margin, uint64_t now_ms) {
  auto placed = frame(anchor, layout.size, layout.chrome.radius, layout.chrome.border_alpha, kSurfaceFill, force,
                      margin, true);
  if (!placed) return {};
  const bool first = !surface_shown_;
  surface_shown_ = true;
  current_kind_ = PillKind::None;
  // `frame` has just set `last_frame_`, so it can be read here without a test.
  host_.frame_surface(last_frame_->rect);
  host_.show_pill(PillKind::None);
  realizer_.realize(layout, announce, now_ms);
  published_.publish(layout);
  publish();
  std::vector<controller::Rect> rects;
  rects.reserve(layout.targets.size());
  for (const surfaces::Target& target : layout.targets) rects.push_back(target.rect);
  host_.set_click_targets(std::move(rects));
  return {first, *placed};
}

void Stage::hand_over() {
  if (!host_.window_frame()) return;
  host_.show_root(false);
  last_frame_.reset();
  current_kind_ = PillKind::None;
  last_anchor_.reset();
  const bool had_surface = surface_shown_;
  surface_shown_ = false;
  host_.show_pill(PillKind::None);
  if (had_surface) tear_down_surface();
}

void Stage::republish() {
  if (last_frame_) publish();
}

void Stage::publish() {
  auto window = host_.window_frame();
  // Nothing goes out without a window or a frame, so a call after `hand_over` cannot report a
  // rectangle that is no longer drawn.
  if (!window || !last_frame_) return;
  host_.publish_frame({host_.window_visible(), published_rect(known_bad_, *window, last_frame_->rect)});
}

void Stage::tear_down_surface() {
  realizer_.unrealize();
  published_.clear();
}

}  // namespace brindor::hud::stage
