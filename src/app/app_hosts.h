#pragma once
// The application's side of the host interfaces that subsystems declare:
// what each needs of the parts of the application around it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/state.h"
#include "dictionary/reload.h"
#include "hotkey/event_tap.h"
#include "inference/supervisor.h"
#include "shell/app.h"

namespace brindor::dictation {
struct TakeContext;
}

namespace brindor::app {

// The sidecar supervisor's follow-ups. The menu-bar menu, the HUD and the
// first-run model reconcile join here as they are built.
class AppSupervisorHost final : public inference::SupervisorHost {
 public:
  void inference_status_shown(std::string_view status, const std::optional<std::string>& message) override;
  void spawn_onboarding_reconcile(uint8_t occasion) override;
  void remove_snippet_near_misses() override;
};

// The dictionary's reload task: the recogniser restart, held while a take is
// listening or transcribing; "state_changed" wakes the wait.
class AppDictionaryReloadHost final : public dictionary::reload::Host {
 public:
  using Restart = std::function<std::expected<void, std::string>()>;
  AppDictionaryReloadHost(shell::AppHandle app, std::shared_ptr<state::AppState> recorder,
                          std::shared_ptr<inference::Supervisor> supervisor);
  // The restart given directly (a test's recording one).
  AppDictionaryReloadHost(shell::AppHandle app, std::shared_ptr<state::AppState> recorder, Restart restart);
  void wait_until_recorder_idle() override;
  std::expected<void, std::string> restart_inference() override;

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
  };
  std::shared_ptr<state::AppState> recorder_;
  Restart restart_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The hotkey worker's requests: a toggle or an Esc reaches the take; the
// paste chord's entry is a seam until the paste commands land.
class AppHotkeyHost final : public hotkey::event_tap::EmitHost {
 public:
  AppHotkeyHost(shell::AppHandle app, std::shared_ptr<dictation::TakeContext> takes,
                std::shared_ptr<state::AppState> recorder, std::function<void(std::optional<uint64_t>)> paste_chord = {});
  void toggle(const std::optional<hotkey::sm::TapTimings>& timings) override;
  void cancel() override;
  void paste(std::optional<uint64_t> sequence) override;
  bool recorder_idle() override;

 private:
  shell::AppHandle app_;
  std::shared_ptr<dictation::TakeContext> takes_;
  std::shared_ptr<state::AppState> recorder_;
  std::function<void(std::optional<uint64_t>)> paste_chord_;
};

}  // namespace brindor::app
