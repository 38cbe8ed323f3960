#pragma once
// The default recording hotkey of this machine: a Fn tap on a laptop of the
// "MacBook" family, an Option double tap everywhere else. Worked out once per
// process from the hardware model.
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_facts.h"

namespace brindor::hotkey {

inline constexpr std::string_view kFnTap = "FnTap";
inline constexpr std::string_view kOptionDouble = "OptionDouble";

// "FnTap", "OptionDouble", or nothing when the identifier alone does not tell.
std::optional<std::string_view> default_hotkey_from_identifier(std::string_view model);

// The kept answer; the first call reads the facts.
const std::string& detected_default_hotkey(const platform::SystemFacts& facts);

// The recording hotkey in force: MERLOW_HOTKEY trimmed when not blank, else
// the saved hotkey trimmed when not blank, else the detected default.
std::string configured_hotkey_string(const platform::SystemFacts& facts);

}  // namespace brindor::hotkey
