/*
 * Makes messages that differ only in their numbers equal: "took 12 ms" and "took 340 ms" both
 * become "took # ms".
 */
#include "crash/shape.h"

#include <algorithm>

namespace brindor::crash::logtap {

std::string shape(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kShapeChars * 4));
  size_t chars = 0;
  bool in_digits = false;
  for (const char c : text) {
    const bool starts_char = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Counts input characters, so twelve digits use up 12 of the 160 although they leave one '#'.
    if (starts_char && chars++ == kShapeChars) break;
    if (c >= '0' && c <= '9') {
      if (!in_digits) out.push_back('#');
      in_digits = true;
      continue;
    }
    in_digits = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace brindor::crash::logtap
