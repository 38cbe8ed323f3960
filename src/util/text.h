#pragma once
// Small text helpers shared across modules.
#include <string_view>

namespace brindor::util {

// ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without leading and trailing ASCII white space.
constexpr std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether any code point has the Unicode White_Space property (tab, no-break
// space and the ideographic space included). Broken bytes are not white space.
bool has_white_space(std::string_view s);

// Empty or only Unicode White_Space.
bool is_blank(std::string_view s);

}  // namespace brindor::util
