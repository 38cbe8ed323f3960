/*
 * Works from the last dash and cuts one suffix per call, so "X-r-s01" gives "X-r" and an id
 * without a dash returns whole.
 */
#include "history/recording_key.h"

namespace brindor::history::pending {

std::string recording_key(std::string_view id) {
  const size_t dash = id.rfind('-');
  if (dash == std::string_view::npos) return std::string(id);
  const std::string_view tail = id.substr(dash + 1);
  if (tail.size() < 3 || (tail[0] != 'r' && tail[0] != 's')) return std::string(id);
  for (char c : tail.substr(1)) {
    if (c < '0' || c > '9') return std::string(id);
  }
  return std::string(id.substr(0, dash));
}

}  // namespace brindor::history::pending
