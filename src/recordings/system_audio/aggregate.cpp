/*
 * Builds a new list on each call; the views point at string literals, so they stay valid after it
 * returns.
 */
#include "recordings/system_audio/aggregate.h"

namespace brindor::recordings::system_audio {

std::vector<std::string_view> aggregate_flags(bool tap_autostart) {
  std::vector<std::string_view> flags{"private"};
  if (tap_autostart) flags.push_back("tapautostart");
  return flags;
}

}  // namespace brindor::recordings::system_audio
