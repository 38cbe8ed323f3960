/*
 * Puts setup back to its defaults and removes the saved cloud key, in both cases changing the file
 * first and restarting dictation after. In the reset, a failed wipe returns before any live state
 * is touched, while failed steps between the wipe and the setup window are collected so that the
 * rest still run. The hotkey lock is released before the restart and the wait for the main thread,
 * so neither holds up another hotkey change.
 */
#include "app/settings/setup_reset.h"

#include <future>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/settings/login_item.h"
#include "app/tray/tray_rows.h"
#include "app/settings/ui_prefs.h"
#include "app/windows.h"
#include "app/startup/wiring.h"
#include "audio/audio_controller.h"
#include "core/secrets.h"
#include "hotkey/hotkey_settings.h"
#include "inference/supervisor.h"
#include "util/log.h"

namespace brindor::app::settings::setup_reset {

namespace {

using Result = std::expected<void, std::string>;

// The steps of a reset that failed after the wipe, by the name the error gives.
class Failures {
 public:
  void add(std::string_view step, const std::string& error) { steps_.push_back(fmt::format("{} ({})", step, error)); }
  // Two failed steps read as "setup was reset, but these steps failed: paste chord (...);
  // dictation restart (...)", with each step's own error in the brackets.
  Result answer() const {
    if (steps_.empty()) return {};
    return std::unexpected(fmt::format("setup was reset, but these steps failed: {}", fmt::join(steps_, "; ")));
  }

 private:
  std::vector<std::string> steps_;
};

// Called with HOTKEY_TXN held. The two bindings are handled apart: a recording default that does
// not parse is noted, and the paste chord is still tried.
void default_hotkeys(const Parts& parts, Failures& failures) {
  const std::string recording = parts.rules.detected_default_hotkey();
  auto binding = hotkey::parse_hotkey(recording);
  if (!binding) {
    util::log::warn(kTarget, "reset: default recording hotkey failed to parse: {}", binding.error());
    failures.add("recording hotkey", binding.error());
  } else if (parts.hotkeys && parts.hotkeys->recording) {
    hotkey::apply_main_hotkey(*parts.hotkeys->recording, *binding, recording);
  }
  const std::string paste(core::secrets::kDefaultPasteHotkey);
  // The chord is validated against the recording default as well, so it depends on the text
  // detected above.
  auto chord = hotkey::parse_paste_hotkey(paste, recording);
  if (!chord) {
    util::log::warn(kTarget, "reset: default paste chord failed validation: {}", chord.error());
    failures.add("paste chord", chord.error());
    // Leaving here also skips the HUD event, so the HUD is not told of a chord that was not
    // applied.
    return;
  }
  if (parts.hotkeys && parts.hotkeys->paste) hotkey::apply_paste_hotkey(*parts.hotkeys->paste, *chord, paste);
  (void)parts.app.emit_to(kHudWindow, kPasteHotkeyChanged, util::Json(paste));
}

// Steps 1 to 8: the wipe and the hotkeys under the hotkey transaction.
Result wipe_under_txn(const Parts& parts, Failures& failures) {
  std::lock_guard txn(hotkey::HOTKEY_TXN);
  // The only early return under the lock; from the next line on the file holds the defaults, and
  // failures are collected instead.
  if (auto wiped = core::secrets::reset_to_defaults(); !wiped) return std::unexpected(wiped.error().message);
  if (parts.audio) parts.audio->set_preferred_device(std::string());
  if (parts.mic_volume_auto_off) {
    if (auto off = parts.mic_volume_auto_off(); !off) {
      util::log::warn(kTarget, "reset: automatic microphone level not turned off: {}", off.error());
      failures.add("automatic microphone level", off.error());
    }
  }
  if (parts.login_item) {
    // Uses set and not set_launch_at_login, since the failure is logged here under the reset's own
    // target.
    if (auto off = settings::login_item::set(*parts.login_item, false); !off) {
      util::log::warn(kTarget, "reset: launch at login not turned off: {}", off.error());
      failures.add("launch at login", off.error());
    }
  }
  default_hotkeys(parts, failures);
  return {};
}

// Step 12: the window work on the main thread, waited for.
Result show_setup(const shell::AppHandle& app) {
  // A promise can only be moved; sharing it lets the posted task be copied and lets both sides own
  // it.
  auto answer = std::make_shared<std::promise<Result>>();
  auto future = answer->get_future();
  const bool posted = app.run_on_main_thread(
      [app, answer] { answer->set_value(windows::show_setup_after_reset(app)); });
  if (!posted) return std::unexpected(std::string("reset_setup: dispatch to main thread: the main loop is not running"));
  // Drops this side's hold, leaving the task as the last owner. If the loop discards the task
  // unrun, the promise dies with it and get() throws future_error; with this copy alive, get()
  // would wait for ever.
  answer.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("reset_setup: main-thread task was dropped"));
  }
}

}  // namespace

Result reset_setup(const Parts& parts) {
  Failures failures;
  if (auto wiped = wipe_under_txn(parts, failures); !wiped) return wiped;
  if (auto rows = parts.app.try_state<tray::Rows>()) tray::refresh_hotkey_labels(parts.app, std::move(rows));
  util::log::warn(kTarget, "setup reset (full wipe) via Settings");
  if (parts.refresh_tray_mic_menu) parts.refresh_tray_mic_menu();
  // The anchor is read back from the wiped settings, so the HUD moves to the default and not to
  // where the user had it.
  if (parts.hud) settings::ui_prefs::apply_hud_anchor(parts.app, core::secrets::load().ui.hud_anchor, *parts.hud);
  parts.app.emit(settings::ui_prefs::kChangedEvent);
  Result restarted = parts.supervisor ? parts.supervisor->restart_inference_now()
                                      : Result(std::unexpected(std::string(kNoSupervisor)));
  // A failed restart is only noted, so the setup window is still shown.
  if (!restarted) {
    util::log::warn(kTarget, "reset: dictation restart after the wipe failed: {}", restarted.error());
    failures.add("dictation restart", restarted.error());
  }
  if (auto shown = show_setup(parts.app); !shown) return shown;
  return failures.answer();
}

Result clear_api_key(const std::shared_ptr<inference::Supervisor>& supervisor) {
  auto switched = core::secrets::clear_api_key();
  if (!switched) return std::unexpected(switched.error().message);
  util::log::warn(kTarget, "api key cleared via Settings{}",
                  *switched ? "; cloud was selected, switched to on-device" : "");
  // The key is already gone from the file at this point; kNoSupervisor reports only that no
  // restart took place.
  if (!supervisor) return std::unexpected(std::string(kNoSupervisor));
  return supervisor->restart_inference_now();
}

}  // namespace brindor::app::settings::setup_reset
