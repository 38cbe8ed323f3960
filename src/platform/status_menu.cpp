/*
 * Peels modifier names off the front of a '+'-joined shortcut until one part is left, which
 * becomes the key.
 */
#include "platform/status_menu.h"

namespace brindor::platform {

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  while (true) {
    const size_t plus = text.find('+');
    // A lone "+" key ("Ctrl++") is the last part.
    if (plus == std::string_view::npos || plus + 1 == text.size()) break;
    const std::string_view part = text.substr(0, plus);
    if (part == "Ctrl") {
      out.ctrl = true;
    } else if (part == "Cmd") {
      out.cmd = true;
    } else if (part == "Alt") {
      out.alt = true;
    } else if (part == "Shift") {
      out.shift = true;
    } else {
      // Names match by exact case, so "ctrl+V" is rejected as a whole.
      return std::nullopt;
    }
    text.remove_prefix(plus + 1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    // Only visible ASCII passes, so a blank must be spelled out: "Ctrl+Space" parses, "Ctrl+ "
    // does not.
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
  }
  out.key = std::string(text);
  return out;
}

}  // namespace brindor::platform
