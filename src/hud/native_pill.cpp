/*
 * Draws the HUD's pill natively over the HUD window and decides, request by request, whether
 * native drawing or the web page is what shows. Pure functions turn the inputs into a pill kind;
 * the kind then goes to a stage when one could be built, otherwise to a plain pill with the window
 * resized to fit it. The views are built on first need, and a single repeating timer animates
 * them. The kind and anchor last shown are remembered, so the page and the controller can ask in
 * turn without redoing work. A separate twin pill can follow the HUD in a panel of its own.
 */
#include "hud/native_pill.h"

#include <cmath>

#include "core/events.h"
#include "hud/twin_waiting.h"
#include "util/log.h"

namespace brindor::hud::native_pill {
namespace {

constexpr std::string_view kTarget = "brindor::hud::twin";
constexpr std::string_view kHud = "hud";
constexpr double kSizeSlack = 0.5;
constexpr std::string_view kResizeDone = "resize_done";
constexpr std::string_view kRecordApplied = "native_record_applied";

// Idle also gives Record, so a forced record has a pill to show even while the phase is still
// Idle.
stage::PillKind phase_kind_of(controller::HudPhase phase) {
  return phase == controller::HudPhase::Transcribing ? stage::PillKind::Transcribing : stage::PillKind::Record;
}

}  // namespace

// The order of the tests is the rule. A forced record wins even over a banner; then a banner, or a
// web surface while idle, takes the pill away; only then do phase and pointer count. Listening
// with a web surface but no banner therefore still gives {Record, true}. The second field marks
// kinds that come from the phase: those may bring up a hidden window, the others may not.
Choice choose_kind(const Inputs& in, bool force_record) {
  if (force_record) return {phase_kind_of(in.phase), true};
  if (in.banner_showing || (in.phase == controller::HudPhase::Idle && in.web_surface)) {
    return {stage::PillKind::None, false};
  }
  if (in.phase != controller::HudPhase::Idle) return {phase_kind_of(in.phase), true};
  return {in.hovering ? stage::PillKind::Active : stage::PillKind::Mini, false};
}

// Unlike choose_kind this ignores web surfaces and forced records, so the twin can show Mini while
// the HUD's own pill has given way to the page.
stage::PillKind twin_kind(const Inputs& in) {
  if (in.banner_showing) return stage::PillKind::None;
  if (in.phase == controller::HudPhase::Listening) return stage::PillKind::Record;
  if (in.phase == controller::HudPhase::Transcribing) return stage::PillKind::Transcribing;
  return in.hovering ? stage::PillKind::Active : stage::PillKind::Mini;
}

// Centres the twin on the HUD horizontally: for a HUD at x 100 and 80 wide, a pill 60 wide lands
// at 100 + (80 - 60) * 0.5 = 110. A kind without a look gets a default frame.
platform::ViewRect twin_frame(const platform::PanelRect& hud, stage::PillKind kind) {
  const auto look = stage::look_of(kind);
  if (!look) return {};
  return {hud.x + (hud.width - look->width) * 0.5, hud.y - kTwinGap - look->height, look->width, look->height};
}

std::optional<shell::Window> NativePill::hud_window() const {
  auto app = parts_.app.lock();
  return app ? app->window(kHud) : std::nullopt;
}

// Also false once the app is gone, so callers turn back before they touch a view.
bool NativePill::on_main_thread() const {
  auto app = parts_.app.lock();
  return app && app->is_main_thread();
}

// Builds the views once; a call that fails leaves view_ empty and the next call tries again. After
// success view_ and everyday_ exist, which callers rely on without checking. The stage is
// optional: if one of its parts or the surface view is lacking, stage_ stays null for good and the
// plain pill is used.
bool NativePill::reach_window() {
  if (view_) return true;
  auto window = hud_window();
  void* native = window ? window->native_handle() : nullptr;
  if (!native || !parts_.views) return false;
  view_ = parts_.views->over_window(native);
  if (!view_) return false;
  everyday_ = std::make_unique<pill::Pill>(*view_);
  if (parts_.stage_on && parts_.surface_views && parts_.measure && parts_.window && parts_.panel) {
    surface_view_ = parts_.surface_views->over_window(native);
    if (surface_view_) {
      // The order matters: the host takes the surface view, and the stage takes both the host and
      // the realizer.
      realizer_ = std::make_unique<surfaces::Realizer>(*surface_view_, *parts_.measure);
      stage_host_ = std::make_unique<window_stage::WindowStageHost>(parts_.app, *parts_.window, *parts_.panel, *view_,
                                                                    surface_view_.get(), parts_.now_ms);
      stage_ = std::make_unique<stage::Stage>(*stage_host_, parts_.known_bad, *realizer_, published());
    }
  }
  start_timer();
  return true;
}

void NativePill::apply(bool force_record) {
  if (!on_main_thread()) {
    util::log::warn(kTarget, "hud_twin: pill_apply called off the main thread");
    return;
  }
  const Choice choice = choose_kind(parts_.inputs(), force_record);
  if (!reach_window()) return;
  if (choice.kind == stage::PillKind::None) return hide();
  const panel::HudAnchor anchor = parts_.window ? parts_.window->anchor() : panel::HudAnchor::BottomCenter;
  // Hiding or handing back to the page records None, so the next real kind gets past this test
  // even if it is the one shown before.
  if (last_kind_ == choice.kind && last_anchor_ == anchor) return;
  if (stage_) {
    present_on_stage(choice.kind, choice.phase_kind);
  } else {
    auto window = hud_window();
    // A phase kind shows the window; Mini and Active are drawn only in a window that is already
    // visible. Returning early leaves last_kind_ as it was, so a later call with the same kind is
    // not taken for a repeat.
    if (choice.phase_kind) {
      (void)window->show();
    } else if (!window || !window->is_visible().value_or(false)) {
      return;
    }
    everyday_->apply(choice.kind, pill::own_capsule(choice.kind), parts_.now_ms());
    view_->set_page_opacity(0);
    place_at_kind_size(choice.kind, choice.phase_kind);
  }
  last_kind_ = choice.kind;
  last_anchor_ = anchor;
}

bool surface_mode(std::string_view mode) {
  return mode == "banner" || mode == "prompt" || mode == "toast" || mode == "cue";
}

// Answers true when the native side has taken the mode over, and false when the page is left to
// draw it or the window cannot be reached. Modes without a pill here, such as "banner" or
// "transcribing", leave kind empty and end in a native surface or a hand-back.
bool NativePill::place_for_mode(const std::string& mode) {
  std::optional<stage::PillKind> kind;
  if (mode == "mini") kind = stage::PillKind::Mini;
  if (mode == "active") kind = stage::PillKind::Active;
  if (mode == "record") kind = stage::PillKind::Record;
  if (!reach_window()) return false;
  const auto anchor = parts_.window ? parts_.window->anchor() : panel::HudAnchor::BottomCenter;
  if (!kind) {
    if (stage_ && parts_.banners_on && surface_mode(mode) && present_native_surface(mode)) {
      last_kind_ = stage::PillKind::None;
      last_anchor_ = anchor;
      return true;
    }
    hand_back();
    return false;
  }
  // The stage may settle on another kind than the page asked for, so last_kind_ is read back from
  // it.
  if (stage_) {
    stage_->present_impl(anchor, stage::PillKind::None, *kind, true, stage::kStageMargin);
    last_kind_ = stage_->current_kind();
  } else {
    // A page that reports "record" must not replace a pill already up: with Transcribing showing,
    // the apply is skipped and the window is sized for Transcribing, not Record.
    if (everyday_->kind() == stage::PillKind::None || mode != "record") {
      everyday_->apply(*kind, pill::own_capsule(*kind), parts_.now_ms());
    }
    view_->set_page_opacity(0);
    const auto shown = everyday_->kind();
    place_at_kind_size(shown, false);
    last_kind_ = shown;
  }
  last_anchor_ = anchor;
  return true;
}

void NativePill::hide() {
  // An unset last_kind_ differs from None, so the very first hide still runs.
  if (last_kind_ == stage::PillKind::None) return;
  everyday_->apply(stage::PillKind::None, {}, parts_.now_ms());
  last_kind_ = stage::PillKind::None;
  // With native banners the surface the page's next mode asks for takes the window.
  if (stage_ && parts_.banners_on) return;
  if (stage_) stage_->hand_over();
  view_->set_page_opacity(1);
}

// The page draws what shows now: the stage (and a surface on it) goes.
void NativePill::hand_back() {
  // There is no early return on last_kind_ here: the page must become visible again whatever was
  // recorded. view_ is used unchecked because place_for_mode calls this only after reach_window
  // has succeeded.
  if (everyday_) everyday_->apply(stage::PillKind::None, {}, parts_.now_ms());
  if (stage_) stage_->hand_over();
  view_->set_page_opacity(1);
  last_kind_ = stage::PillKind::None;
}

bool NativePill::present_native_surface(const std::string& mode) {
  auto shadow = parts_.window ? parts_.window->shadow() : nullptr;
  auto scene = shadow ? shadow->scene() : std::nullopt;
  if (!scene || !parts_.measure) return false;
  auto content = surfaces::content_for(*scene, mode);
  if (!content) {
    util::log::info(kTarget, "hud banners: the controller shows {} where the webview asks for {}; the webview draws it",
                    controller::surface_name(scene->surface), mode);
    // With nothing published, refresh_surface has no surface to update and returns early.
    published().clear();
    return false;
  }
  const auto shown = published().get();
  // Only a first surface or a changed title is announced; a refresh that alters just the detail
  // stays quiet.
  const bool announce = !shown || surfaces::title_of(shown->content) != surfaces::title_of(*content);
  const surfaces::Layout layout = surfaces::layout(*content, *parts_.measure);
  if (layout.overflow) {
    util::log::warn(kTarget, "hud banners: {} content needs {:.0f} pt, past the {:.0f} pt ceiling; drawn clipped", mode,
                    layout.overflow->needed, layout.overflow->maximum);
  }
  auto window = hud_window();
  // Stays true unless the window's frame and the pointer can both be read and the pointer is on
  // the window's screen.
  bool force = true;
  if (window && parts_.panel) {
    auto at = window->position();
    auto size = window->size();
    auto pointer = parts_.panel->pointer();
    if (at && size && pointer) {
      force = !panel::pointer_on_window_screen(parts_.panel->screens(), {at->x, at->y, size->width, size->height},
                                               *pointer);
    }
  }
  const auto anchor = parts_.window ? parts_.window->anchor() : panel::HudAnchor::BottomCenter;
  everyday_->apply(stage::PillKind::None, {}, parts_.now_ms());
  (void)stage_->present_surface(anchor, layout, force, announce, stage::kStageMargin, parts_.now_ms());
  return true;
}

// Tells whether a queued refresh still fits what the page shows. Without a generation, or without
// a window to compare with, it counts as current. If the mode has since left the surface modes,
// the published surface is stale and is cleared.
bool NativePill::surface_current(std::optional<uint64_t> generation) {
  if (!generation || !parts_.window) return true;
  const auto mode = parts_.window->current_mode();
  bool current = false;
  if (mode && surface_mode(*mode)) {
    current = *generation == parts_.window->mode_generation();
  } else {
    published().clear();
  }
  if (!current) util::log::debug(kTarget, "hud banners: a scene refresh was overtaken by a mode change; dropped");
  return current;
}

void NativePill::refresh_surface() {
  if (!parts_.window || !parts_.stage_on || !parts_.banners_on) return;
  // Read before the mode and the scene, so a mode change during the rest of this method makes the
  // number outdated and the queued step is dropped.
  const uint64_t generation = parts_.window->mode_generation();
  const auto shown = published().get();
  if (!shown) return;
  const auto mode = parts_.window->current_mode();
  if (!mode || !surface_mode(*mode)) return;
  auto shadow = parts_.window->shadow();
  auto scene = shadow ? shadow->scene() : std::nullopt;
  if (!scene) return;
  const auto content = surfaces::content_for(*scene, *mode);
  if (content && *content == shown->content) return;
  // Holds only a weak reference, so a queued step neither keeps this object alive nor runs after
  // it is gone. The generation is checked again because the mode can change while the step waits.
  auto step = [weak = weak_from_this(), mode = *mode, generation] {
    auto live = weak.lock();
    auto app = live ? live->parts_.app.lock() : std::nullopt;
    if (!app || !live->surface_current(generation)) return;
    if (auto placed = live->parts_.window->position_hud(*app, mode); !placed) {
      util::log::warn(kTarget, "hud banners: refresh failed: {}", placed.error());
    }
  };
  auto app = parts_.app.lock();
  if (!app || !app->run_on_main_thread(std::move(step))) {
    util::log::warn(kTarget, "hud banners: refresh failed: {}", "the main loop has ended");
  }
}

void NativePill::place_at_kind_size(stage::PillKind kind, bool phase_kind) {
  const auto look = stage::look_of(kind);
  auto window = hud_window();
  if (!look || !window || !parts_.panel) return;
  auto size = window->size();
  // Half a point of difference still counts as the right size: 120.5 against 120 returns here,
  // 120.6 goes on to resize. No spans are reported in that case.
  if (size && std::abs(size->width - look->width) <= kSizeSlack && std::abs(size->height - look->height) <= kSizeSlack) {
    return;
  }
  auto at = window->position();
  std::optional<platform::PanelRect> current;
  if (at && size) current = platform::PanelRect{at->x, at->y, size->width, size->height};
  auto screen = panel::screen_under(parts_.panel->screens(), parts_.panel->pointer(), current);
  if (!screen) return;
  const auto frame = panel::frame_at(screen->visible, parts_.window ? parts_.window->anchor() : panel::HudAnchor{},
                                     look->width, look->height, panel::kMargin);
  (void)window->set_size({frame.width, frame.height});
  (void)window->set_position({frame.x, frame.y});
  if (parts_.window) parts_.window->set_pill_frame({window->is_visible().value_or(false), frame});
  if (phase_kind) {
    span(kResizeDone);
    span(kRecordApplied);
  }
}

// Mini and Active stop at a hidden window. For a phase kind the stage is presented first and the
// window shown after it, so the pill is in place when the window appears. The spans are reported
// only if the stage really changed.
void NativePill::present_on_stage(stage::PillKind kind, bool phase_kind) {
  auto window = hud_window();
  if (!window) return;
  if (!phase_kind && !window->is_visible().value_or(false)) return;
  const auto anchor = parts_.window ? parts_.window->anchor() : panel::HudAnchor::BottomCenter;
  const auto presented = stage_->present_impl(anchor, kind, stage::PillKind::None, false, stage::kStageMargin);
  if (!phase_kind) return;
  (void)window->show();
  stage_->republish();
  if (presented.changed) {
    span(kResizeDone);
    span(kRecordApplied);
  }
}

// Puts the Record pill up at once, without consulting the inputs, and needs a stage to do so.
// Unlike present_on_stage it reports both spans on every completed call, the first before the
// window is shown and the second after.
void NativePill::expand_record_on_stage() {
  if (!on_main_thread()) {
    util::log::warn(kTarget, "hud_stage: present called off the main thread");
    return;
  }
  auto window = hud_window();
  if (!window || !reach_window() || !stage_) {
    util::log::warn(kTarget, "hud: native record stand-in skipped: {}", "the hud window cannot be reached");
    return;
  }
  const panel::HudAnchor anchor = parts_.window ? parts_.window->anchor() : panel::HudAnchor::BottomCenter;
  bool force = true;
  auto at = window->position();
  auto size = window->size();
  auto pointer = parts_.panel ? parts_.panel->pointer() : std::nullopt;
  if (window->is_visible().value_or(false) && at && size && pointer) {
    force = !panel::pointer_on_window_screen(parts_.panel->screens(), {at->x, at->y, size->width, size->height},
                                             *pointer);
  }
  (void)stage_->present_impl(anchor, stage::PillKind::Record, stage::PillKind::None, force, stage::kStageMargin);
  span(kResizeDone);
  (void)window->show();
  stage_->republish();
  span(kRecordApplied);
  util::log::info(kTarget, "hud: native record expand applied (stage)");
  // Recorded so that a following apply that also chooses Record at this anchor finds nothing to
  // do.
  last_kind_ = stage::PillKind::Record;
  last_anchor_ = anchor;
}

void NativePill::span(std::string_view name) {
  if (parts_.span) parts_.span(name);
}

// Makes the twin match the inputs and the HUD window's present frame; it is hidden whenever the
// HUD is. Its panel and pill are created the first time there is something to show.
void NativePill::sync_twin() {
  if (!twin_on_.load()) return;
  if (!on_main_thread()) {
    util::log::warn(kTarget, "hud_twin: apply called off the main thread");
    return;
  }
  const stage::PillKind kind = twin_kind(parts_.inputs());
  auto window = hud_window();
  const bool shown = window && window->is_visible().value_or(false);
  if (kind == stage::PillKind::None || !shown) {
    if (twin_view_) twin_view_->hide();
    if (twin_) twin_->apply(stage::PillKind::None, {}, parts_.now_ms());
    return;
  }
  if (!twin_view_) {
    if (!parts_.views) return;
    twin_view_ = parts_.views->panel();
    if (!twin_view_) return;
    twin_ = std::make_unique<pill::Pill>(*twin_view_);
    start_timer();
  }
  auto at = window->position();
  auto size = window->size();
  if (!at || !size) return;
  twin_view_->show_at(twin_frame({at->x, at->y, size->width, size->height}, kind));
  twin_->apply(kind, pill::own_capsule(kind), parts_.now_ms());
}

// The flag may be changed from another thread, but the views are touched only on the main thread,
// so elsewhere the call ends after the store.
void NativePill::set_twin_enabled(bool on) {
  twin_on_.store(on);
  if (on || !on_main_thread()) return;
  if (twin_view_) twin_view_->hide();
  if (twin_) twin_->apply(stage::PillKind::None, {}, parts_.now_ms());
}

void NativePill::tick() {
  const uint64_t now = parts_.now_ms();
  // Level and waiting state are read once, so every pill in this tick is drawn from the same
  // values.
  const float level = hud::twin_waiting::load_level();
  const uint8_t waiting = hud::twin_waiting::TWIN_WAITING.load();
  if (twin_on_.load() && twin_) twin_->tick(now, level, waiting);
  if (everyday_) everyday_->tick(now, level, waiting);
  if (stage_host_) stage_host_->content().tick(now, level, waiting);
  if (realizer_) realizer_->tick(now);
}

void NativePill::start_timer() {
  // Both reach_window and sync_twin call this; the atomic exchange lets only the first one
  // through, so the pills never tick twice per interval.
  if (timer_started_.exchange(true) || !parts_.views) return;
  // The weak reference keeps the timer from prolonging this object's life. The object must be
  // owned by a shared_ptr, or lock() finds nothing and no tick happens.
  auto ticked = parts_.views->every(kTickMs, [weak = weak_from_this()] {
    if (auto live = weak.lock()) live->tick();
  });
  if (!ticked) util::log::warn(kTarget, "hud_twin: the pill timer did not start");
}

// None stands both for a pill that was hidden or replaced and for one that was never shown.
stage::PillKind NativePill::last_kind() const { return last_kind_.value_or(stage::PillKind::None); }

}  // namespace brindor::hud::native_pill
