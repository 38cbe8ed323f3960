/*
 * Connects the drawn HUD pill, the native stage and the click tap to the HUD window and the
 * application's state. The switches are decided once and kept in a managed `HudNative`; the pill
 * and the tap are then built from them, so `evaluate_switches` has to come first. After that the
 * pill is refreshed from two sides: a detached thread that posts to the main thread at a fixed
 * interval, and state hooks that look the pill up when they fire. Callbacks hold the pill, window
 * and application weakly and do nothing once these are gone.
 */
#include "app/hud_native.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/degraded.h"
#include "app/tray/tray_menu.h"
#include "core/config.h"
#include "core/events.h"
#include "core/state.h"
#include "platform/platform.h"
#include "util/fatal.h"
#include "util/thread.h"
#include "core/secrets.h"
#include "hotkey/tap_guard.h"
#include "util/log.h"

namespace brindor::app::hud_native {
namespace {

constexpr std::string_view kTarget = "brindor::hud::launch";

// `banners_in_file` is filled only when the key is really written in the settings file. Without
// that check the loaded value would pass for a choice made in the file.
hud::switches::Inputs inputs_from_settings() {
  const auto ui = core::secrets::load().ui;
  hud::switches::Inputs in;
  const auto flavour = core::config::flavour();
  in.dev_or_audit = flavour == core::config::Flavour::Developer || flavour == core::config::Flavour::Audit;
  in.native_pill = ui.hud_native_pill;
  in.native_stage = ui.hud_native_stage;
  if (core::secrets::ui_key_in_file("hud_native_banners")) in.banners_in_file = ui.hud_native_banners;
  return hud::switches::with_environment(std::move(in));
}

// Taken from the steady clock, so a change of the system time cannot make an interval jump or turn
// negative. Only differences between two readings mean anything.
uint64_t steady_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Every recorder state other than the two named here is drawn as idle, so a new state stays
// invisible on the pill until it gets its own line.
hud::controller::HudPhase phase_of(core::state::RecorderState s) {
  if (s == core::state::RecorderState::Listening) return hud::controller::HudPhase::Listening;
  if (s == core::state::RecorderState::Transcribing) return hud::controller::HudPhase::Transcribing;
  return hud::controller::HudPhase::Idle;
}

bool surface_mode(const std::optional<std::string>& mode) {
  return mode && (*mode == "banner" || *mode == "prompt" || *mode == "toast" || *mode == "cue");
}

// The returned function samples everything afresh at each call. It holds the window weakly: with
// the window gone, hovering and `web_surface` come out false, while the phase and the banner flag
// are still answered.
std::function<hud::native_pill::Inputs()> inputs_of(std::weak_ptr<hud::HudWindow> hud, platform::HudPanel* panel,
                                                    PillReads reads) {
  return [hud, panel, reads] {
    hud::native_pill::Inputs in;
    if (reads.state) in.phase = phase_of(reads.state->snapshot().state);
    auto window = hud.lock();
    if (window && panel) {
      const auto frame = window->pill_frame();
      const auto pointer = panel->pointer();
      in.hovering = frame.visible && pointer && hud::panel::pointer_inside(frame.rect, *pointer, hud::panel::kHoverMargin);
    }
    const bool degraded = reads.degraded && reads.degraded->current().has_value();
    // A degraded state counts as a banner only while idle. Degraded during Listening gives false
    // unless the shadow banner flag is set; the same state back in Idle gives true.
    in.banner_showing = core::events::HUD_SHADOW_BANNER_ACTIVE.load() ||
                        (in.phase == hud::controller::HudPhase::Idle && degraded);
    in.web_surface = window && surface_mode(window->current_mode());
    return in;
  };
}

// Every 120 ms until the application ends: the twin follows the HUD and the
// drawn pill is applied again.
void drive(shell::WeakAppHandle weak, std::weak_ptr<hud::native_pill::NativePill> pill, bool pill_on) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(hud::native_pill::kDriverMs));
    auto app = weak.lock();
    // `expired()` is asked instead of taking a lock, so this thread never owns the pill and can
    // never be the one that destroys it. The application handle is dropped at the end of each
    // round, so the sleep does not keep it alive.
    if (!app || pill.expired()) return;
    (void)app->run_on_main_thread([pill, pill_on] {
      // Locked again here because the pill can go away between the post and the moment the main
      // thread runs it.
      auto live = pill.lock();
      if (!live) return;
      if (live->twin_enabled()) live->sync_twin();
      if (pill_on) live->apply(false);
    });
  }
}

}  // namespace

// Hands out a counted copy made under the lock, so the caller's pill stays alive even if
// `set_pill` replaces it right after.
std::shared_ptr<hud::native_pill::NativePill> HudNative::pill() const {
  std::lock_guard lock(pill_mu_);
  return pill_;
}

