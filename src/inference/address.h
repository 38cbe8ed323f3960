#pragma once
// The one reader of sidecar addresses ("ws://host:port/path", "http://...")
// shared by the dictation stream and the HTTP client. Each caller keeps its
// own error texts and decides which schemes it speaks.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::inference::address {

struct Address {
  std::string scheme;            // lower case
  std::string authority;         // as written, fragment removed
  std::string host;              // without IPv6 brackets
  bool ipv6 = false;
  std::optional<uint16_t> port;  // when the address names one
  std::string target = "/";      // path and query; a bare query gets a leading "/"
};

enum class AddressError {
  ControlCharacter,  // a blank or control character anywhere
  NoScheme,          // no "://"
  Credentials,       // "user@" in the authority
  BadIpv6,           // "[" without "]", or "]" not followed by ":port"
  EmptyHost,
  BadPort,           // not 1 to 65535
};

// The scheme and what follows "://", checked for blanks and control characters first.
struct SchemeSplit {
  std::string scheme;  // lower case
  std::string_view rest;
};
std::expected<SchemeSplit, AddressError> split_scheme(std::string_view url);

// The authority and target after "scheme://".
std::expected<Address, AddressError> parse_after_scheme(std::string scheme, std::string_view rest);

// A control byte other than tab, or DEL: a header value may not carry it.
bool has_forbidden_header_byte(std::string_view value);

}  // namespace brindor::inference::address
