#pragma once
// The token pass: whitespace-separated tokens lose their punctuation, and a
// core that is a path, URL, address, identifier, time, host name or
// application identifier is replaced by a placeholder. Whitespace and the
// punctuation around a core are kept. Pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crash/sanitize_chars.h"

namespace brindor::crash::sanitize {

// Never reported as a host or an application identifier: the maker's domain
// (and its subdomains) and the reverse-DNS prefix of our own bundle identifiers.
inline constexpr std::string_view kMakerDomain = "brindor.com";
inline constexpr std::string_view kAppIdPrefix = "io.brindor";

struct SplitToken {
  std::string_view lead;
  std::string_view core;
  std::string_view trail;
};

struct CoreResult {
  std::string replacement;
  bool path = false;  // the core became "[path]"
};

SplitToken split_punct(std::string_view token);
CoreResult redact_core(std::string_view core, Mode mode);
std::string redact_tokens(std::string_view text, Mode mode);
// Credentials, whatever the mode: an "sk-" key, a web token (alone or as a
// key=value value) and the word after "Bearer" become "[id]"; the rest of the
// text stays as it is. Every entry of the sanitizer runs it first.
std::string redact_secrets(std::string_view text);

// Recognisers of one core. The *_class functions answer "loopback" or their
// placeholder, or nothing.
std::optional<std::string_view> url_class(std::string_view core);
std::optional<std::string_view> ipv4_class(std::string_view core);
std::optional<std::string_view> ipv6_class(std::string_view core);
bool is_email(std::string_view core);
bool personal_path(std::string_view core);
std::optional<size_t> glued_path_start(std::string_view core);
bool is_hex_pairs(std::string_view core);
bool starts_with_hex_pairs(std::string_view core);
bool is_uuid(std::string_view core);
std::optional<std::string_view> iso_day_with_time(std::string_view core);
bool is_clock_time(std::string_view core);
bool is_host_name(std::string_view core);
bool is_reverse_dns(std::string_view core);

// In-token rewriters.
std::string redact_ipv4_in(std::string_view core);
std::string redact_compact_stamps(std::string_view core);
std::string redact_hex_runs(std::string_view core);

// Strict dotted decimal: four octets 0 to 255 without leading zeros.
std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text);
// The standard IPv6 text form, with an optional dotted IPv4 tail.
std::optional<std::array<uint8_t, 16>> parse_ipv6(std::string_view text);

}  // namespace brindor::crash::sanitize
