#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace brindor::util {

namespace {

// Calls f on each well-formed code point until it answers false; false then.
template <class F>
bool all_code_points(std::string_view s, F f) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (!f(c)) return false;
  }
  return true;
}

bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

bool has_white_space(std::string_view s) {
  return !all_code_points(s, [](UChar32 c) { return !white(c); });
}

bool is_blank(std::string_view s) {
  return all_code_points(s, [](UChar32 c) { return white(c); });
}

}  // namespace brindor::util
