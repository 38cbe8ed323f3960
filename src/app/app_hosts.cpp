/*
 * Carries requests from the hotkey worker and the dictionary reload task to the take, the recorder
 * state and the sidecar supervisor. Hotkey requests pass straight on to the dictation functions,
 * while a reload has two steps: wait_until_recorder_idle blocks until the recorder reports idle,
 * and restart_inference calls the stored function. The second step checks nothing itself, so the
 * order is the caller's to keep.
 */
#include "app/app_hosts.h"

#include <chrono>
#include <filesystem>

#include "core/events.h"
#include "core/paths.h"
#include "dictation/cancel.h"
#include "dictation/take.h"

namespace brindor::app {

void AppSupervisorHost::inference_status_shown(std::string_view, const std::optional<std::string>&) {}

void AppSupervisorHost::spawn_onboarding_reconcile(uint8_t) {}

void AppSupervisorHost::remove_snippet_near_misses() {}

AppHotkeyHost::AppHotkeyHost(shell::AppHandle app, std::shared_ptr<dictation::TakeContext> takes,
                             std::shared_ptr<state::AppState> recorder,
                             std::function<void(std::optional<uint64_t>)> paste_chord)
    : app_(std::move(app)),
      takes_(std::move(takes)),
      recorder_(std::move(recorder)),
      paste_chord_(std::move(paste_chord)) {}

void AppHotkeyHost::toggle(const std::optional<hotkey::sm::TapTimings>& timings) {
  dictation::PressStamp press;
  if (timings) press = timings->seq;
  dictation::on_main_hotkey_from(app_, *takes_, dictation::EndedBy::Hotkey, press);
}

void AppHotkeyHost::cancel() { dictation::cancel_listening(app_, *takes_, dictation::CancelCause::Esc); }

void AppHotkeyHost::paste(std::optional<uint64_t> sequence) {
  if (paste_chord_) paste_chord_(sequence);
}

bool AppHotkeyHost::recorder_idle() { return recorder_->is_idle(); }

// The lambda owns a share of the supervisor, which therefore lives at least as long as the stored
// restart function.
AppDictionaryReloadHost::AppDictionaryReloadHost(shell::AppHandle app, std::shared_ptr<state::AppState> recorder,
                                                 std::shared_ptr<inference::Supervisor> supervisor)
    : AppDictionaryReloadHost(std::move(app), std::move(recorder),
                              [supervisor = std::move(supervisor)] { return supervisor->restart_inference_now(); }) {}

AppDictionaryReloadHost::AppDictionaryReloadHost(shell::AppHandle app, std::shared_ptr<state::AppState> recorder,
                                                 Restart restart)
    : recorder_(std::move(recorder)), restart_(std::move(restart)) {
  // The listener holds the gate weakly, so an event arriving after this host is destroyed finds no
  // gate and does nothing. gate_ comes from its member initialiser, so it exists before this body
  // runs.
  app.listen(std::string(events::kStateChanged), [gate = std::weak_ptr<Gate>(gate_)](const shell::Event&) {
    if (auto held = gate.lock()) {
      std::lock_guard lock(held->mu);
      held->changed.notify_all();
    }
  });
}

void AppDictionaryReloadHost::wait_until_recorder_idle() {
  // Holding mu from the idle check into the wait keeps a notification from slipping between them,
  // as the listener needs the same lock.
  std::unique_lock lock(gate_->mu);
  // The timeout only guards against a state change that emitted no event.
  while (!recorder_->is_idle()) gate_->changed.wait_for(lock, std::chrono::seconds(1));
}

std::expected<void, std::string> AppDictionaryReloadHost::restart_inference() {
  return restart_();
}

}  // namespace brindor::app
