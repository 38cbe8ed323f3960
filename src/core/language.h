#pragma once
// Which languages the recogniser accepts and how a saved or configured
// language is normalised and bucketed.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brindor::core::language {

inline constexpr std::string_view kDetect = "detect";
inline constexpr std::string_view kUnavailable = "That language is not available.";

std::span<const std::string_view> supported();

// "detect" or one supported code; an unsupported value is logged once per process.
std::string normalize(std::string_view text);
// "detect", one supported code as given, or "other"; never normalises.
std::string telemetry_bucket(std::string_view text);

// The saved language, normalised ("detect" when none is saved).
std::string get_language_setting();
// Stores the value when it is already in normal form.
std::expected<void, std::string> set_language_setting(std::string_view value);

}  // namespace brindor::core::language