void HudNative::set_pill(std::shared_ptr<hud::native_pill::NativePill> pill) {
  std::lock_guard lock(pill_mu_);
  pill_ = std::move(pill);
}

void start_native_pill(const shell::AppHandle& app, HudNative& native, const std::shared_ptr<hud::HudWindow>& window,
                       platform::Platform& platform, PillReads reads, bool developer) {
  const bool pill_on = native.switches.pill.on;
  // A second call returns here, because the first one stored its pill; that keeps a second driver
  // thread from starting. A developer build goes on with the switch off, since the twin needs the
  // pill object too.
  if (native.pill() || !window || !platform.pill_views || (!pill_on && !developer)) return;
  // Copied out first because `reads` is moved into `inputs_of` below, before the `span` member is
  // initialised.
  auto span = reads.span;
  auto pill = std::make_shared<hud::native_pill::NativePill>(hud::native_pill::Parts{
      .app = shell::WeakAppHandle(app),
      .window = window.get(),
      .panel = platform.hud_panel.get(),
      .views = platform.pill_views.get(),
      .surface_views = platform.surface_views.get(),
      .measure = platform.text_measure.get(),
      .inputs = inputs_of(window, platform.hud_panel.get(), std::move(reads)),
      .now_ms = steady_ms,
      .span = std::move(span),
      .stage_on = native.switches.stage.on,
      .banners_on = native.switches.banners.on,
      .known_bad = native.switches.known_bad,
      .published = native.published.get(),
  });
  native.set_pill(pill);
  std::weak_ptr<hud::native_pill::NativePill> weak = pill;
  if (pill_on && native.switches.banners.on && window->shadow()) {
    window->shadow()->set_observer([weak] {
      if (auto live = weak.lock()) live->refresh_surface();
    });
  }
  if (native.switches.stage.on) {
    // The window stores this callback, so it captures the window weakly; a strong pointer would
    // make the window own itself. The switches are copied and `published` is shared, so neither
    // depends on `HudNative` staying alive.
    window->set_native_size_report(
        [weak, hud = std::weak_ptr(window), switches = native.switches, published = native.published,
         measure = platform.text_measure.get()](const std::string& kind, hud::HudSize page) {
          auto live = weak.lock();
          auto w = hud.lock();
          SizeReportParts parts{.switches = &switches, .published = published.get(), .measure = measure};
          if (w && w->shadow()) parts.scene = w->shadow()->scene();
          if (live && live->stage()) parts.stage_frames = live->stage()->window_frames();
          return native_size_report(parts, kind, page);
        });
  }
  if (pill_on) {
    // Answers false when the pill is gone, which tells the window that the pill did not place this
    // mode.
    window->set_native_placement([weak](const std::string& mode) {
      auto live = weak.lock();
      return live && live->place_for_mode(mode);
    });
    window->set_native_record_expansion([weak] {
      auto live = weak.lock();
      if (!live) return;
      // With the stage on, the stage does the expansion; otherwise the pill is applied with its
      // record flag forced.
      if (live->stage_on()) {
        live->expand_record_on_stage();
      } else {
        live->apply(true);
      }
    });
  }
  const char* twin = std::getenv(tray::menu::kParityTwinVariable.data());
  // An unset variable is passed as no value, which keeps it distinct from one set to empty text.
  if (developer && tray::menu::parity_twin_on(twin ? std::optional<std::string_view>(twin) : std::nullopt)) {
    pill->set_twin_enabled(true);
  }
  auto driver = util::spawn_named("hud-twin-driver", [app = shell::WeakAppHandle(app), weak, pill_on] {
    drive(app, weak, pill_on);
  });
  if (!driver) util::fatal("failed to spawn thread");
  // Nobody joins this thread: `drive` returns by itself at the first round that finds the
  // application or the pill gone.
  driver->detach();
}

// Logging and answering are independent: with the stage on, the comparison is logged whenever the
// scene has content for `kind`, even if the answer is none. The differences are native minus page,
// so native 320x64 against page 300x60 logs dw +20.0, dh +4.0.
std::optional<uint64_t> native_size_report(const SizeReportParts& parts, const std::string& kind, hud::HudSize page) {
  if (!parts.switches || !parts.switches->stage.on) return std::nullopt;
  if (parts.scene && parts.measure) {
    if (auto content = hud::surfaces::content_for(*parts.scene, kind)) {
      const auto laid = hud::surfaces::layout(*content, *parts.measure);
      const std::string overflow =
          laid.overflow ? fmt::format(", OVERFLOW: needs {:.0f} pt past the {:.0f} pt ceiling", laid.overflow->needed,
                                      laid.overflow->maximum)
                        : std::string();
      util::log::info(kTarget, "hud_text: {} native {:.0f}x{:.0f} vs webview {:.0f}x{:.0f} (dw {:+.1f}, dh {:+.1f}){}",
                      kind, laid.size.width, laid.size.height, page.width, page.height,
                      laid.size.width - page.width, laid.size.height - page.height, overflow);
    }
  }
  // All three conditions are needed. With nothing published, for example, the answer is none even
  // though both switches are on.
  const bool kept = parts.switches->banners.on && parts.published && parts.published->get().has_value() &&
                    parts.switches->known_bad != hud::switches::KnownBad::MeasuredResize;
  if (!kept) return std::nullopt;
  return parts.stage_frames;
}

