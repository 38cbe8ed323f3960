#pragma once
// The settings window's save of the fields that need more than a setter: the
// cloud-engine key (checked with the provider first, developer builds only),
// both hotkeys, the microphone and the History switch, written in one locked
// update and then applied: the hotkey registrations, the HUD's paste chord,
// the History-off scrub, the preferred input device, and, when a cloud key
// is stored, the sidecar restart that hands it the new environment.
//
// Blocking (the key check up to 5 s, the restart until the sidecar is
// ready): run it on the runtime's blocking pool. The key is never logged.
//
// Its row is in the recogniser topic. The update runs under hotkey::HOTKEY_TXN; the restart goes through
// Supervisor::restart_for_settings_save, which takes the same deferral as every restart (a deferred one runs
// the save's follow-up after the restart the last download makes).
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/settings/cloud_key.h"
#include "core/secrets_updates.h"
#include "history/command_bodies.h"
#include "shell/app.h"

namespace brindor::audio {
class AudioController;
}
namespace brindor::inference {
class Supervisor;
}

namespace brindor::app::startup {
struct HotkeyParts;
}

namespace brindor::app::settings::settings_save {

inline constexpr std::string_view kCloudFeature = "Cloud transcription";
inline constexpr std::string_view kPasteHotkeyChanged = "paste_hotkey_changed";
inline constexpr std::string_view kNoSupervisor = "the transcription engine is not supervised yet";

// What the save reaches beyond the settings file. An empty part is skipped,
// except the supervisor when a restart is due (answered kNoSupervisor).
struct Parts {
  shell::AppHandle app;
  const core::secrets::HotkeyRules& rules;
  const settings::cloud_key::Provider& provider;
  startup::HotkeyParts* hotkeys = nullptr;  // the registrations a changed binding goes to
  std::shared_ptr<inference::Supervisor> supervisor;
  audio::AudioController* audio = nullptr;
  std::function<void()> refresh_tray_mic_menu;
  // Where History-off scrubs; its restart is the save's own choice.
  history::bodies::HistoryOffScrub scrub;
};

// Null on success, else the text the settings window shows.
std::expected<void, std::string> save_secrets(const core::secrets::SaveSecretsArgs& args, const Parts& parts);

}  // namespace brindor::app::settings::settings_save
