/*
 * Carries out the stage's steps on the HUD window, on the page view above it and on the native
 * pill. The last step given to apply_step is kept, and show_pill and set_click_targets read their
 * rectangle from it, so a step has to come before either has a real position to work with. The
 * application is held weakly and locked anew in the calls that need it; once it is gone, window
 * queries answer nothing and publishing to the HUD window is skipped.
 */
#include "hud/window_stage.h"

#include "util/log.h"

namespace brindor::hud::window_stage {
namespace {
constexpr std::string_view kHud = "hud";
constexpr std::string_view kTarget = "brindor::hud::window_stage";
}  // namespace

std::optional<shell::Window> WindowStageHost::hud_window() const {
  auto app = app_.lock();
  return app ? app->window(kHud) : std::nullopt;
}

std::optional<platform::PanelRect> WindowStageHost::window_frame() {
  auto window = hud_window();
  if (!window) return std::nullopt;
  auto at = window->position();
  auto size = window->size();
  if (!at || !size) return std::nullopt;
  return platform::PanelRect{at->x, at->y, size->width, size->height};
}

bool WindowStageHost::window_visible() {
  auto window = hud_window();
  return window && window->is_visible().value_or(false);
}

std::optional<platform::PanelRect> WindowStageHost::place(panel::HudAnchor anchor, surfaces::Size size,
                                                          double margin) {
  auto window = hud_window();
  if (!window) return std::nullopt;
  // The window's present frame goes in beside the pointer and the screens; when no screen comes
  // back, nothing is moved.
  auto screen = panel::screen_under(panel_.screens(), panel_.pointer(), window_frame());
  if (!screen) return std::nullopt;
  const platform::PanelRect frame = panel::frame_at(screen->visible, anchor, size.width, size.height, margin);
  (void)window->set_size({frame.width, frame.height});
  (void)window->set_position({frame.x, frame.y});
  // This is the frame that was computed, not one read back: the results of the two window calls
  // are dropped.
  return frame;
}

// GTK draws a frame's changes together, so the two steps of a flushed
// resize are painted one after the other without a flush between them.
void WindowStageHost::apply_step(const stage::FrameStep& step, bool) {
  step_ = step;
  pill_.set_capsule(step);
  auto app = app_.lock();
  if (!app) return;
  window_.set_drawn_region(*app, std::vector<controller::Rect>{{step.rect.x, step.rect.y, step.rect.width,
                                                                step.rect.height}});
}

void WindowStageHost::show_root(bool shown) {
  if (!shown) {
    window_.release_stage_targets();
    // With the hold released first, the page's own rectangles count again by the time the page
    // draws.
    if (auto app = app_.lock()) window_.set_drawn_region(*app, std::nullopt);  // the page draws from here on
  }
  view_.set_page_opacity(shown ? 0 : 1);
}

void WindowStageHost::show_pill(stage::PillKind kind) {
  if (auto app = app_.lock(); !app || !app->is_main_thread()) {
    util::log::warn(kTarget, "hud_twin: stage_content_apply called off the main thread");
    return;
  }
  if (kind != stage::PillKind::None) window_.release_stage_targets();
  // Without a step there is no rectangle to lay the pill in, so any kind asked for before the
  // first apply_step is applied as None.
  if (kind == stage::PillKind::None || !step_) {
    pill_.apply(stage::PillKind::None, {}, now_ms_());
    return;
  }
  pill_.apply(kind, {step_->rect.x, step_->rect.y, step_->rect.width, step_->rect.height}, now_ms_());
  pill_.set_capsule(*step_);
}

void WindowStageHost::frame_surface(const stage::Rect& drawn) {
  if (surface_) surface_->set_origin(drawn.x, drawn.y);
}

void WindowStageHost::publish_frame(const panel::PillFrame& frame) { window_.set_pill_frame(frame); }

void WindowStageHost::set_click_targets(std::vector<controller::Rect> rects) {
  // The rectangles count from the drawn rectangle's corner: with the step at x 40, a button at x
  // 10 lies at x 50 in the window. Before the first step the offset is zero.
  const double dx = step_ ? step_->rect.x : 0;
  const double dy = step_ ? step_->rect.y : 0;
  if (auto app = app_.lock()) window_.set_stage_targets(*app, std::move(rects), dx, dy);
}

}  // namespace brindor::hud::window_stage
