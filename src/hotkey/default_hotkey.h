#pragma once
// The default recording hotkey of this machine: a Fn tap on a laptop of the
// "MacBook" family whose keyboard tap hears the Fn key, an Option double tap
// everywhere else (X11 sends no key for Fn, so there it is always the double
// tap). Worked out once per process from the hardware model.
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard_tap.h"
#include "platform/system_facts.h"

namespace brindor::hotkey {

inline constexpr std::string_view kFnTap = "FnTap";
inline constexpr std::string_view kOptionDouble = "OptionDouble";

// "FnTap", "OptionDouble", or nothing when the identifier alone does not tell.
std::optional<std::string_view> default_hotkey_from_identifier(std::string_view model);

// The default worked out now, from the facts and what the tap can hear.
std::string machine_default_hotkey(const platform::SystemFacts& facts, const platform::KeyboardTap& keys);

// The kept answer; the first call works it out.
const std::string& detected_default_hotkey(const platform::SystemFacts& facts, const platform::KeyboardTap& keys);

// `hotkey` as it can fire here: a Fn tap where the tap never hears Fn (an
// older build's default kept in the settings) works as the Option double tap.
std::string_view hotkey_the_tap_hears(std::string_view hotkey, const platform::KeyboardTap& keys);

// Whether a saved Fn tap put aside is said in the log (once, at launch).
enum class FnTapNotice { Quiet, Said };

// The recording hotkey in force: MERLOW_HOTKEY trimmed when not blank, else
// the saved hotkey trimmed when not blank (through hotkey_the_tap_hears; the
// file is left as it is), else the detected default.
std::string configured_hotkey_string(const platform::SystemFacts& facts, const platform::KeyboardTap& keys,
                                     FnTapNotice notice = FnTapNotice::Quiet);

}  // namespace brindor::hotkey
