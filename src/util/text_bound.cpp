/*
 * Checks a text against a limit or for a NUL and returns a ready message that names the text, or
 * none when it passes.
 */
#include "util/text_bound.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace brindor::util {

// With a limit of 3, "äöü" has 6 bytes and so gets counted, but its 3 code points fit.
std::optional<std::string> longer_than(std::string_view what, std::string_view text, size_t limit) {
  // Each character takes at least one byte: most texts need no count.
  if (text.size() <= limit || code_point_count(text) <= limit) return std::nullopt;
  return fmt::format("{} is longer than {} characters", what, limit);
}

std::optional<std::string> longer_than_bytes(std::string_view what, std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::nullopt;
  return fmt::format("{} is longer than {} bytes", what, limit);
}

std::optional<std::string> holds_nul(std::string_view what, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::nullopt;
  return fmt::format("{} cannot hold a NUL character", what);
}

}  // namespace brindor::util
