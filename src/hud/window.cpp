#include "hud/window.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <future>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "core/events.h"
#include "hud/click_tap.h"
#include "platform/workspace.h"
#include "shell/app.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/thread.h"

namespace brindor::hud {

namespace {

constexpr std::string_view kTarget = "brindor::hud::window";
constexpr std::array<std::string_view, 7> kModes = {"mini", "active", "record", "banner", "cue", "prompt", "toast"};
// The longest a caller off the main thread waits in hud_cursor_check for the main loop; after that
// the answer is Unknown.
constexpr auto kCursorWait = std::chrono::milliseconds(500);
constexpr auto kLatePong = std::chrono::milliseconds(250);
constexpr auto kWatchPeriod = std::chrono::milliseconds(150);
constexpr auto kHandBackDelay = std::chrono::milliseconds(50);
constexpr std::string_view kRecordApplied = "native_record_applied";
constexpr std::string_view kMainLoopEnded = "the main loop has ended";

HudSize clamp(HudSize s, bool cue) {
  // A cue may be smaller and wider than a banner. A request of 500x60 becomes 440x60 for a cue but
  // 400x88 for a banner.
  if (cue) return {std::clamp(s.width, 120.0, 440.0), std::clamp(s.height, 30.0, 240.0)};
  return {std::clamp(s.width, 280.0, 400.0), std::clamp(s.height, 88.0, 140.0)};
}

uint64_t ms_since(std::chrono::steady_clock::time_point at) {
  const auto age = std::chrono::steady_clock::now() - at;
  // The age is floored at zero before the cast, since a negative count would turn into a huge
  // unsigned number.
  return static_cast<uint64_t>(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(age).count()));
}

std::optional<shell::Window> hud_window(const shell::AppHandle& app) { return app.window(kHudLabel); }

bool visible(const shell::Window& window) {
  // A query that fails counts as not visible, so callers treat a window they cannot ask about as
  // hidden.
  auto shown = window.is_visible();
  return shown && *shown;
}

bool focused(const shell::Window& window) {
  auto is = window.is_focused();
  return is && *is;
}

// A helper thread that cannot start is left out; the HUD runs without it.
void spawn_helper(std::string name, std::function<void()> body) {
  auto started = util::spawn_named(name, std::move(body));
  if (!started) {
    util::log::warn(kTarget, "hud: {} did not start ({}); running without it", name, started.error().message);
    return;
  }
  // Nobody joins a helper, so each body has to find its own end. The watchers below do so by
  // returning once their weak references no longer lock.
  started->detach();
}

}  // namespace

bool is_mode_word(std::string_view mode) { return std::find(kModes.begin(), kModes.end(), mode) != kModes.end(); }

// These four modes share one slot in the shadow comparison: set_hud_mode reports all of them as
// "banner".
bool is_banner_like(std::string_view mode) {
  return mode == "banner" || mode == "cue" || mode == "prompt" || mode == "toast";
}

HudWindow::HudWindow(Parts parts) : parts_(std::move(parts)) {}

// ---- state -------------------------------------------------------------------

std::optional<HudSize> HudWindow::hud_mode_size(std::string_view mode) const {
  if (mode == "mini") return HudSize{42, 8};
  if (mode == "active") return HudSize{52, 28};
  if (mode == "record") return HudSize{130, 30};
  if (mode == "prompt") return HudSize{320, 88};
  if (mode == "toast") return HudSize{320, 64};
  // Banner and cue sizes change at run time through set_hud_banner_size, so they are read under
  // the lock; the sizes above are fixed and need none. An unknown word falls through to nullopt,
  // which position_hud turns into an error.
  std::lock_guard lock(size_mu_);
  if (mode == "banner") return banner_size_;
  if (mode == "cue") return cue_size_;
  return std::nullopt;
}

std::optional<std::string> HudWindow::current_mode() const {
  std::lock_guard lock(mode_mu_);
  return current_mode_;
}

std::optional<std::chrono::milliseconds> HudWindow::last_pong_age() const {
  std::lock_guard lock(ping_mu_);
  if (!last_pong_) return std::nullopt;
  return std::chrono::milliseconds(ms_since(*last_pong_));
}

bool HudWindow::prompt_showing() const { return current_mode() == "prompt"; }
bool HudWindow::toast_showing() const { return current_mode() == "toast"; }

void HudWindow::set_anchor(panel::HudAnchor anchor) {
  std::lock_guard lock(anchor_mu_);
  anchor_ = anchor;
}

panel::HudAnchor HudWindow::anchor() const {
  std::lock_guard lock(anchor_mu_);
  return anchor_;
}

void HudWindow::set_pill_frame(const panel::PillFrame& frame) {
  {
    std::lock_guard lock(frame_mu_);
    pill_frame_ = frame;
  }
  // The frame lock is released before the tap is called, so no code in the tap runs while
  // frame_mu_ is held.
  if (auto tap = click_tap()) tap->set_pill_frame(frame);
}

void HudWindow::attach_click_tap(std::shared_ptr<click_tap::ClickTap> tap) {
  if (!tap) return;
  {
    std::lock_guard lock(tap_mu_);
    click_tap_ = tap;
  }
  // The tap is stored first and then given the current frame and targets. An update that arrives
  // in between already finds the new tap, and one that came earlier is covered by these two calls.
  // A null tap is ignored above, so it does not detach the present one.
  tap->set_pill_frame(pill_frame());
  tap->set_targets(click_targets());
}

std::shared_ptr<click_tap::ClickTap> HudWindow::click_tap() const {
  std::lock_guard lock(tap_mu_);
  return click_tap_;
}

