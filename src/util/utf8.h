#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::util {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each ill-formed sequence (its longest broken prefix, or one
// stray byte) replaced by U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// Code points of well-formed UTF-8: every byte that does not continue a
// sequence. (On broken text: the bytes that do not continue one.)
constexpr size_t code_point_count(std::string_view s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Bytes of the first `n` code points of well-formed UTF-8; the whole size
// when it has fewer. A cut there never splits a sequence.
size_t code_point_prefix_bytes(std::string_view s, size_t n);

struct CodePoint {
  char32_t value;
  size_t length;  // bytes
};

// The code point whose sequence starts at s[i] (i < size), by its lead and
// continuation bytes; none when s[i] does not start a complete sequence.
// Overlong forms and surrogates are not checked: text that must be
// well-formed goes through is_valid_utf8 or to_valid_utf8 first.
std::optional<CodePoint> decode_code_point(std::string_view s, size_t i);

}  // namespace brindor::util
