#pragma once
// How the process ends: the run-event handler (exit requested, exit,
// reopen), the quit-signal listener and the exit watchdog.
//
// Every quit path marks the run as quitting first and stops the sidecar
// before the process exits, so no recogniser is left behind. A watchdog
// armed on every quit path ends a process whose exit steps hang.
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "shell/app.h"

namespace brindor::app::startup {

inline constexpr std::chrono::seconds kExitWatchdogDelay{5};
inline constexpr std::chrono::milliseconds kShadowFlushWait{250};
inline constexpr std::chrono::milliseconds kClipboardHandOverWait{1000};

// The neighbours the exit steps call. Each default does nothing, for the
// parts of the system a build does not have.
class ExitHost {
 public:
  virtual ~ExitHost() = default;
  virtual void mark_quitting() {}
  virtual void finish_meeting_for_quit() {}
  virtual void log_hud_shadow_summary() {}
  // Settles the held history deletes; answers how many.
  virtual size_t complete_held_deletes(shell::AppHandle) { return 0; }
  // Asks the hotkey shadow to flush and waits up to `wait` for its answer.
  virtual void flush_hotkey_shadow(std::chrono::milliseconds /*wait*/) {}
  // Hands the clipboard this process serves to the desktop's clipboard
  // manager, waiting up to `wait`, so that the user's text outlives the quit.
  // Runs on a thread of its own, beside the sidecar's stop.
  virtual void hand_over_clipboard(shell::AppHandle, std::chrono::milliseconds /*wait*/) {}
  virtual void record_guard_failure(const std::string& /*code*/, const std::string& /*backend*/) {}
  virtual void note_clean_exit() {}
  virtual void reopen(shell::AppHandle) {}
};

// What started a quit, as the exit watchdog's line says it.
enum class QuitStart { Signal, TrayQuit, ExitRequest, ExitEvent };
// "a quit signal", "the tray's Quit", "an exit request", "the exit event".
std::string_view quit_start_text(QuitStart start);

class RunEvents {
 public:
  explicit RunEvents(std::shared_ptr<ExitHost> host) : host_(std::move(host)) {}

  // The shell's run-event handler, on the main thread.
  void on_run_event(shell::AppHandle app, const shell::RunEvent& event);

  // Starts the listener for the terminate, interrupt and hang-up signals.
  void spawn_quit_on_signal(shell::AppHandle app);

  // The first step of a quit the application starts itself (the menu's Quit).
  void mark_quitting() {
    tray_quit_->store(true);
    host_->mark_quitting();
  }

 private:
  void on_exit(shell::AppHandle app);
  std::shared_ptr<ExitHost> host_;
  std::shared_ptr<std::atomic<bool>> tray_quit_ = std::make_shared<std::atomic<bool>>(false);
};

// Starts a thread that ends the process with status 0 when it is still alive
// after `delay`, saying what started the quit; at most one runs per process
// (the first quit path to arm it names the start).
void arm_exit_fallback(std::chrono::seconds delay, QuitStart start);

}  // namespace brindor::app::startup
