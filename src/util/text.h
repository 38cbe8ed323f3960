#pragma once
// Small text helpers shared across modules: white space, blank and trim, in an
// ASCII form (protocol text, tool output, environment values) and a Unicode
// form (anything a person typed or named).
#include <cstddef>
#include <string>
#include <string_view>

namespace brindor::util {

// ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without leading ASCII white space.
constexpr std::string_view trim_ascii_start(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  return s;
}

// The text without leading and trailing ASCII white space.
constexpr std::string_view trim_ascii(std::string_view s) {
  s = trim_ascii_start(s);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Empty or only ASCII white space.
constexpr bool is_ascii_blank(std::string_view s) { return trim_ascii(s).empty(); }

// ASCII case folding: only A-Z change, every other byte is kept, so UTF-8
// text stays valid. For protocol names, header names, schemes and hosts.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A-Z folded to a-z.
std::string ascii_lowercase(std::string_view s);

// Equal once A-Z are folded to a-z.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The Unicode White_Space property (25 code points, stable since Unicode 6.3).
constexpr bool is_white_space(char32_t c) {
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return true;
  if (c < 0x80) return false;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

// Bytes of the well-formed white-space code point that starts at s[i], or 0.
// A broken or overlong sequence is never white space.
size_t white_space_length_at(std::string_view s, size_t i);

// The text without leading and trailing Unicode white space; broken bytes are kept.
std::string_view trim(std::string_view s);

// Whether any code point has the Unicode White_Space property (tab, no-break
// space and the ideographic space included). Broken bytes are not white space.
bool has_white_space(std::string_view s);

// Empty or only Unicode white space.
bool is_blank(std::string_view s);

// The text in double quotes with quotes, backslashes and control characters
// escaped ("\n", "\0", "\u{1b}"), as logs and error texts show an input.
std::string debug_quoted(std::string_view s);

}  // namespace brindor::util
