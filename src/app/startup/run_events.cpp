/*
 * Carries out a quit, whether it arrives as a shell event or as a signal. on_run_event passes the
 * exit event to on_exit, which runs the cleanup steps in order; the signal callback closes the
 * sidecar and then asks the app to exit. One quit can reach arm_exit_fallback several times, and
 * the delay counts from the first call.
 */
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
#include "util/thread.h"

namespace brindor::app::startup {

namespace {
constexpr std::string_view kTarget = "brindor::app::run_events";
constexpr std::string_view kQuitTarget = "brindor::quit_signals";
constexpr std::string_view kHandOverThread = "clipboard-hand-over";

// The clipboard hand-over, started beside the sidecar's stop so that the two
// waits overlap instead of adding up past the watchdog's delay.
util::JoinHandle start_hand_over(const std::shared_ptr<ExitHost>& host, shell::AppHandle app) {
  auto hand_over = [host, app] { host->hand_over_clipboard(app, kClipboardHandOverWait); };
  if (auto thread = util::spawn_named(std::string(kHandOverThread), hand_over)) return std::move(*thread);
  // Without a thread the hand-over runs here, before the sidecar's stop, so the two waits add up
  // in this case. The empty handle returned leaves on_exit nothing to join.
  hand_over();
  return {};
}

}  // namespace

std::string_view quit_start_text(QuitStart start) {
  switch (start) {
    case QuitStart::Signal: return "a quit signal";
    case QuitStart::TrayQuit: return "the tray's Quit";
    case QuitStart::ExitRequest: return "an exit request";
    case QuitStart::ExitEvent: return "the exit event";
  }
  return "a quit signal";
}

void arm_exit_fallback(std::chrono::seconds delay, QuitStart start) {
  static std::atomic<bool> armed{false};
  // The exchange lets exactly one caller through, even when a signal and a shell event race. After
  // an exit request has armed it, the call from on_exit returns here, so the log names the
  // request.
  if (armed.exchange(true)) return;
  try {
    // Detached because nobody waits for it: a quit that finishes in time ends the process while
    // this thread still sleeps. _exit skips static destructors and atexit handlers, which could
    // themselves hang.
    std::thread([delay, start] {
      std::this_thread::sleep_for(delay);
      util::log::error(kQuitTarget, "quit: the app had not exited {}s after {}; exiting the process directly",
                       delay.count(), quit_start_text(start));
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
    arm_exit_fallback(kExitWatchdogDelay, tray_quit_->load() ? QuitStart::TrayQuit : QuitStart::ExitRequest);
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
  arm_exit_fallback(kExitWatchdogDelay, QuitStart::ExitEvent);
  host_->mark_quitting();
  stop_reopen(app);
  host_->finish_meeting_for_quit();
  host_->log_hud_shadow_summary();
  if (size_t settled = host_->complete_held_deletes(app); settled > 0) {
    util::log::info(kTarget, "held history deletes completed: {}", settled);
  }
  host_->flush_hotkey_shadow(kShadowFlushWait);
  auto hand_over = start_hand_over(host_, app);

  auto ctx = app.state<AppContext>();  // fatal when it was never managed
  if (auto last = ctx->state->last_session()) {
    if (auto failure = ctx->state->take_pending_guard_failure(last->session_id)) {
      host_->record_guard_failure(std::string(core::state::cause_word(failure->cause)), failure->engine);
    }
  }
  util::log::info(kTarget, "inference: app exiting — shutting down sidecar");
  ctx->sidecar->close();
  // The clean exit is noted last, after the sidecar's close and the hand-over have both returned.
  // If either hangs, the watchdog ends the process without that note.
  if (hand_over.joinable()) hand_over.join();
  host_->note_clean_exit();
}

void RunEvents::spawn_quit_on_signal(shell::AppHandle app) {
  // The callback runs on the listener's thread and holds the host by shared pointer, so it does
  // not depend on this object still existing.
  auto host = host_;
  app::startup::quit_signals::start_listener([app, host](int signal) {
    util::log::info(kQuitTarget, "quit: signal {} received; ending the sidecar and exiting", signal);
    host->mark_quitting();
    // try_state tolerates a context that is not managed, where the lookup in on_exit would be
    // fatal.
    if (auto ctx = app.try_state<AppContext>()) ctx->sidecar->close();
    arm_exit_fallback(kExitWatchdogDelay, QuitStart::Signal);
    app.exit(0);
  });
}

}  // namespace brindor::app::startup
