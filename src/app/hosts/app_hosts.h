#pragma once
// The application's side of the host interfaces that subsystems declare:
// what each needs of the parts of the application around it.
#include <functional>
#include <memory>
#include <mutex>

#include "app/tray/tray_rows.h"
#include "core/state.h"
#include "dictionary/reload.h"
#include "hotkey/event_tap.h"
#include "inference/supervisor.h"
#include "models/downloads.h"
#include "models/tray_model_menu.h"
#include "shell/app.h"

namespace brindor::dictation {
struct TakeContext;
}

namespace brindor::app::hosts {

// The sidecar supervisor's follow-ups: the menu-bar status row, the model
// menu, and the first-run model reconcile (through the model library's hook).
// The HUD comes forward through the step the wiring attaches once the HUD window exists.
class AppSupervisorHost final : public inference::SupervisorHost {
 public:
  using HudForward = std::function<void(std::string_view status)>;
  AppSupervisorHost(std::shared_ptr<tray::Rows> rows, std::weak_ptr<models::tray_model_menu::TrayModelMenu> models,
                    std::shared_ptr<models::downloads::Library> library = nullptr)
      : rows_(std::move(rows)), models_(std::move(models)), library_(std::move(library)) {}
  void inference_status_shown(std::string_view status, const std::optional<std::string>& message) override;
  void spawn_onboarding_reconcile(uint8_t occasion) override;
  void remove_snippet_near_misses() override;
  void attach_hud_forward(HudForward forward);

 private:
  std::shared_ptr<tray::Rows> rows_;
  std::mutex hud_mu_;
  HudForward hud_forward_;
  std::weak_ptr<models::tray_model_menu::TrayModelMenu> models_;
  std::shared_ptr<models::downloads::Library> library_;
};

// The dictionary's reload task: the recogniser restart, which the supervisor
// holds while a take is listening or transcribing and joins with any other
// restart waiting for the same idle moment.
class AppDictionaryReloadHost final : public dictionary::reload::Host {
 public:
  explicit AppDictionaryReloadHost(std::shared_ptr<inference::Supervisor> supervisor);
  void wait_until_recorder_idle() override;
  std::expected<void, std::string> restart_inference() override;

 private:
  std::shared_ptr<inference::Supervisor> supervisor_;
};

// The hotkey worker's requests: a toggle or an Esc reaches the take; the
// paste chord's entry is a seam until the paste commands land.
class AppHotkeyHost final : public hotkey::event_tap::EmitHost {
 public:
  AppHotkeyHost(shell::AppHandle app, std::shared_ptr<dictation::TakeContext> takes,
                std::shared_ptr<core::state::AppState> recorder, std::function<void(std::optional<uint64_t>)> paste_chord = {});
  void toggle(const std::optional<hotkey::sm::TapTimings>& timings) override;
  void cancel() override;
  void paste(std::optional<uint64_t> sequence) override;
  bool recorder_idle() override;

 private:
  shell::AppHandle app_;
  std::shared_ptr<dictation::TakeContext> takes_;
  std::shared_ptr<core::state::AppState> recorder_;
  std::function<void(std::optional<uint64_t>)> paste_chord_;
};

}  // namespace brindor::app::hosts