panel::PillFrame HudWindow::pill_frame() const {
  std::lock_guard lock(frame_mu_);
  return pill_frame_;
}

std::vector<controller::Rect> HudWindow::click_targets() const {
  std::lock_guard lock(targets_mu_);
  return targets_;
}

bool HudWindow::standin_shown() const { return standin_shown_.load(); }

std::optional<Ping> HudWindow::outstanding_ping() const {
  std::lock_guard lock(ping_mu_);
  return ping_outstanding_;
}

bool HudWindow::hud_banner_input_for(bool busy) {
  // Being busy hides only the degraded notice. A banner flagged in HUD_SHADOW_BANNER_ACTIVE counts
  // in either case.
  return core::events::HUD_SHADOW_BANNER_ACTIVE.load() || (!busy && parts_.host->degraded_shown());
}

// ---- main-thread steps ---------------------------------------------------------

bool HudWindow::on_main(const shell::AppHandle& app, std::function<void()> step) {
  // On the main thread the step runs inline, so it has finished on return; hud_cursor_check relies
  // on this, as waiting there for a queued step would block the loop that must run it. From
  // another thread, true means only that the step was handed over, and callers report false as the
  // main loop having ended.
  if (app.is_main_thread()) {
    step();
    return true;
  }
  return app.run_on_main_thread(std::move(step));
}

std::optional<platform::PanelRect> HudWindow::window_frame(const shell::AppHandle& app) const {
  auto window = hud_window(app);
  if (!window) return std::nullopt;
  auto size = window->size();
  auto position = window->position();
  // Size and position are both needed; if either query fails there is no frame at all, rather than
  // a half-filled one.
  if (!size || !position) return std::nullopt;
  return platform::PanelRect{position->x, position->y, size->width, size->height};
}

void HudWindow::place_on_main(const shell::AppHandle& app, panel::HudAnchor anchor, HudSize size, bool record) {
  auto window = hud_window(app);
  if (!window) return;
  // The screen is chosen afresh on each placement from the pointer and the window's present frame,
  // which is how follow_tick gets the HUD to move to another screen just by placing it again.
  // Without a screen the window stays where it is.
  auto screen = panel::screen_under(parts_.panel->screens(), parts_.panel->pointer(), window_frame(app));
  if (!screen) return;
  const platform::PanelRect frame = panel::frame_at(screen->visible, anchor, size.width, size.height, panel::kMargin);
  (void)window->set_size({frame.width, frame.height});
  (void)window->set_position({frame.x, frame.y});
  // The visible flag is sampled at this moment, so a caller that wants the pill recorded as shown
  // has to show the window before placing it, as show_hud and prepare_record do.
  set_pill_frame({visible(*window), frame});
  if (record) parts_.host->span("resize_done");
}

// The placement on the primary screen, centred at its foot, instead of the anchor's.
bool HudWindow::primary_placement() {
  const char* value = std::getenv("MERLOW_HUD_PLACEMENT");
  return value && std::string_view(value) == "tao";
}

std::expected<std::optional<platform::PanelRect>, std::string> place_on_primary_monitor(
    const std::vector<shell::Monitor>& monitors, const shell::Window& window, HudSize size) {
  // No primary monitor is not an error: the result is an empty optional, the window is left alone
  // and place_on_primary still succeeds. Errors are kept for a resize or move that the window
  // refused.
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const shell::Monitor& m) { return m.primary; });
  if (primary == monitors.end()) return std::nullopt;
  const shell::Rect& area = primary->area;
  // For a primary area of 1920x1080 at the origin and the 130x30 record size, x is (1920 - 130) *
  // 0.5 = 895 and y is 1080 - 30 = 1050, less the margin.
  const platform::PanelRect frame{area.origin.x + (area.size.width - size.width) * 0.5,
                                  area.origin.y + area.size.height - size.height - panel::kMargin, size.width,
                                  size.height};
  if (auto resized = window.set_size({frame.width, frame.height}); !resized) {
    return std::unexpected(fmt::format("hud resize: {}", resized.error().message));
  }
  if (auto moved = window.set_position({frame.x, frame.y}); !moved) {
    return std::unexpected(fmt::format("hud position: {}", moved.error().message));
  }
  return frame;
}

// On the calling thread: the shell's window calls and its monitors are safe
// from any thread, and their errors are the placement's to answer.
std::expected<void, std::string> HudWindow::place_on_primary(const shell::AppHandle& app, const shell::Window& window,
                                                              HudSize size) {
  auto placed = place_on_primary_monitor(app.monitors(), window, size);
  if (!placed) return std::unexpected(std::move(placed.error()));
  if (*placed) set_pill_frame({visible(window), **placed});
  return {};
}

void HudWindow::banner_cleared_by_status() {
  const auto mode = current_mode();
  // While a banner-like mode is still on screen the flag stays set, so a status change cannot make
  // the shadow comparison expect a smaller form too early.
  if (mode && is_banner_like(*mode)) return;
  core::events::HUD_SHADOW_BANNER_ACTIVE.store(false);
}

