/*
 * Takes an address apart in two stages, with the scheme handed back in between so that a caller
 * can refuse it before the rest is read. split_scheme must run first: it alone rejects blanks and
 * control bytes, and parse_after_scheme does not look for them again. The rest it returns is a
 * view into the caller's text, which must outlive it.
 */
#include "inference/address.h"

#include <charconv>

namespace brindor::inference::address {

namespace {

std::expected<uint16_t, AddressError> read_port(std::string_view text) {
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "80a" stops early at the "a", and a number too large for
  // unsigned sets ec. 70000 parses and is caught by the range test.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || value == 0 || value > 65535) {
    return std::unexpected(AddressError::BadPort);
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::expected<SchemeSplit, AddressError> split_scheme(std::string_view url) {
  // Read as unsigned, UTF-8 bytes from 0x80 up are not negative and so pass the test.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::unexpected(AddressError::ControlCharacter);
  }
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(AddressError::NoScheme);
  SchemeSplit out;
  for (char c : url.substr(0, sep)) out.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  out.rest = url.substr(sep + 3);
  return out;
}

std::expected<Address, AddressError> parse_after_scheme(std::string scheme, std::string_view rest) {
  // The fragment goes first, so an "@" or "/" inside it cannot be taken for credentials or a path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto auth_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, auth_end);
  const std::string_view path = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  if (authority.find('@') != std::string_view::npos) return std::unexpected(AddressError::Credentials);

  Address out;
  out.scheme = std::move(scheme);
  out.authority = std::string(authority);
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(AddressError::BadIpv6);
    out.host = std::string(authority.substr(1, close - 1));
    out.ipv6 = true;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(AddressError::BadIpv6);
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    // In "host:" the port text is present but empty, which read_port refuses as BadPort instead of
    // treating the port as absent.
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::unexpected(AddressError::EmptyHost);
  if (port_text) {
    auto port = read_port(*port_text);
    if (!port) return std::unexpected(port.error());
    out.port = *port;
  }
  // "host?x=1" gives the target "/?x=1"; with neither path nor query the default "/" stays.
  if (!path.empty()) out.target = path.front() == '?' ? "/" + std::string(path) : std::string(path);
  return out;
}

bool has_forbidden_header_byte(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

}  // namespace brindor::inference::address
