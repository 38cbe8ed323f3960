#pragma once
// The HUD's hosts: what the HUD window asks of the application (the
// recorder's phase and session, the published degraded state, the take's
// trace), and what the take asks of the HUD (AppHudHost).
#include <functional>
#include <memory>
#include <mutex>

#include "app/settings/ui_prefs.h"
#include "dictation/take_host.h"
#include "hud/twin_waiting.h"
#include "hud/window.h"

namespace brindor::core::state {
class AppState;
}
namespace brindor::util {
class Runtime;
}
namespace brindor::app::degraded {
class DegradedState;
}

namespace brindor::app::hosts {

class AppHudWindowHost final : public hud::WindowHost {
 public:
  // `sweep` starts a sweep of the recovery stores without waiting for it; none sweeps nothing.
  AppHudWindowHost(std::shared_ptr<core::state::AppState> state, std::shared_ptr<degraded::DegradedState> degraded,
                   std::shared_ptr<dictation::TraceHost> trace, std::function<void()> sweep = nullptr)
      : state_(std::move(state)), degraded_(std::move(degraded)), trace_(std::move(trace)), sweep_(std::move(sweep)) {}
  hud::controller::HudPhase phase() override;
  bool degraded_shown() override;
  std::optional<std::string> running_session() override;
  void span(std::string_view name) override;
  // The undo holds end; with recent audio off the takes they kept go in a sweep.
  void undo_toast_closed() override;

 private:
  std::shared_ptr<core::state::AppState> state_;
  std::shared_ptr<degraded::DegradedState> degraded_;
  std::shared_ptr<dictation::TraceHost> trace_;
  std::function<void()> sweep_;
};

// A sweep of the recovery stores on the runtime's blocking pool, while the application lives.
std::function<void()> sweep_in_background(const shell::AppHandle& app, std::shared_ptr<util::Runtime> runtime);

// The take's HUD: the window's record reports, keep-warm answers and focus
// hand-back, and the native pill's level and waiting mark.
class AppHudHost final : public dictation::HudHost {
 public:
  // `native_pill_on` answers whether the pill is drawn natively; none, or a
  // false answer, leaves the take's pill to the web HUD.
  explicit AppHudHost(std::shared_ptr<hud::HudWindow> window, std::function<bool()> native_pill_on = nullptr)
      : window_(std::move(window)), native_pill_on_(std::move(native_pill_on)) {}
  void return_focus(const shell::AppHandle& app) override { window_->return_hud_focus(app); }
  std::optional<std::chrono::milliseconds> last_pong_age() override { return window_->last_pong_age(); }
  uint64_t record_generation() override { return window_->record_generation(); }
  bool prompt_showing() override { return window_->prompt_showing(); }
  void prepare_record(const shell::AppHandle& app) override { window_->prepare_record(app); }
  void hide_record_standin(const shell::AppHandle& app) override { window_->hide_record_standin(app); }
  void set_pill_level(float level) override { hud::twin_waiting::store_level(level); }
  // The level at rest and no waiting glyph: a take stopped while waiting leaves nothing to the next.
  void reset_pill() override {
    hud::twin_waiting::store_level(0);
    hud::twin_waiting::TWIN_WAITING.store(hud::twin_waiting::kWaitingNone);
  }
  bool web_pill() override { return !native_pill_on_ || !native_pill_on_(); }
  bool toast_showing() override { return window_->toast_showing(); }
  void banner_cleared_by_status() override { window_->banner_cleared_by_status(); }

 private:
  std::shared_ptr<hud::HudWindow> window_;
  std::function<bool()> native_pill_on_;
};

// What decides whether an inference status brings the HUD forward.
struct ForwardFacts {
  bool recorder_idle = false;
  bool setup_visible = false;
  // None when the settings could not be read: then only the two above count.
  std::optional<bool> setup_done;
};
// "starting", "running" and "down" bring the idle HUD forward once setup is
// done and its window is not in front of the user.
bool hud_comes_forward(std::string_view status, const ForwardFacts& facts);

// The supervisor host's HUD step: the facts read now, then show_hud when they allow it.
std::function<void(std::string_view)> hud_forward(const shell::AppHandle& app, std::shared_ptr<core::state::AppState> state,
                                                  std::shared_ptr<hud::HudWindow> window);

// An anchor change reaches the HUD window that start-up made, once it exists.
class AppHudPlacement final : public settings::ui_prefs::HudPlacement {
 public:
  void set_anchor(const std::string& anchor) override;
  std::optional<std::string> current_mode() override;
  std::expected<void, std::string> position_hud(const shell::AppHandle& app, const std::string& mode) override;
  // The wiring hands the window over when it builds it.
  void attach(std::shared_ptr<hud::HudWindow> window);

 private:
  std::shared_ptr<hud::HudWindow> window() const;
  mutable std::mutex mu_;
  std::shared_ptr<hud::HudWindow> window_;
};

}  // namespace brindor::app::hosts