// An unknown mode is an error, but a missing window is a success with nothing to do. Off the main
// thread success means the placement was queued; what goes wrong later inside the step does not
// come back to the caller.
std::expected<void, std::string> HudWindow::position_hud(const shell::AppHandle& app, const std::string& mode) {
  auto size = hud_mode_size(mode);
  if (!size) return std::unexpected(fmt::format("unknown hud mode: {}", mode));
  auto window = hud_window(app);
  if (!window) return {};
  if (primary_placement()) return place_on_primary(app, *window, *size);
  // The anchor and the size are captured now, so the queued step uses the values that held when
  // the placement was asked for, even if another mode changes them before it runs.
  const panel::HudAnchor at = anchor();
  const bool record = mode == "record";
  auto self = shared_from_this();
  auto placed = [self, app, at, size = *size, record, mode] {
    std::function<bool(const std::string&)> native;
    {
      // The hook is copied under the lock and called after the lock is released, so it may take
      // its time or register another hook. A true answer means it placed this mode itself, and the
      // ordinary placement is skipped.
      std::lock_guard lock(self->native_mu_);
      native = self->native_placement_;
    }
    if (native && native(mode)) return;
    self->place_on_main(app, at, size, record);
  };
  if (!on_main(app, std::move(placed))) return std::unexpected(std::string("hud position: the main loop has ended"));
  return {};
}

void HudWindow::set_native_placement(std::function<bool(const std::string& mode)> place) {
  std::lock_guard lock(native_mu_);
  native_placement_ = std::move(place);
}

void HudWindow::set_native_size_report(NativeSizeReport report) {
  std::lock_guard lock(native_mu_);
  native_size_report_ = std::move(report);
}

void HudWindow::set_native_record_expansion(std::function<void()> expand) {
  std::lock_guard lock(native_mu_);
  native_record_expansion_ = std::move(expand);
}

CursorAnswer HudWindow::hud_cursor_check(const shell::AppHandle& app, CursorTest test) {
  if (!hud_window(app)) return CursorAnswer::Unknown;
  // The promise is shared with the queued step because the caller may give up first. A step that
  // runs after the timeout then still has a live promise to fill, and its answer is simply
  // dropped.
  auto answer = std::make_shared<std::promise<CursorAnswer>>();
  auto future = answer->get_future();
  auto self = shared_from_this();
  const bool handed = on_main(app, [self, app, test, answer] {
    auto frame = self->window_frame(app);
    auto pointer = self->parts_.panel->pointer();
    if (!frame || !pointer) {
      answer->set_value(CursorAnswer::Unknown);
      return;
    }
    bool yes = false;
    if (test == CursorTest::InsideHud) {
      const platform::PanelRect drawn = self->hover_target(*frame);
      yes = panel::pointer_inside(drawn, *pointer, panel::kHoverMargin);
      if (!yes) {
        util::log::emit(util::log::Level::Trace, kTarget, "hud: cursor-outside loc=({:.0f},{:.0f}) frame=({:.0f},{:.0f} {:.0f}x{:.0f})",
                         pointer->x, pointer->y, drawn.x, drawn.y, drawn.width, drawn.height);
      }
    } else {
      // The other test asks only whether the pointer is on the window's own screen; it uses the
      // whole window frame, as the drawn rectangle makes no difference there.
      yes = panel::pointer_on_window_screen(self->parts_.panel->screens(), *frame, *pointer);
    }
    answer->set_value(yes ? CursorAnswer::Inside : CursorAnswer::Outside);
  });
  if (!handed) return CursorAnswer::Unknown;
  if (future.wait_for(kCursorWait) != std::future_status::ready) return CursorAnswer::Unknown;
  return future.get();
}

// On the stage the window is a canvas much larger than the pill: the pointer
// is over the HUD only where the stage drew (the rectangle it published, or
// the whole window when it publishes that). A rectangle that does not lie in
// the window is stale; the window itself counts then.
platform::PanelRect HudWindow::hover_target(const platform::PanelRect& window) const {
  const panel::PillFrame drawn = pill_frame();
  const platform::PanelRect& r = drawn.rect;
  if (r.width <= 0 || r.height <= 0) return window;
  // Half a unit of tolerance absorbs rounding between the two rectangles. With the window's left
  // edge at 100, a drawn edge at 99.6 still counts as inside, while 99.4 makes the whole window
  // the target.
  constexpr double kSlack = 0.5;
  const bool inside = r.x >= window.x - kSlack && r.y >= window.y - kSlack &&
                      r.x + r.width <= window.x + window.width + kSlack &&
                      r.y + r.height <= window.y + window.height + kSlack;
  return inside ? r : window;
}

std::optional<platform::PanelRect> HudWindow::real_pill_frame(const shell::AppHandle& app) {
  auto window = hud_window(app);
  // This reads the window itself and not the stored pill frame, so on the stage it gives the full
  // canvas. A hidden or missing window gives nothing.
  if (!window || !visible(*window)) return std::nullopt;
  return window_frame(app);
}

// ---- the record stand-in ------------------------------------------------------------

void HudWindow::set_standin(bool shown) { standin_shown_.store(shown); }

// The record expansion's last step, once the window is placed: the stand-in
// (where this desktop draws one) over the page, the span and the line.
void HudWindow::paint_standin(const shell::AppHandle& app, bool on_primary) {
  if (!standin_shown()) return;  // a later mode took the window first
  auto window = hud_window(app);
  if (parts_.standin_views) {
    const auto size = hud_mode_size("record");
    void* handle = window ? window->native_handle() : nullptr;
    if (!handle || !size) {
      util::log::warn(kTarget, "hud: native record stand-in skipped: {}", "the hud window cannot be reached");
      return;
    }
    // Built on first use and kept afterwards: clear_standin only hides it, so later expansions
    // show the same object again.
    if (!standin_) standin_ = std::make_unique<standin::RecordStandin>(*parts_.standin_views);
    standin_->show(handle, size->width, size->height);
  }
  parts_.host->span(kRecordApplied);
  if (on_primary) {
    util::log::info(kTarget, "hud: native record expand applied");
  } else {
    util::log::info(kTarget, "hud: native record expand applied (fused v2)");
  }
}

