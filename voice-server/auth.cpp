/*
 * Checks the token and the host of a request; both functions depend on their arguments alone.
 */
#include "voice-server/auth.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

namespace brindor::voice_server {

bool token_matches(std::string_view given, std::string_view expected) {
  // Without this, an empty given token would match an unset expected one.
  if (expected.empty()) return false;
  // Counts a length difference up front, since the loop stops at expected.size(): "abcd" against
  // "abc" differs nowhere inside it.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    diff |= static_cast<unsigned char>(g ^ expected[i]);
  }
  // Volatile so that the compiler keeps the whole loop.
  volatile unsigned char result = diff;
  return result == 0;
}

bool host_allowed(std::string_view host, uint16_t port) {
  std::string lower(host);
  // The unsigned char parameter matters: std::tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == fmt::format("127.0.0.1:{}", port) || lower == fmt::format("localhost:{}", port);
}

}  // namespace brindor::voice_server
