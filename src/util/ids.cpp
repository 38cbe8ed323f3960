/*
 * Checks ids byte by byte against fixed ASCII shapes, keeping no state and answering only yes or
 * no.
 */
#include "util/ids.h"

namespace brindor::util {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// Tests the shape alone: 99999999-999999.999Z passes too, since no date or time range is checked.
bool is_session_id(std::string_view id) {
  // 20260301-140509.123Z
  if (id.size() != 20) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    switch (i) {
      case 8: if (c != '-') return false; break;
      case 15: if (c != '.') return false; break;
      case 19: if (c != 'Z') return false; break;
      default: if (!is_digit(c)) return false;
    }
  }
  return true;
}

bool is_plain_name(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  if (id.front() == '.') return false;  // also refuses "." and ".."
  // Bytes above 0x7F match none of these, so UTF-8 text outside ASCII is refused.
  for (char c : id) {
    if (!(is_alnum(c) || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

}  // namespace brindor::util
