#include "app/startup/run_events.h"

#include <atomic>
#include <thread>
#include <unistd.h>

#include "app/app_context.h"
#include "inference/inference_process.h"
#include "app/startup/quit_signals.h"
#include "app/startup/single_instance.h"
#include "util/fatal.h"
#include "util/log.h"

namespace brindor::app::startup {

namespace {
constexpr std::string_view kTarget = "brindor::app::run_events";
constexpr std::string_view kQuitTarget = "brindor::quit_signals";
}  // namespace

void arm_exit_fallback(std::chrono::seconds delay) {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  try {
    std::thread([delay] {
      std::this_thread::sleep_for(delay);
      util::log::error(kQuitTarget, "quit: the app had not exited {}s after a quit signal; exiting the process directly",
                       delay.count());
      ::_exit(0);
    }).detach();
  } catch (const std::system_error&) {
    util::fatal("failed to spawn thread");
  }
}

void RunEvents::on_run_event(shell::AppHandle app, const shell::RunEvent& event) {
  if (std::holds_alternative<shell::ExitRequested>(event)) {
    host_->mark_quitting();
    // A quit from the tray or the shell must not hang any more than a signal's.
    arm_exit_fallback(kExitWatchdogDelay);
    return;
  }
  if (std::holds_alternative<shell::Exit>(event)) {
    on_exit(app);
    return;
  }
  if (std::holds_alternative<shell::Reopen>(event)) host_->reopen(app);
}

void RunEvents::on_exit(shell::AppHandle app) {
  // Exit can come without a request first (a loop ended from outside); the
  // steps below must not hang that quit either.
  arm_exit_fallback(kExitWatchdogDelay);
  host_->mark_quitting();
  stop_reopen(app);
  host_->finish_meeting_for_quit();
  host_->log_hud_shadow_summary();
  if (size_t settled = host_->complete_held_deletes(app); settled > 0) {
    util::log::info(kTarget, "held history deletes completed: {}", settled);
  }
  host_->flush_hotkey_shadow(kShadowFlushWait);
  host_->hand_over_clipboard(app, kClipboardHandOverWait);

  auto ctx = app.state<AppContext>();  // fatal when it was never managed
  if (auto last = ctx->state->last_session()) {
    if (auto failure = ctx->state->take_pending_guard_failure(last->session_id)) {
      host_->record_guard_failure(std::string(core::state::cause_word(failure->cause)), failure->engine);
    }
  }
  util::log::info(kTarget, "inference: app exiting — shutting down sidecar");
  ctx->sidecar->close();
  host_->note_clean_exit();
}

void RunEvents::spawn_quit_on_signal(shell::AppHandle app) {
  auto host = host_;
  app::startup::quit_signals::start_listener([app, host](int signal) {
    util::log::info(kQuitTarget, "quit: signal {} received; ending the sidecar and exiting", signal);
    host->mark_quitting();
    if (auto ctx = app.try_state<AppContext>()) ctx->sidecar->close();
    arm_exit_fallback(kExitWatchdogDelay);
    app.exit(0);
  });
}

}  // namespace brindor::app::startup
