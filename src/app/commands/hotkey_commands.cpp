/*
 * Reads and changes the recording and paste hotkeys and keeps the saved setting, the running
 * hotkeys and the tray labels in step. A setter trims the text, saves it under HOTKEY_TXN, applies
 * it to the live parts if there are any, and refreshes the tray once the lock is released. None of
 * the rows uses the shared context; live parts come from the app's state and may be absent.
 */
#include "app/commands/hotkey_commands.h"

#include <mutex>

#include "app/tray/tray_rows.h"
#include "app/startup/wiring.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "hotkey/default_hotkey.h"
#include "hotkey/hotkey_settings.h"
#include "util/text.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "microphone_recogniser_hotkeys";
constexpr std::string_view kGlobeTopic = "dictation_clipboard_hud";
constexpr std::string_view kEmpty = "hotkey cannot be empty";
constexpr std::string_view kPasteChanged = "paste_hotkey_changed";
constexpr std::string_view kHudWindow = "hud";
constexpr std::string_view kNoWindow = "no window labelled \"{}\"";

std::shared_ptr<app::startup::HotkeyParts> parts_of(const Call& c) { return c.app.try_state<app::startup::HotkeyParts>(); }

void refresh_tray_labels(const Call& c) {
  if (auto rows = c.app.try_state<app::tray::Rows>()) app::tray::refresh_hotkey_labels(c.app, std::move(rows));
}

Reply set_recording(Call& c, const platform::Platform& platform) {
  const std::string value(util::trim(c.args.text("value")));
  if (value.empty()) return fail(std::string(kEmpty));
  const auto parts = parts_of(c);
  {
    // Held over both the save and the apply. With two changes at once, a lock around the save
    // alone could leave one hotkey on disk and the other one running.
    std::lock_guard txn(hotkey::HOTKEY_TXN);
    const hotkey::SettingsRules rules(*platform.system_facts, *platform.keyboard_tap);
    auto wrote = core::secrets::set_recording_hotkey(value, rules);
    if (!wrote) return fail(wrote.error().message);
    // A false result is a success with nothing to do: the live hotkey and the tray labels are left
    // as they are.
    if (!*wrote) return ok();
    auto binding = hotkey::parse_hotkey(value);
    // The setting is saved by now, so text that does not parse or a missing part only skips the
    // live change and the command still succeeds.
    if (binding && parts && parts->recording) hotkey::apply_main_hotkey(*parts->recording, *binding, value);
  }
  refresh_tray_labels(c);
  return ok();
}

Reply set_paste(Call& c, const platform::Platform& platform) {
  const std::string value(util::trim(c.args.text("value")));
  // Unlike the recording hotkey, this one may be blank. For "  " the trimmed value "" is what gets
  // saved, while the live hotkey and the HUD event get kDefaultPasteHotkey.
  const std::string effective = value.empty() ? std::string(core::secrets::kDefaultPasteHotkey) : value;
  const auto parts = parts_of(c);
  {
    std::lock_guard txn(hotkey::HOTKEY_TXN);
    const hotkey::SettingsRules rules(*platform.system_facts, *platform.keyboard_tap);
    auto wrote = core::secrets::set_paste_hotkey(value, rules);
    if (!wrote) return fail(wrote.error().message);
    if (!*wrote) return ok();
    auto binding = hotkey::parse_hotkey(effective);
    if (binding && parts && parts->paste) hotkey::apply_paste_hotkey(*parts->paste, *binding, effective);
  }
  (void)c.app.emit_to(kHudWindow, kPasteChanged, util::Json(effective));
  refresh_tray_labels(c);
  return ok();
}

Reply set_record_hold(Call& c) {
  if (c.window_label.empty()) return fail(fmt::format(kNoWindow, c.window_label));
  const bool hold = c.args.boolean("hold");
  // Holds are kept by window label, which is why a call without a label is refused above.
  if (auto parts = parts_of(c)) parts->holds.set(c.window_label, hold);
  return ok();
}

}  // namespace

void add_hotkey_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  table.add({"get_hotkey", Mode::Sync, {}, false, kTopic,
             [platform](Call&) { return ok(hotkey::configured_hotkey_string(*platform->system_facts, *platform->keyboard_tap)); }});
  table.add({"set_recording_hotkey", Mode::Sync, {{"value", ArgType::Text}}, false, kTopic,
             [platform](Call& c) { return set_recording(c, *platform); }});
  table.add({"set_paste_hotkey", Mode::Sync, {{"value", ArgType::Text}}, false, kTopic,
             [platform](Call& c) { return set_paste(c, *platform); }});
  table.add({"set_hotkey_record_hold", Mode::Sync, {{"hold", ArgType::Boolean}}, false, kTopic, set_record_hold});
  // This desktop has no system-wide Globe key setting.
  table.add({"globe_key_usage", Mode::Async, {}, false, kGlobeTopic, [](Call&) { return ok(util::Json(nullptr)); }});
}

}  // namespace brindor::app::commands
