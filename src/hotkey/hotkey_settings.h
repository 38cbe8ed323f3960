#pragma once
// The rules of the two hotkey settings: which texts are valid recording
// hotkeys and paste chords, and when a new text means a different binding.
// Pure functions over the binding grammar; the settings writes that use them
// live in core/secrets_updates.h.
//
// HOTKEY_TXN makes each hotkey change (validate, save, apply) one
// transaction. It is always taken before core::secrets::WRITE_LOCK, never while
// holding it.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets_updates.h"
#include "hotkey/binding.h"
#include "hotkey/shortcuts.h"
#include "platform/keyboard_tap.h"
#include "platform/system_facts.h"

namespace brindor::hotkey {

extern std::mutex HOTKEY_TXN;

// Every hotkey text passes here: trimmed, not empty, no Shift chord that
// types a character, and a valid binding.
std::expected<binding::Binding, std::string> parse_hotkey(std::string_view text);
// A recording hotkey that differs from the paste chord in force (the default
// one when `paste_setting` is blank). A paste setting that does not parse is
// no conflict.
std::expected<binding::Binding, std::string> validate_main_hotkey(std::string_view recording,
                                                                  std::string_view paste_setting);
// A key chord with two modifiers or more, not on Esc, that differs from the
// recording hotkey in force (`recording_setting` already resolved to the
// default when blank).
std::expected<binding::Binding, std::string> parse_paste_hotkey(std::string_view paste,
                                                                std::string_view recording_setting);
// Whether `new_text` means another binding than `current` (or `fallback`
// when `current` is blank); texts that do not parse compare as trimmed text.
bool binding_differs(std::string_view new_text, std::string_view current, std::string_view fallback);

// The menu accelerator of a hotkey text ("Control+Cmd+KeyV" gives
// "Ctrl+Cmd+V"); none for modifier-only hotkeys, which a menu cannot show.
std::optional<std::string> to_accelerator(std::string_view text);

// Make a validated binding live: the registration's wanted binding, its
// reconciliation, and the hot-reload line.
void apply_main_hotkey(shortcuts::RecordingShortcut& recording, const binding::Binding& b, std::string_view text);
void apply_paste_hotkey(shortcuts::PasteShortcut& paste, const binding::Binding& b, std::string_view text);

// The settings layer's view of the rules, with this machine's default.
class SettingsRules final : public core::secrets::HotkeyRules {
 public:
  SettingsRules(const platform::SystemFacts& facts, const platform::KeyboardTap& keys) : facts_(facts), keys_(keys) {}
  bool binding_differs(std::string_view new_text, std::string_view stored,
                       std::string_view default_text) const override;
  std::expected<void, std::string> validate_main_hotkey(std::string_view hotkey,
                                                        std::string_view paste_chord) const override;
  std::expected<void, std::string> parse_paste_hotkey(std::string_view chord,
                                                      std::string_view recording) const override;
  std::string detected_default_hotkey() const override;

 private:
  const platform::SystemFacts& facts_;
  const platform::KeyboardTap& keys_;
};

}  // namespace brindor::hotkey
