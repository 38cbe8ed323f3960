/*
 * Carries one settings save from the key check through the write to the live parts that mirror the
 * file. The order matters: a rejected key returns before anything is written, and every later step
 * works from the outcome of the write, not from the arguments. The hotkey lock covers only the
 * write and the registrations, so neither the network check nor the sidecar restart holds it. An
 * error from the final restart therefore does not mean the settings were not saved.
 */
#include "app/settings/settings_save.h"

#include "app/tray/tray_rows.h"

#include <mutex>

#include "app/startup/wiring.h"
#include "audio/audio_controller.h"
#include "core/build_gate.h"
#include "core/paths.h"
#include "hotkey/hotkey_settings.h"
#include "history/vocab_hooks.h"
#include "inference/supervisor.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::app::settings::settings_save {

namespace {

constexpr std::string_view kTarget = "brindor::app::settings_save";
constexpr std::string_view kHudWindow = "hud";

// Step 1: a key to store is checked before anything is written.
std::expected<void, std::string> check_key(const std::optional<std::string>& key, const settings::cloud_key::Provider& provider) {
  // An absent or whitespace-only key needs no check, so saving other fields works without a
  // developer build or a network.
  if (!key || util::is_blank(*key)) return {};
  // The build gate comes first, so a refused build sends no request.
  if (auto dev = core::build_gate::require_dev_build(kCloudFeature); !dev) return dev;
  return settings::cloud_key::validate_cohere_key(util::trim(*key), provider);
}

// The one update, and the changed bindings made live, under the hotkey
// transaction so no other hotkey change slips between them.
std::expected<core::secrets::SaveSecretsOutcome, std::string> save_and_apply(const core::secrets::SaveSecretsArgs& args,
                                                                       const Parts& parts) {
  std::lock_guard txn(hotkey::HOTKEY_TXN);
  auto saved = core::secrets::save_secrets(args, parts.rules);
  if (!saved) return std::unexpected(saved.error().message);
  // The file is already written here; without registrations there is just nothing live to update.
  if (!parts.hotkeys) return std::move(*saved);
  auto& hotkeys = *parts.hotkeys;
  if (saved->recording_hotkey && hotkeys.recording) {
    if (auto binding = hotkey::parse_hotkey(*saved->recording_hotkey)) {
      hotkey::apply_main_hotkey(*hotkeys.recording, *binding, *saved->recording_hotkey);
    }
  }
  if (saved->paste_hotkey && hotkeys.paste) {
    if (auto binding = hotkey::parse_hotkey(*saved->paste_hotkey)) {
      hotkey::apply_paste_hotkey(*hotkeys.paste, *binding, *saved->paste_hotkey);
    }
  }
  return std::move(*saved);
}

void announce_hotkeys(const core::secrets::SaveSecretsOutcome& saved, const Parts& parts) {
  if (saved.paste_hotkey) (void)parts.app.emit_to(kHudWindow, kPasteHotkeyChanged, util::Json(*saved.paste_hotkey));
  if (!saved.recording_hotkey && !saved.paste_hotkey) return;
  if (auto rows = parts.app.try_state<tray::Rows>()) tray::refresh_hotkey_labels(parts.app, std::move(rows));
}

// Without a stored key no restart follows the save, so History's own restart
// runs; with one, the save's restart below hands the sidecar the switch.
void scrub_history(const Parts& parts, bool key_stored) {
  auto scrub = parts.scrub;
  // Clears whatever restart the caller put in its scrub, so that one runs only if the next branch
  // sets it.
  scrub.restart_sidecar = nullptr;
  if (!key_stored && parts.supervisor) {
    // The callback holds its own shared pointer, which keeps the supervisor alive for as long as
    // the callback exists.
    scrub.restart_sidecar = [supervisor = parts.supervisor] { supervisor->history_off_restart_sidecar(); };
  }
  history::bodies::scrub_after_history_off(scrub);
}

void point_microphone(const std::string& device, const Parts& parts) {
  if (parts.audio) parts.audio->set_preferred_device(device);
  if (parts.refresh_tray_mic_menu) parts.refresh_tray_mic_menu();
}

// The snippet near-miss file goes whatever the restart's result: History is
// off either way.
std::expected<void, std::string> restart(const Parts& parts, bool history_turned_off) {
  if (!parts.supervisor) return std::unexpected(std::string(kNoSupervisor));
  inference::Supervisor::AfterRestart after;
  if (history_turned_off) {
    // The path is worked out now and captured by value, because the follow-up can run after this
    // call's locals are gone.
    after = [near_misses = core::paths::app_data_dir() / history::vocab_hooks::kNearMissFile](
                const inference::Supervisor::RestartResult&) {
      history::bodies::remove_history_text_files({near_misses});
    };
  }
  return parts.supervisor->restart_for_settings_save(std::move(after));
}

}  // namespace

std::expected<void, std::string> save_secrets(const core::secrets::SaveSecretsArgs& args, const Parts& parts) {
  if (auto checked = check_key(args.api_key, parts.provider); !checked) return checked;
  auto saved = save_and_apply(args, parts);
  if (!saved) return std::unexpected(saved.error());
  announce_hotkeys(*saved, parts);
  // Judged from the stored settings: a save that changes only the microphone still restarts the
  // sidecar when a key was saved earlier.
  const bool key_stored = !util::is_blank(saved->saved.cohere.api_key);
  // The scrub runs before the restart below, which is why it must know whether that restart is
  // coming.
  if (saved->history_turned_off) scrub_history(parts, key_stored);
  point_microphone(saved->saved.audio.input_device, parts);
  // Returning here means a missing supervisor is an error only when a key is stored.
  if (!key_stored) return {};
  return restart(parts, saved->history_turned_off);
}

}  // namespace brindor::app::settings::settings_save
