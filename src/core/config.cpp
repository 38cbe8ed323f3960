/*
 * Builds the client configuration from environment variables and derives the build flavour and the
 * inference port from the bundle identifier. from_env picks the port and hands it with a lookup
 * function to from_lookup, which replaces a default only where a variable is present and parses.
 * Numbers go through parse_env_unsigned, so malformed or oversized text acts like an unset
 * variable. The limits are derived after the overrides, so they follow the final values.
 */
#include "core/config.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "util/log.h"
#include "util/test_time_scale.h"
#include "util/utf8.h"
#include "util/text.h"

namespace brindor::core::config {

namespace {
constexpr std::string_view kLongRecordingTarget = "brindor::long_recording";

// Adds the base again, but at most 60 seconds: 30 becomes 60 and 600 becomes 660. Near the top of
// the range the sum stops at the largest duration instead of wrapping.
std::chrono::seconds saturating_limit(std::chrono::seconds base) {
  const uint64_t b = static_cast<uint64_t>(base.count());
  const uint64_t extra = std::min<uint64_t>(b, 60);
  const uint64_t max = static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(b > max - extra ? max : b + extra));
}

// Only logs; the configured values stay as they are. For a limit of 660 s the estimate is (660,000
// + 10,000) × 32 = 21,440,000 bytes. Each step is checked before it is computed, and an overflow
// counts as over the ceiling.
void warn_if_segment_outgrows_ceiling(std::chrono::seconds auto_stop, std::chrono::seconds limit) {
  const uint64_t secs = static_cast<uint64_t>(limit.count());
  bool overflow = secs > std::numeric_limits<uint64_t>::max() / 1000;
  uint64_t estimate = 0;
  if (!overflow) {
    const uint64_t ms = secs * 1000;
    overflow = ms > std::numeric_limits<uint64_t>::max() - 10'000 ||
               (ms + 10'000) > std::numeric_limits<uint64_t>::max() / 32;
    if (!overflow) estimate = (ms + 10'000) * 32;
  }
  if (overflow || estimate >= kSidecarRequestCeiling) {
    util::log::warn(kLongRecordingTarget,
                    "MERLOW_AUTO_STOP_SECONDS={}: a segment can outgrow the sidecar's {}-byte request ceiling and "
                    "fail as audio_too_long",
                    auto_stop.count(), kSidecarRequestCeiling);
  }
}

std::optional<std::string> real_getenv(std::string_view name) { return env_text(name); }

}  // namespace

// Anything that is neither a ".dev" suffix nor the exact audit identifier is Production, an empty
// identifier included.
Flavour flavour_of(std::string_view id) {
  if (id.ends_with(".dev")) return Flavour::Developer;
  if (id == core::bundle::kAuditId) return Flavour::Audit;
  return Flavour::Production;
}

Flavour flavour() { return flavour_of(core::paths::bundle_id()); }
bool is_dev_build() { return flavour() == Flavour::Developer; }

uint16_t port_for(std::string_view id) {
  if (id.size() < 4) return 8765;
  switch (flavour_of(id)) {
    case Flavour::Developer: return 8766;
    case Flavour::Audit: return 8767;
    case Flavour::Production: return 8765;
  }
  return 8765;
}

// Production ignores the override. Elsewhere "9000" is used, while "0", "70000" and "abc" fall
// back to the flavour's fixed port.
uint16_t bind_port_for(std::string_view id, const std::optional<std::string>& override_text) {
  if (override_text && flavour_of(id) != Flavour::Production) {
    auto port = parse_env_unsigned(*override_text, 0xFFFF);
    if (port && *port != 0) return static_cast<uint16_t>(*port);
  }
  return port_for(id);
}

uint16_t inference_bind_port() { return bind_port_for(core::paths::bundle_id(), env_text(kPortOverrideVariable)); }

// Unset and invalid UTF-8 look the same to callers, but a variable set to nothing comes back as an
// empty string. The name is copied because getenv needs a terminated string, which a view does not
// promise.
std::optional<std::string> env_text(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !util::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

double test_time_scale() { return util::test_time_scale(env_text); }

// Accepts digits with one optional leading plus; spaces, a minus sign or a lone "+" give nothing.
// `max` must be at least 9, or the subtraction in the range check could wrap.
std::optional<uint64_t> parse_env_unsigned(std::string_view text, uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so `value` cannot overflow. With max 65,535 and 6,553 read so
    // far, a 5 passes (65,530 / 10 = 6,553) but a 6 does not (65,529 / 10 = 6,552).
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ClientConfig ClientConfig::from_lookup(std::optional<std::string> (*getenv)(std::string_view), uint16_t port) {
  ClientConfig c;
  auto number = [&](std::string_view name, uint64_t max) -> std::optional<uint64_t> {
    auto v = getenv(name);
    return v ? parse_env_unsigned(*v, max) : std::nullopt;
  };
  constexpr uint64_t kU64 = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kSecs = static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  c.server_url = getenv("MERLOW_SERVER").value_or(fmt::format("ws://127.0.0.1:{}/ws/transcribe", port));
  c.language = getenv("MERLOW_LANGUAGE");
  // Seconds are read as 64-bit unsigned; past what a duration holds they clamp.
  // 0 reads as unset: it would cut empty segments in a loop or stop at once.
  auto seconds = [&](std::string_view name) -> std::optional<std::chrono::seconds> {
    auto s = number(name, kU64);
    if (!s || *s == 0) return std::nullopt;
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(*s, kSecs)));
  };
  if (auto s = seconds("MERLOW_AUTO_STOP_SECONDS")) c.auto_stop = *s;
  c.auto_stop_limit = saturating_limit(c.auto_stop);
  // cut_after and cut_limit change together or not at all; without a usable variable both keep
  // their defaults.
  if (auto s = seconds("MERLOW_CUT_AFTER_SECONDS")) {
    c.cut_after = *s;
    c.cut_limit = saturating_limit(c.cut_after);
  }
  // Unlike the durations above, 0 is accepted as a real value here and for the two settings below.
  if (auto ms = number("MERLOW_MIN_RECORDING_MS", kU64)) c.min_recording_ms = *ms;
  if (auto f = number("MERLOW_SILENCE_FLOOR", 0xFFFF)) c.silence_floor = static_cast<uint16_t>(*f);
  if (auto mb = number("MERLOW_DISK_FREE_MB", kU64)) c.disk_free_mb = *mb;
  warn_if_segment_outgrows_ceiling(c.auto_stop, c.auto_stop_limit);
  return c;
}

// A blank configured language counts as none and falls through to the stored setting.
std::string language(const ClientConfig& config) {
  if (config.language && !util::is_blank(*config.language)) return brindor::core::language::normalize(*config.language);
  return brindor::core::language::get_language_setting();
}

ClientConfig ClientConfig::from_env() {
  // The port is needed only for the default URL, but asking for it without
  // the folders initialised is the programming error either way.
  const bool has_server = real_getenv("MERLOW_SERVER").has_value();
  const uint16_t port = has_server ? 0 : inference_bind_port();
  return from_lookup(real_getenv, port);
}

}  // namespace brindor::core::config
