/*
 * Finds Unicode white space in UTF-8 bytes, and trims, tests and quotes text. One decoder measures
 * the white-space code point at a given byte; the backward search tries it from earlier starts,
 * and trimming uses both directions. Lengths are in bytes, with 0 for no match, so a scan can step
 * by them.
 */
#include "util/text.h"

#include <fmt/format.h>

namespace brindor::util {

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The caller keeps i below s.size(), as the lead byte is read unchecked.
size_t white_space_length_at(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return is_ascii_space(static_cast<char>(lead)) ? 1 : 0;
  // Every white-space code point above ASCII takes two or three bytes.
  const size_t len = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t cp = lead & (len == 2 ? 0x1F : 0x0F);
  for (size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cont & 0x3F);
  }
  // An overlong form decodes below the minimum for its length: C0 A0 gives 0x20, under 0x80, and
  // is refused.
  const char32_t shortest = len == 2 ? 0x80 : 0x800;
  return cp >= shortest && is_white_space(cp) ? len : 0;
}

namespace {

// Bytes of the white-space code point that ends right before s[end], or 0.
size_t white_space_length_before(std::string_view s, size_t begin, size_t end) {
  // For U+3000 (E3 80 80) the starts one and two bytes back hit continuation bytes and give 0; the
  // third gives 3. Requiring equality makes the match end exactly at end.
  for (size_t len = 1; len <= 3 && len <= end - begin; ++len) {
    if (white_space_length_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t len = white_space_length_at(s, begin);
    if (len == 0) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t len = white_space_length_before(s, begin, end);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

bool has_white_space(std::string_view s) {
  // Single-byte steps are enough: a continuation byte is never taken for a lead.
  for (size_t i = 0; i < s.size(); ++i) {
    if (white_space_length_at(s, i) != 0) return true;
  }
  return false;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace brindor::util
