/*
 * Repairs, classifies and cuts text for the sanitizer's passes, working in code points where bytes
 * would split a character. repair_utf8 has to run first, because prev_start finds character
 * borders from the UTF-8 bit patterns alone. placeholder_at_start lets a later pass recognise what
 * an earlier one wrote and leave it whole.
 */
#include "crash/sanitize_chars.h"

#include <unicode/uchar.h>

#include "util/utf8.h"

namespace brindor::crash::sanitize {

// Needs i > 0, since i - 1 wraps at zero. Continuation bytes (10xxxxxx) are stepped over: for "é"
// (C3 A9) and i = 2 the result is 0.
size_t prev_start(std::string_view s, size_t i) {
  size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  return j;
}

namespace {

bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

std::string repair_utf8(std::string_view s) {
  if (is_ascii(s) || util::is_valid_utf8(s)) return std::string(s);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    // The smallest code point that needs this length. A lower one is an overlong form: C0 80
    // decodes to 0, below 0x80, and is rejected.
    char32_t min = 0;
    if (lead < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    if ((lead & 0xE0) == 0xC0)
      extra = 1, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
      extra = 2, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
      extra = 3, min = 0x10000;
    else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    char32_t cp = lead & (0x3F >> extra);
    while (k <= extra && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      ++k;
    }
    // E2 82 followed by 'A' stops with k = 2, so the two bytes become one U+FFFD and 'A' is read
    // afresh.
    if (k <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement per broken sequence; resume at the first byte not taken.
      out += kReplacement;
      i += k;
      continue;
    }
    out.append(s.substr(i, extra + 1));
    i += extra + 1;
  }
  return out;
}


bool is_alnum(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<char>(c));
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_alpha(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string cut_chars(std::string s, size_t limit) {
  static constexpr std::string_view kCutMark = " [cut]";
  if (s.size() <= limit) return s;  // never more characters than bytes
  const size_t at = util::code_point_prefix_bytes(s, limit);
  if (at == s.size()) return s;
  // The limit covers the kept text only; the mark adds six characters to it.
  s.resize(at);
  s += kCutMark;
  return s;
}


size_t placeholder_at_start(std::string_view s) {
  static constexpr std::string_view kPlaceholders[] = {"[device]", "[app]", "[text]", "[path]", "[url]", "[ip]",
                                                       "[email]",  "[id]",  "[time]", "[host]", "[user]"};
  if (s.empty() || s.front() != '[') return 0;
  for (const std::string_view p : kPlaceholders) {
    if (s.starts_with(p)) return p.size();
  }
  return 0;
}

}  // namespace brindor::crash::sanitize
