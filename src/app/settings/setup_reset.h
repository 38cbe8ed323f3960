#pragma once
// The settings window's two clean-ups: the full reset of setup (the settings
// wiped to their defaults, the live state that mirrors them brought back,
// dictation restarted and the setup window shown in its reset mode), and the
// removal of the saved cloud key.
//
// Both block (the restart waits for the sidecar, the window work waits for
// the main thread): run them on the runtime's blocking pool.
//
// reset_setup: the wipe and the default hotkeys under HOTKEY_TXN, the login item, the restart, then
// windows::show_setup_after_reset on the main thread, waited for; and clear_api_key. Their rows and
// set_setup_try_it (the HotkeyParts::try_it_showing flag the tap and the chord route read) are in the shell
// topic. The launch calls core::secrets::retire_cloud_option_at_launch before the shipped model's reconcile and the
// sidecar's start.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/secrets_updates.h"
#include "shell/app.h"

namespace brindor::audio {
class AudioController;
}
namespace brindor::inference {
class Supervisor;
}
namespace brindor::platform {
class LoginItem;
}

namespace brindor::app::startup {
struct HotkeyParts;
}

namespace brindor::app::settings::ui_prefs {
class HudPlacement;
}

namespace brindor::app::settings::setup_reset {

inline constexpr std::string_view kTarget = "brindor::app::setup_reset";
inline constexpr std::string_view kPasteHotkeyChanged = "paste_hotkey_changed";
inline constexpr std::string_view kHudWindow = "hud";
inline constexpr std::string_view kNoSupervisor = "the transcription engine is not supervised yet";

// What the reset reaches beyond the settings file. An empty part is skipped,
// and a skipped restart (no supervisor) counts as a failed step.
struct Parts {
  shell::AppHandle app;
  const core::secrets::HotkeyRules& rules;
  startup::HotkeyParts* hotkeys = nullptr;
  std::shared_ptr<inference::Supervisor> supervisor;
  audio::AudioController* audio = nullptr;
  // Automatic microphone level control off; its error text.
  std::function<std::expected<void, std::string>()> mic_volume_auto_off;
  platform::LoginItem* login_item = nullptr;
  std::function<void()> refresh_tray_mic_menu;
  settings::ui_prefs::HudPlacement* hud = nullptr;  // moved to the default anchor at once
};

// Null after a whole reset. Only a failed wipe stops it; a later step that
// failed is logged and named in the error that ends a finished reset, so a
// partial reset never answers success.
std::expected<void, std::string> reset_setup(const Parts& parts);

// The saved cloud key emptied (the cloud engine switched to the on-device
// one), then dictation restarted; the write's or the restart's error.
std::expected<void, std::string> clear_api_key(const std::shared_ptr<inference::Supervisor>& supervisor);

}  // namespace brindor::app::settings::setup_reset