void HudWindow::clear_standin() {
  set_standin(false);
  if (standin_) standin_->hide();
}

// The page at once, the capsule down to nothing over the fade; a newer expansion keeps its own.
void HudWindow::fade_standin(const shell::AppHandle& app, uint64_t gen) {
  if (!standin_ || !standin_->shown()) return;
  standin_->reveal_page();
  std::weak_ptr<HudWindow> weak = weak_from_this();
  shell::WeakAppHandle weak_app(app);
  // All fade steps are scheduled at once, each at its own offset from now, and each computes its
  // alpha from that offset rather than from the step before. A late or lost step therefore does
  // not shift the others.
  for (auto at = standin::kFadeStep; at <= standin::kFade; at += standin::kFadeStep) {
    parts_.runtime->run_after(at, [weak, weak_app, gen, at] {
      auto app = weak_app.lock();
      if (!app) return;
      (void)app->run_on_main_thread([weak, gen, at] {
        auto self = weak.lock();
        if (self && self->standin_ && self->standin_gen_.load() == gen) {
          self->standin_->set_alpha(standin::fade_alpha(at));
        }
      });
    });
  }
}

void HudWindow::prepare_record(const shell::AppHandle& app) {
  replace_targets(app, {});
  core::events::HUD_SHADOW_BANNER_ACTIVE.store(false);
  // The banner flag was cleared just above, and passing true for busy leaves out the degraded
  // notice, so the comparison does not expect a banner unless another thread raises the flag again
  // in between.
  compare_with_shadow("native-expand", "record", parts_.host->phase(), false, hud_banner_input_for(true));
  std::optional<std::string> previous;
  {
    std::lock_guard lock(mode_mu_);
    // The mode is stored before the window is looked up, so current_mode answers "record" even if
    // the expansion is then skipped for want of a window.
    previous = std::exchange(current_mode_, std::string("record"));
  }
  // The page's own record report would find "record" already: the toast's close is seen here.
  if (previous == "toast") parts_.host->undo_toast_closed();
  auto window = hud_window(app);
  if (!window) {
    util::log::warn(kTarget, "hud: native record expand skipped because the HUD window is missing");
    return;
  }
  std::function<void()> native;
  {
    std::lock_guard lock(native_mu_);
    native = native_record_expansion_;
  }
  if (native) {
    if (!on_main(app, std::move(native))) {
      util::log::warn(kTarget, "hud: native record expand dispatch failed: {}", kMainLoopEnded);
    }
    return;
  }
  (void)window->show();
  // The new generation comes first, which disarms the fade steps and the removal of the previous
  // expansion. The flag must be up before paint_standin runs, since that returns at once when it
  // is down.
  standin_gen_.fetch_add(1);
  set_standin(true);
  if (auto placed = position_hud(app, "record"); !placed) {
    util::log::warn(kTarget, "hud: native record positioning failed: {}", placed.error());
  }
  auto self = shared_from_this();
  const bool on_primary = primary_placement();
  if (!on_main(app, [self, app, on_primary] { self->paint_standin(app, on_primary); })) {
    if (on_primary) {
      util::log::warn(kTarget, "hud: native record stand-in dispatch failed: {}", kMainLoopEnded);
    } else {
      util::log::warn(kTarget, "hud: native record expand dispatch failed: {}", kMainLoopEnded);
    }
  }
}

void HudWindow::hide_record_standin(const shell::AppHandle& app) {
  if (!hud_window(app)) return;
  auto self = shared_from_this();
  if (!on_main(app, [self] { self->clear_standin(); })) {
    util::log::warn(kTarget, "hud: native record stand-in hide dispatch failed: {}", kMainLoopEnded);
  }
}

// ---- the page's commands ------------------------------------------------------------------

void HudWindow::compare_with_shadow(std::string_view label, std::string_view applied, controller::HudPhase phase,
                                    bool hovered, bool banner) {
  // A banner outranks a busy phase, which outranks hover; "mini" is what remains. For example, a
  // busy phase with the pointer inside and no banner expects "record", so an applied "active" is
  // logged as a disagreement. The result goes to the log alone and does not change the mode.
  std::string_view expected = "mini";
  if (banner) {
    expected = "banner";
  } else if (phase != controller::HudPhase::Idle) {
    expected = "record";
  } else if (hovered) {
    expected = "active";
  }
  if (expected == applied) {
    util::log::emit(util::log::Level::Trace, kTarget, "hud shadow reducer agrees ({}): {} (state={} hover={} banner={})", label, applied,
                     controller::phase_word(phase), hovered, banner);
    return;
  }
  util::log::warn(kTarget, "hud shadow reducer disagrees ({}): applied {}, shadow says {} (state={} hover={} banner={})",
                  label, applied, expected, controller::phase_word(phase), hovered, banner);
}

