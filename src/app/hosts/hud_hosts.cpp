/*
 * Connects the HUD window with the application's state. AppHudWindowHost answers the window from
 * the recorder, the degraded state and the trace, each of which may be absent. hud_forward and
 * sweep_in_background return callbacks that hold the application weakly and look at it only when
 * they run. AppHudPlacement passes placement requests to a window that may be attached later.
 */
#include "app/hosts/hud_hosts.h"

#include "app/degraded.h"
#include "app/hosts/mirror_host.h"
#include "core/secrets.h"
#include "core/secrets_document.h"
#include "core/state.h"
#include "mirror/recovery_audio.h"
#include "util/runtime.h"

namespace brindor::app::hosts {

// Without a recorder state the HUD is told Idle.
hud::controller::HudPhase AppHudWindowHost::phase() {
  if (!state_) return hud::controller::HudPhase::Idle;
  switch (state_->snapshot().state) {
    case core::state::RecorderState::Listening:
      return hud::controller::HudPhase::Listening;
    case core::state::RecorderState::Transcribing:
      return hud::controller::HudPhase::Transcribing;
    case core::state::RecorderState::Idle:
      break;
  }
  return hud::controller::HudPhase::Idle;
}

bool AppHudWindowHost::degraded_shown() { return degraded_ && degraded_->current().has_value(); }

std::optional<std::string> AppHudWindowHost::running_session() {
  if (!state_) return std::nullopt;
  // State and session id come from one snapshot, so the id belongs to the state just tested.
  auto snapshot = state_->snapshot();
  if (snapshot.state == core::state::RecorderState::Idle) return std::nullopt;
  return snapshot.session_id;
}

void AppHudWindowHost::span(std::string_view name) {
  if (trace_) trace_->span(name);
}

// The holds go first, so that the sweep started afterwards finds the takes free. The setting is
// read on each call, so a change counts from the next toast on.
void AppHudWindowHost::undo_toast_closed() {
  mirror::recovery_audio::release_undo_holds();
  if (core::secrets::load().privacy.keep_recovery_audio) return;
  if (sweep_) sweep_();
}

bool hud_comes_forward(std::string_view status, const ForwardFacts& facts) {
  if (status != "starting" && status != "running" && status != "down") return false;
  if (!facts.recorder_idle || facts.setup_visible) return false;
  // Unreadable settings count as setup done: "running" with an idle recorder, no setup window and
  // an empty setup_done gives true.
  return facts.setup_done.value_or(true);
}

std::function<void(std::string_view)> hud_forward(const shell::AppHandle& app, std::shared_ptr<core::state::AppState> state,
                                                  std::shared_ptr<hud::HudWindow> window) {
  // The callback shares ownership of the state and the window, but not of the application.
  return [weak = shell::WeakAppHandle(app), state = std::move(state), window = std::move(window)](std::string_view status) {
    auto live = weak.lock();
    if (!live || !window) return;
    ForwardFacts facts;
    facts.recorder_idle = !state || state->is_idle();
    if (auto setup = live->window("setup")) facts.setup_visible = setup->is_visible().value_or(false);
    auto loaded = core::secrets::load_with_origin();
    // An unreadable file leaves setup_done empty instead of reporting an unfinished setup, which
    // would hold the HUD back.
    if (loaded.origin.file != core::secrets::LoadOrigin::File::Unreadable) {
      facts.setup_done = core::secrets::is_setup_complete(loaded.doc);
    }
    if (hud_comes_forward(status, facts)) window->show_hud(*live);
  };
}

// The application is looked up inside the queued job, not when it is queued, so a job that starts
// after the application has ended does nothing. The runtime must be set.
std::function<void()> sweep_in_background(const shell::AppHandle& app, std::shared_ptr<util::Runtime> runtime) {
  return [weak = shell::WeakAppHandle(app), runtime = std::move(runtime)] {
    runtime->spawn_blocking([weak] {
      if (auto live = weak.lock()) sweep_recovery_stores(*live);
    });
  };
}

void AppHudPlacement::attach(std::shared_ptr<hud::HudWindow> window) {
  std::lock_guard lock(mu_);
  window_ = std::move(window);
}

// Returns a copy made under the lock, so the window's own calls run without the mutex held.
std::shared_ptr<hud::HudWindow> AppHudPlacement::window() const {
  std::lock_guard lock(mu_);
  return window_;
}

// An anchor set before the window is attached is dropped, not kept for later.
void AppHudPlacement::set_anchor(const std::string& anchor) {
  if (auto w = window()) w->set_anchor(hud::panel::Anchor::from_text(anchor));
}

std::optional<std::string> AppHudPlacement::current_mode() {
  auto w = window();
  return w ? w->current_mode() : std::nullopt;
}

// Having no window yet counts as success, so the caller sees an error only from a real positioning
// attempt.
std::expected<void, std::string> AppHudPlacement::position_hud(const shell::AppHandle& app, const std::string& mode) {
  auto w = window();
  if (!w) return {};
  return w->position_hud(app, mode);
}

}  // namespace brindor::app::hosts
