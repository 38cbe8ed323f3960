/*
 * Reduces language text to "detect" or a code from one fixed table, and reads and stores the saved
 * choice through core::secrets. Reading is lenient and falls back to "detect"; storing is strict
 * and refuses what is not already in normal form.
 */
#include "core/language.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "core/secrets.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::core::language {

namespace {

constexpr std::string_view kTarget = "brindor::language";

constexpr std::array<std::string_view, 30> kSupported = {
    "zh", "en", "yue", "ar", "de", "fr", "es", "pt", "id", "it", "ko", "ru", "th", "vi", "ja",
    "tr", "hi", "ms", "nl", "sv", "da", "fi", "pl", "cs", "fil", "fa", "el", "hu", "mk", "ro",
};

std::atomic<bool> g_warned{false};


bool is_supported(std::string_view code) {
  return std::find(kSupported.begin(), kSupported.end(), code) != kSupported.end();
}

}  // namespace

std::span<const std::string_view> supported() { return kSupported; }

std::string normalize(std::string_view text) {
  const auto trimmed = util::trim(text);
  // Longer text cannot match a code, so it goes straight to the warning without being copied.
  if (trimmed.size() <= 32) {
    std::string lower(trimmed);
    // Only ASCII letters are lowered, whatever the locale: " EN " gives "en".
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower.empty() || lower == kDetect) return std::string(kDetect);
    if (is_supported(lower)) return lower;
  }
  // exchange lets just one thread log, and the message carries the size of the value, not its
  // text.
  if (!g_warned.exchange(true)) {
    util::log::warn(kTarget, "language: a saved value ({} bytes) is not a supported language; detecting", text.size());
  }
  return std::string(kDetect);
}

std::string telemetry_bucket(std::string_view text) {
  // The comparison is exact, so "EN" counts as "other" and arbitrary saved text is not passed
  // through.
  if (text == kDetect || is_supported(text)) return std::string(text);
  return "other";
}

std::string get_language_setting() {
  const auto doc = core::secrets::load();
  return normalize(doc.client.language.value_or(std::string(kDetect)));
}

std::expected<void, std::string> set_language_setting(std::string_view value) {
  // "EN" is refused because its normal form is "en"; an unsupported value is refused because it
  // normalises to "detect".
  if (normalize(value) != value) return std::unexpected(std::string(kUnavailable));
  auto saved = core::secrets::update([&](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
    doc.client.language = std::string(value);
    return {};
  });
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

}  // namespace brindor::core::language