std::expected<void, std::string> HudWindow::set_hud_mode(const shell::AppHandle& app, const std::string& mode) {
  // Rejected before anything is touched, so a wrong word leaves the mode, the targets and the
  // generation as they were.
  if (!is_mode_word(mode)) return std::unexpected(fmt::format("unknown hud mode: {}", mode));
  if (mode != "banner") {
    std::lock_guard lock(size_mu_);
    // A banner grown to fit its text must not lend its size to the next one, so any other mode
    // puts the default back. The cue size is not reset here and carries over to the next cue.
    banner_size_ = kDefaultBannerSize;
  }
  const controller::HudPhase phase = parts_.host->phase();
  // Called off the main thread, this can hold the caller for up to kCursorWait. Only Inside counts
  // as hover in the comparison; Unknown is treated like Outside.
  const CursorAnswer cursor = hud_cursor_check(app, CursorTest::InsideHud);
  const std::string reported = is_banner_like(mode) ? "banner" : mode;
  // Cleared before hud_banner_input_for reads it, so that leaving a banner is not compared against
  // the banner that has just gone.
  if (reported != "banner") core::events::HUD_SHADOW_BANNER_ACTIVE.store(false);
  const bool expect_banner = hud_banner_input_for(phase != controller::HudPhase::Idle);
  compare_with_shadow("webview", reported, phase, cursor == CursorAnswer::Inside, expect_banner);
  // fetch_add returns the old value, so adding one gives this call's own generation: from 4 the
  // counter goes to 5 and gen is 5. Watchers started for generation 4 see the difference at their
  // next check and end.
  const uint64_t gen = mode_gen_.fetch_add(1) + 1;
  util::log::info(kTarget, "hud: set_hud_mode({}) gen={}", mode, gen);
  if (mode == "record") {
    parts_.host->span("hud_mode_record");
    record_gen_.fetch_add(1);
  } else {
    hide_record_standin(app);
  }
  // The hold is lifted with each mode change, so the page's own targets count again until the
  // stage claims them anew. The old rectangles are dropped as well, since they belong to the
  // previous layout.
  stage_targets_held_.store(false);
  replace_targets(app, {});
  note_foreign_front();
  std::optional<std::string> previous;
  {
    std::lock_guard lock(mode_mu_);
    previous = std::exchange(current_mode_, mode);
  }
  if (parts_.shadow) parts_.shadow->webview_reported(reported);
  // Only leaving a toast reports its close; one toast replacing another does not.
  if (previous == "toast" && mode != "toast") parts_.host->undo_toast_closed();
  // A placement error returns with the new mode already stored, but before a watcher is started.
  // The watchers get gen, so each one serves this mode change alone.
  if (auto placed = position_hud(app, mode); !placed) return placed;
  if (mode == "active") start_hover_lost(app, gen);
  if (mode == "toast") start_toast_hover(app, gen);
  return {};
}

std::expected<void, std::string> HudWindow::set_hud_banner_size(const shell::AppHandle& app, double width,
                                                                double height,
                                                                const std::optional<std::string>& mode) {
  // Anything other than "cue", including no mode at all, is taken as a banner.
  const bool cue = mode == "cue";
  const std::string kind = cue ? "cue" : "banner";
  const HudSize clamped = clamp({width, height}, cue);
  NativeSizeReport native;
  {
    std::lock_guard lock(native_mu_);
    native = native_size_report_;
  }
  // A returned count means the native side took the report. The size is still stored for later
  // placements, but the window is not resized here.
  if (const auto frames = native ? native(kind, clamped) : std::nullopt) {
    {
      std::lock_guard lock(size_mu_);
      (cue ? cue_size_ : banner_size_) = clamped;
    }
    util::log::debug(kTarget, "hud banners: {} size report {:.0f}x{:.0f} kept, no resize ({} stage setFrame calls so far)",
                     kind, clamped.width, clamped.height, *frames);
    return {};
  }
  bool changed = false;
  {
    std::lock_guard lock(size_mu_);
    HudSize& slot = cue ? cue_size_ : banner_size_;
    // Changes of up to half a unit are stored without moving the window: from 320x100 to
    // 320.4x100.3 nothing is resized, while a height of 101 is.
    changed = std::abs(slot.width - clamped.width) > 0.5 || std::abs(slot.height - clamped.height) > 0.5;
    slot = clamped;
  }
  // A size for a form that is not on screen is only remembered. The lock is released by now, and
  // position_hud reads the stored size again through hud_mode_size.
  if (!changed || current_mode() != kind) return {};
  util::log::debug(kTarget, "hud: {} grow-to-fit {:.0f}x{:.0f}", kind, clamped.width, clamped.height);
  return position_hud(app, kind);
}

void HudWindow::set_click_targets(const shell::AppHandle& app, std::vector<controller::Rect> rects) {
  util::log::debug(kTarget, "hud: {} click target(s) published", rects.size());
  // The shadow is told about each publication, even one that the hold below then ignores.
  if (parts_.shadow) parts_.shadow->targets_published(rects);
  if (stage_targets_held_.load()) {
    // Held by the stage's native surface, which publishes its own.
    util::log::debug(kTarget, "hud banners: webview click targets ignored under a native surface");
    return;
  }
  replace_targets(app, std::move(rects));
}

void HudWindow::replace_targets(const shell::AppHandle& app, std::vector<controller::Rect> rects) {
  {
    std::lock_guard lock(targets_mu_);
    targets_ = rects;
  }
  if (auto tap = click_tap()) tap->set_targets(rects);
  // Only a NoKey panel limits its pointer input to the targets. A Keyable one had its input region
  // lifted in make_panel and keeps it that way.
  if (panel_mode_.load() != panel::PanelMode::NoKey) return;
  const auto [dx, dy] = drawn_offset(app);
  apply_input_region(app, rects, dx, dy);
}

