/*
 * Turns the location a file panel reports into a local path: an absolute path passes unchanged,
 * while a file URL has its host checked and its path percent-decoded.
 */
#include "platform/file_dialog.h"

namespace brindor::platform {

namespace {

constexpr std::string_view kFileScheme = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must follow: "%4" at the end is refused, "%41" becomes 'A'.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = char(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> local_path_of(std::string_view location) {
  if (location.starts_with(kFileScheme)) {
    std::string_view rest = location.substr(kFileScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    // The query or fragment is cut off before decoding, so an encoded "%3F" stays in the path as
    // '?'. With neither mark present, substr clamps the huge count to the end of the text.
    auto path = percent_decoded(rest.substr(slash, rest.find_first_of("?#", slash) - slash));
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
  }
  if (!location.empty() && location.front() == '/') return std::filesystem::path(location);
  return std::nullopt;
}

}  // namespace brindor::platform
