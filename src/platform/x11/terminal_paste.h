#pragma once
// Which keys paste in the front window. Terminal emulators keep Ctrl+V for
// the program inside (xterm inserts the next character literally), so
// they paste the CLIPBOARD with Ctrl+Shift+V; xterm pastes nothing on that
// and takes Shift+Insert, which pastes the PRIMARY selection instead.
// Known by WM_CLASS, either of its two names, letter case ignored.
#include <string_view>

namespace brindor::platform::x11 {

enum class PasteKeys {
  CtrlV,        // everything else
  CtrlShiftV,   // terminal emulators
  ShiftInsert,  // xterm: pastes PRIMARY, which must carry the text as well
};

PasteKeys paste_keys_for_class(std::string_view instance, std::string_view window_class);
std::string_view paste_keys_name(PasteKeys keys);

}  // namespace brindor::platform::x11