// Targets are relative to the drawn rectangle; on the stage it lies inside a
// larger window, and the input shape is the window's.
std::pair<double, double> HudWindow::drawn_offset(const shell::AppHandle& app) const {
  const panel::PillFrame drawn = pill_frame();
  auto window = window_frame(app);
  if (!window || drawn.rect.width <= 0 || drawn.rect.height <= 0) return {0, 0};
  // With the pill drawn at (700, 900) in a window at (500, 800) the offset is (200, 100), so a
  // target at (10, 5) becomes (210, 105) in the window's input region. A rectangle that does not
  // fit the window gives (0, 0), which reads targets as relative to the window.
  const double dx = drawn.rect.x - window->x;
  const double dy = drawn.rect.y - window->y;
  if (dx < 0 || dy < 0 || dx + drawn.rect.width > window->width + 0.5 ||
      dy + drawn.rect.height > window->height + 0.5) {
    return {0, 0};
  }
  return {dx, dy};
}

// The pointer reaches the page only on its buttons; elsewhere a click goes to
// the application beneath, which keeps the focus.
void HudWindow::set_stage_targets(const shell::AppHandle& app, std::vector<controller::Rect> rects, double dx,
                                  double dy) {
  // The hold is set before the targets are written, so a page report that checks it from now on is
  // ignored and cannot replace the stage's rectangles. It lasts until the next set_hud_mode.
  stage_targets_held_.store(true);
  {
    std::lock_guard lock(targets_mu_);
    targets_ = rects;
  }
  if (auto tap = click_tap()) tap->set_targets(rects);
  if (panel_mode_.load() == panel::PanelMode::NoKey) apply_input_region(app, rects, dx, dy);
}

void HudWindow::apply_input_region(const shell::AppHandle& app, const std::vector<controller::Rect>& rects, double dx,
                                   double dy) {
  auto window = hud_window(app);
  if (!window) return;
  std::vector<shell::Rect> region;
  region.reserve(rects.size());
  for (const auto& r : rects) region.push_back({{r.x + dx, r.y + dy}, {r.width, r.height}});
  (void)window->set_input_region(std::move(region));
}

void HudWindow::set_drawn_region(const shell::AppHandle& app, std::optional<std::vector<controller::Rect>> rects) {
  auto window = hud_window(app);
  if (!window) return;
  // No list and an empty list are different requests: the first lifts the region altogether, the
  // second sets a region with nothing in it, which is what dismiss_hud asks for.
  if (!rects) {
    (void)window->set_visible_region(std::nullopt);
    return;
  }
  std::vector<shell::Rect> region;
  region.reserve(rects->size());
  for (const auto& r : *rects) region.push_back({{r.x, r.y}, {r.width, r.height}});
  (void)window->set_visible_region(std::move(region));
}

void HudWindow::hud_ping_ack(uint64_t seq) {
  std::optional<Ping> outstanding;
  {
    std::lock_guard lock(ping_mu_);
    // Whatever its number, a pong clears the outstanding ping and renews last_pong_, since it
    // shows the page is running. If 8 is outstanding and 7 arrives, 8 is forgotten too, and its
    // own pong later finds nothing outstanding.
    outstanding = std::exchange(ping_outstanding_, std::nullopt);
    last_pong_ = std::chrono::steady_clock::now();
  }
  if (!outstanding) {
    util::log::debug(kTarget, "hud: pong {} with nothing outstanding", seq);
    return;
  }
  const uint64_t ms = ms_since(outstanding->sent_at);
  if (outstanding->seq != seq) {
    util::log::info(kTarget, "hud: pong {} arrived while ping {} ({}ms old) was outstanding", seq, outstanding->seq,
                    ms);
    return;
  }
  if (std::chrono::milliseconds(ms) > kLatePong) {
    util::log::info(kTarget, "hud: ping {} answered late ({}ms) — webview was slow to schedule", seq, ms);
    return;
  }
  util::log::debug(kTarget, "hud: ping {} answered in {}ms", seq, ms);
}

void HudWindow::hud_record_rendered(const shell::AppHandle& app, const std::optional<std::string>& session_id) {
  // An ack without a session id is accepted as current; only one that names a session other than
  // the running one is dropped.
  if (session_id && parts_.host->running_session() != session_id) {
    util::log::info(kTarget, "hud: stale record-render ack ignored (session {})", *session_id);
    return;
  }
  parts_.host->span("record_rendered_ack");
  if (!hud_window(app)) return;
  const uint64_t gen = standin_gen_.load();
  auto self = shared_from_this();
  // The stand-in fades at once and goes 250 ms later unless a newer expansion took it.
  (void)on_main(app, [self, app, gen] {
    if (!self->standin_shown()) return;
    self->fade_standin(app, gen);
    self->parts_.runtime->run_after(standin::kRemoveAfter, [self, app, gen] {
      (void)app.run_on_main_thread([self, gen] {
        if (self->standin_gen_.load() == gen) self->clear_standin();
      });
    });
  });
}

void HudWindow::dismiss_hud(const shell::AppHandle& app) {
  hide_record_standin(app);
  if (auto window = hud_window(app)) (void)window->hide();
  // The last rectangle is kept and only its visible flag is turned off. The mode is not changed
  // either, so show_hud comes back in the form that was dismissed.
  panel::PillFrame hidden = pill_frame();
  hidden.visible = false;
  set_pill_frame(hidden);
  replace_targets(app, {});
  set_drawn_region(app, std::vector<controller::Rect>{});
}

