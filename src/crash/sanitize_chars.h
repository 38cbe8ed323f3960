#pragma once
// Character helpers shared by the sanitizer's passes. Every pass works on
// valid UTF-8; the entry points repair their input first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.h"
#include "util/utf8.h"

namespace brindor::crash::sanitize {

// Text mode is strict (crash reports); diagnostics mode keeps more (log files).
enum class Mode { Text, Diagnostics };

struct Decoded {
  char32_t cp;
  size_t len;  // bytes
};

// The code point starting at byte i of valid UTF-8.
inline Decoded decode_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  const auto cp = util::decode_code_point(s, i);
  return cp ? Decoded{cp->value, cp->length} : Decoded{b0, 1};
}
// The start of the code point that ends right before byte i (i > 0).
size_t prev_start(std::string_view s, size_t i);

// Invalid sequences become U+FFFD; valid text is returned as is.
std::string repair_utf8(std::string_view s);

using util::is_white_space;
// Alphabetic or numeric (any Unicode letter or digit, ASCII included).
bool is_alnum(char32_t c);
// The Unicode Alphabetic property.
bool is_alphabetic(char32_t c);

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_key_char(char c) { return is_ascii_alnum(c) || c == '_'; }
using util::ascii_iequals;
using util::ascii_lower;
using util::ascii_lowercase;
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

// Number of code points.
using util::code_point_count;
// Keeps the first `limit` code points and appends " [cut]" when the text is longer.
std::string cut_chars(std::string s, size_t limit);


// The length of the placeholder `s` starts with ("[device]", "[url]", ...), 0
// when none: what a pass wrote must read as already sanitized.
size_t placeholder_at_start(std::string_view s);

}  // namespace brindor::crash::sanitize
