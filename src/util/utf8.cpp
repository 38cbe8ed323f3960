/*
 * Checks, repairs, measures and decodes UTF-8, stepping from lead byte to lead byte without shared
 * state. is_valid_utf8() decodes each sequence and judges the resulting value, while
 * to_valid_utf8() applies the same limits to the bytes themselves, because it must know where a
 * broken sequence ends. The two functions after them check less and rely on well-formed input.
 */
#include "util/utf8.h"

#include <cstdint>

namespace brindor::util {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    // The smallest value that needs this many bytes. A lower one is an overlong form: C0 AF
    // decodes to 0x2F, below 0x80, and is refused.
    uint32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The remainder includes the lead byte, so it must exceed the continuation count; this keeps
    // the loop below inside the text.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cont & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // How many continuation bytes the lead wants, and the range its first
    // one must fall in (which rules out overlong forms, surrogates and
    // values past U+10FFFF).
    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead == 0xE0) need = 2, low = 0xA0;
    else if (lead == 0xED) need = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
    else if (lead == 0xF0) need = 3, low = 0x90;
    else if (lead == 0xF4) need = 3, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
    // Stops at the first byte that does not fit and leaves it to be read as the next lead: E2 82
    // 41 becomes one U+FFFD followed by "A".
    size_t end = i + 1;
    for (size_t got = 0; got < need && end < s.size(); ++got, ++end) {
      const auto cont = static_cast<unsigned char>(s[end]);
      if (cont < (got == 0 ? low : 0x80) || cont > (got == 0 ? high : 0xBF)) break;
    }
    // A stray continuation byte or an impossible lead such as C0 or FF leaves need at 0 and is
    // replaced alone.
    if (need > 0 && end - i == need + 1) {
      out.append(s.substr(i, end - i));
    } else {
      out.append(kReplacement);
    }
    i = end;
  }
  return out;
}

size_t code_point_prefix_bytes(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Tested on the lead byte after the n-th code point, when its continuation bytes are already
    // behind: for "éa" and n = 1 the result is 2.
    if (seen == n) return i;
    ++seen;
  }
  return s.size();
}

std::optional<CodePoint> decode_code_point(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return CodePoint{lead, 1};
  const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || s.size() - i < length) return std::nullopt;
  // The shift leaves just the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cont & 0x3F);
  }
  return CodePoint{cp, length};
}

}  // namespace brindor::util