void HudWindow::make_panel(const shell::AppHandle& app, panel::PanelMode mode) {
  if (mode == panel::PanelMode::Off) {
    util::log::info(kTarget, "hud: panel swizzle OFF (env)");
    return;
  }
  auto window = hud_window(app);
  if (!window) return;  // no HUD window: nothing to convert, and nothing to say
  const bool keyable = mode == panel::PanelMode::Keyable;
  // The window has to accept the focus setting before the mode is stored. If it refuses,
  // panel_mode_ keeps its former value, and the focus and input code goes on as before.
  if (auto set = window->set_accepts_focus(keyable); !set) {
    util::log::warn(kTarget, "hud panel swizzle skipped: {}", set.error().message);
    return;
  }
  panel_mode_.store(mode);
  if (keyable) {
    (void)window->set_input_region(std::nullopt);
  } else {
    apply_input_region(app, click_targets());
  }
  util::log::info(kTarget, "hud: panel swizzle applied mode={}", panel::panel_mode_word(mode));
}

void HudWindow::note_foreign_front() {
  if (panel_mode_.load() != panel::PanelMode::Keyable || !parts_.workspace) return;
  auto front = parts_.workspace->frontmost();
  // Remembers the last application in front that is not this process, for hand_back_focus to use
  // when the HUD itself has become the frontmost one.
  if (front && front->pid != getpid()) foreign_front_pid_.store(front->pid);
}

void HudWindow::panel_focus_gained(const shell::AppHandle& app) {
  if (panel_mode_.load() != panel::PanelMode::Keyable) return;
  std::weak_ptr<HudWindow> weak_self = weak_from_this();
  shell::WeakAppHandle weak_app(app);
  // The hand-back waits a moment and then checks the focus again on the main thread, so a focus
  // that has already moved on by itself is left alone.
  parts_.runtime->run_after(kHandBackDelay, [weak_self, weak_app] {
    auto self = weak_self.lock();
    auto app = weak_app.lock();
    if (self && app) (void)app->run_on_main_thread([self, app = *app] { self->hand_back_focus(app); });
  });
}

void HudWindow::hand_back_focus(const shell::AppHandle& app) {
  auto window = hud_window(app);
  if (!window || !focused(*window) || !parts_.workspace) return;
  auto front = parts_.workspace->frontmost();
  // Zero stands for no known application. If the desktop names this process or nobody, the
  // remembered one is used: with our own process in front and 812 remembered, 812 is activated.
  // With neither known, nothing is activated and only the second look below follows.
  int32_t pid = front ? front->pid : 0;
  if (pid == 0 || pid == getpid()) pid = foreign_front_pid_.load();
  if (pid != 0) (void)parts_.workspace->activate(pid);
  // The desktop answers the activation with a focus change; a panel still
  // focused after a moment is ordered out and straight back in.
  std::weak_ptr<HudWindow> weak_self = weak_from_this();
  shell::WeakAppHandle weak_app(app);
  parts_.runtime->run_after(kHandBackDelay, [weak_self, weak_app] {
    auto self = weak_self.lock();
    auto app = weak_app.lock();
    if (!self || !app) return;
    (void)app->run_on_main_thread([app = *app] {
      auto window = hud_window(app);
      if (!window) return;
      if (!focused(*window)) {
        util::log::debug(kTarget, "hud: keyboard focus handed back to frontmost app");
        return;
      }
      (void)window->hide();
      (void)window->show();
      util::log::info(kTarget, "hud: focus hand-back needed an order bounce");
    });
  });
}

void HudWindow::show_hud(const shell::AppHandle& app) {
  auto window = hud_window(app);
  if (!window) return;
  (void)window->show();
  auto placed = position_hud(app, current_mode().value_or("mini"));
  if (!placed) util::log::warn(kTarget, "hud: post-show placement failed: {}", placed.error());
}

void HudWindow::return_hud_focus(const shell::AppHandle& app) {
  auto self = shared_from_this();
  (void)on_main(app, [self, app] {
    auto window = hud_window(app);
    if (!window) return;
    auto focused = window->is_focused();
    if (!focused || !*focused || !self->parts_.workspace) return;
    auto front = self->parts_.workspace->frontmost();
    if (front && self->parts_.workspace->activate(front->pid)) {
      util::log::debug(kTarget, "hud: returned keyboard focus to frontmost app");
    }
  });
}

// ---- helpers that follow the window -----------------------------------------------------

void HudWindow::keepwarm_tick(const shell::AppHandle& app) {
  auto window = hud_window(app);
  if (!window) return;
  uint64_t seq = 0;
  {
    std::lock_guard lock(ping_mu_);
    // Only one ping is out at a time. Until a pong clears it, further ticks log its growing age
    // and send nothing, so a stalled page does not pile up scripts.
    if (ping_outstanding_) {
      util::log::warn(kTarget, "hud: ping {} unanswered for {}ms (webview stalled or suspended)",
                      ping_outstanding_->seq, ms_since(ping_outstanding_->sent_at));
      return;
    }
    seq = ping_seq_.fetch_add(1) + 1;
    // Recorded before the script is run, so a pong that comes back at once already finds its ping.
    ping_outstanding_ = Ping{seq, std::chrono::steady_clock::now()};
  }
  util::log::debug(kTarget, "hud: ping {} sent", seq);
  // The guard in the script lets a page that has not defined the function skip the call instead of
  // raising an error.
  auto ran = window->evaluate_script(fmt::format("window.__hudPong && window.__hudPong({})", seq));
  if (ran) return;
  {
    std::lock_guard lock(ping_mu_);
    // A script that could not be run will bring no pong, so the ping is withdrawn and the next
    // tick may send a new one.
    ping_outstanding_.reset();
  }
  util::log::debug(kTarget, "hud: ping {} eval failed: {}", seq, ran.error().message);
}