void set_parity_twin(const shell::AppHandle& app, bool on) {
  (void)app.run_on_main_thread([weak = shell::WeakAppHandle(app), on] {
    // The state is looked up on the main thread when the step runs, so a click before the pill
    // exists changes nothing.
    auto live = weak.lock();
    auto native = live ? live->try_state<HudNative>() : nullptr;
    auto pill = native ? native->pill() : nullptr;
    if (pill) pill->set_twin_enabled(on);
  });
}

namespace {

std::shared_ptr<hud::native_pill::NativePill> started_pill(const shell::AppHandle& app) {
  auto native = app.try_state<HudNative>();
  return native ? native->pill() : nullptr;
}

}  // namespace

// Callable from any thread: on the main thread the pill is applied before this returns, elsewhere
// the step is queued and the caller does not wait. Before the pill is started the weak pointer is
// empty and the call ends quietly.
void apply_native_pill(const shell::AppHandle& app, bool force_record) {
  auto native = app.try_state<HudNative>();
  if (!native || !native->switches.pill.on) return;
  std::weak_ptr<hud::native_pill::NativePill> weak = native->pill();
  if (weak.expired()) return;
  auto step = [weak, force_record] {
    if (auto live = weak.lock()) live->apply(force_record);
  };
  if (app.is_main_thread()) return step();
  if (!app.run_on_main_thread(std::move(step))) {
    util::log::warn(kTarget, "hud: native pill apply dispatch failed: {}", "the main loop has ended");
  }
}

core::events::StateHooks pill_state_hooks(const shell::AppHandle& app) {
  core::events::StateHooks hooks;
  // This hook receives no application handle, so it keeps a weak one; the other two are handed a
  // live handle at each call.
  hooks.twin_enabled = [weak = shell::WeakAppHandle(app)] {
    auto live = weak.lock();
    auto pill = live ? started_pill(*live) : nullptr;
    return pill && pill->twin_enabled();
  };
  hooks.update_twin = [](shell::AppHandle live, core::state::StateChangedPayload) {
    if (auto pill = started_pill(live)) pill->sync_twin();
  };
  hooks.apply_native_pill = [](shell::AppHandle live) { apply_native_pill(live, false); };
  return hooks;
}

std::shared_ptr<HudNative> evaluate_switches(const shell::AppHandle& app) {
  // A repeated call gets the first result back, so the decision and its log lines happen once and
  // all callers share one object.
  if (auto existing = app.try_state<HudNative>()) return existing;
  auto native = std::make_shared<HudNative>();
  native->switches = hud::switches::decide(inputs_from_settings());
  hud::switches::log_switches(native->switches);
  app.manage(native);
  return native;
}

std::expected<void, std::string> install_click_tap(const shell::AppHandle& app, HudNative& native,
                                                   hud::HudWindow& window, platform::HudMouse& mouse,
                                                   void* native_window, hotkey::tap_guard::TapSlot* slot) {
  hud::click_tap::GuardSlot guard;
  // The guard points into the caller's slot, so the slot must outlive the tap. Without a slot the
  // guard keeps its default value.
  if (slot != nullptr) guard = {&slot->generation, &slot->os_disabled};
  auto tap = std::make_shared<hud::click_tap::ClickTap>(guard);
  hud::click_tap::WorkerParts parts{
      .emit =
          [weak = shell::WeakAppHandle(app)](const util::Json& payload) {
            if (auto live = weak.lock()) live->emit(kClickEvent, payload);
          },
      .native_surfaces = native.switches.stage.on && native.switches.banners.on,
      .published = native.published.get(),
  };
  // The worker is installed before the mouse is attached, so a failure here returns with no press
  // routed to the tap.
  if (auto installed = tap->install(std::move(parts)); !installed) {
    util::log::error(kTarget, "hud: install_hud_click_tap failed: {}", installed.error());
    return installed;
  }
  std::weak_ptr<hud::click_tap::ClickTap> weak = tap;
  const bool attached = mouse.attach(native_window, [weak](const platform::MouseEvent& event) {
    auto live = weak.lock();
    // Once the tap is gone, presses pass through instead of being swallowed.
    return live ? live->on_event(event) : platform::MouseVerdict::Pass;
  });
  if (!attached) util::log::error(kTarget, "{}", hud::click_tap::kCreateFailed);
  window.attach_click_tap(tap);
  native.tap = std::move(tap);
  return {};
}

}  // namespace brindor::app::hud_native