void HudWindow::spawn_keepwarm(const shell::AppHandle& app, std::chrono::milliseconds period) {
  shell::WeakAppHandle weak_app(app);
  std::weak_ptr<HudWindow> weak_self = weak_from_this();
  (void)parts_.runtime->run_every(period, [weak_app, weak_self] {
    auto self = weak_self.lock();
    auto app = weak_app.lock();
    if (self && app) self->keepwarm_tick(*app);
  });
}

void HudWindow::follow_tick(const shell::AppHandle& app) {
  if (parts_.host->phase() != controller::HudPhase::Idle) return;
  auto window = hud_window(app);
  if (!window || !visible(*window)) return;
  // Only a definite Outside moves the window; Unknown leaves it where it is. The idle check above
  // keeps the HUD from jumping to another screen in the middle of a recording.
  if (hud_cursor_check(app, CursorTest::OnHudScreen) != CursorAnswer::Outside) return;
  auto placed = position_hud(app, current_mode().value_or("mini"));
  if (!placed) util::log::warn(kTarget, "hud monitor-follow reposition failed: {}", placed.error());
}

void HudWindow::spawn_monitor_follow(const shell::AppHandle& app, std::chrono::milliseconds period) {
  shell::WeakAppHandle weak_app(app);
  std::weak_ptr<HudWindow> weak_self = weak_from_this();
  spawn_helper("hud-monitor-follow", [weak_app, weak_self, period] {
    for (;;) {
      // The sleep comes before the references are locked, and they are let go at the end of each
      // round, so the thread does not keep the HUD or the application alive while it sleeps.
      std::this_thread::sleep_for(period);
      auto self = weak_self.lock();
      auto app = weak_app.lock();
      if (!self || !app || !hud_window(*app)) return;
      self->follow_tick(*app);
    }
  });
}

void HudWindow::spawn_hover_gain_watcher(const shell::AppHandle& app, std::chrono::milliseconds period) {
  shell::WeakAppHandle weak_app(app);
  std::weak_ptr<HudWindow> weak_self = weak_from_this();
  spawn_helper("hud-hover-gain", [weak_app, weak_self, period] {
    for (;;) {
      std::this_thread::sleep_for(period);
      auto self = weak_self.lock();
      auto app = weak_app.lock();
      if (!self || !app) return;
      auto window = hud_window(*app);
      if (!window) return;
      if (self->current_mode() != "mini" || !visible(*window)) {
        // Outside "mini" the watcher re-arms itself, so a pointer already resting on the pill when
        // it returns to "mini" is reported as a fresh gain.
        self->gain_inside_.store(false);
        continue;
      }
      const bool inside = self->hud_cursor_check(*app, CursorTest::InsideHud) == CursorAnswer::Inside;
      // The exchange lets only the change from outside to inside through, giving one event for
      // each entry however long the pointer stays. An Unknown answer counts as not inside and
      // re-arms it.
      if (inside && !self->gain_inside_.exchange(true)) {
        util::log::debug(kTarget, "hud: hover gained");
        app->emit("hud_hover_gained");
      } else if (!inside) {
        self->gain_inside_.store(false);
      }
    }
  });
}

void HudWindow::start_hover_lost(const shell::AppHandle& app, uint64_t gen) {
  shell::WeakAppHandle weak_app(app);
  std::weak_ptr<HudWindow> weak_self = weak_from_this();
  spawn_helper("hud-hover-lost", [weak_app, weak_self, gen] {
    for (;;) {
      std::this_thread::sleep_for(kWatchPeriod);
      auto self = weak_self.lock();
      auto app = weak_app.lock();
      if (!self || !app || self->mode_generation() != gen) return;
      const CursorAnswer answer = self->hud_cursor_check(*app, CursorTest::InsideHud);
      // With no answer the watch ends silently, as leaving cannot be told from a window that is
      // gone.
      if (answer == CursorAnswer::Unknown) return;
      if (answer == CursorAnswer::Inside) continue;
      // The cursor check may have waited on the main loop, so the generation is tested again
      // before the event; otherwise a mode set meanwhile could receive the loss of the old one.
      if (self->mode_generation() != gen) return;
      util::log::info(kTarget, "hud: hover lost (gen {})", gen);
      app->emit("hud_hover_lost");
      return;
    }
  });
}

void HudWindow::start_toast_hover(const shell::AppHandle& app, uint64_t gen) {
  shell::WeakAppHandle weak_app(app);
  std::weak_ptr<HudWindow> weak_self = weak_from_this();
  spawn_helper("hud-toast-hover", [weak_app, weak_self, gen] {
    // Starting from outside means a pointer already on the toast is reported at the first check.
    // The answers Outside, Inside, Unknown, Inside, Outside give two events, inside true and then
    // inside false; Unknown is skipped and keeps the last known state.
    bool inside = false;
    for (;;) {
      std::this_thread::sleep_for(kWatchPeriod);
      auto self = weak_self.lock();
      auto app = weak_app.lock();
      if (!self || !app || self->mode_generation() != gen || !hud_window(*app)) return;
      const CursorAnswer answer = self->hud_cursor_check(*app, CursorTest::InsideHud);
      if (answer == CursorAnswer::Unknown) continue;
      const bool now_inside = answer == CursorAnswer::Inside;
      if (now_inside == inside) continue;
      inside = now_inside;
      util::log::debug(kTarget, "hud: toast hover {} (gen {})", inside, gen);
      app->emit("hud_toast_hover", util::Json{{"inside", inside}});
    }
  });
}

}  // namespace brindor::hud
