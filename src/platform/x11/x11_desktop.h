#pragma once
// The X11 desktop's facilities, and the choice between them and the stand-ins.
//
// Four connections: the clipboard's own thread ("x11-clipboard"), which
// keeps serving the selection, "x11-desktop", shared by the keys, the
// layout, the front application and the focus reads, the keyboard tap's
// raw key reader ("x11-raw-keys") and the global shortcuts' key grabs
// ("x11-shortcuts").
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace brindor::platform::x11 {

struct X11Desktop {
  std::unique_ptr<Pasteboard> pasteboard;
  std::unique_ptr<KeySynth> key_synth;
  std::unique_ptr<KeyboardLayout> keyboard_layout;
  std::unique_ptr<Accessibility> accessibility;
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<KeyboardTap> keyboard_tap;  // null when the server lacks XInput 2
  std::unique_ptr<GlobalShortcuts> global_shortcuts;
};

// nullopt when no server answers at `display_name` or it lacks XFixes.
std::optional<X11Desktop> open_desktop(std::string_view display_name);

// When DISPLAY names a server that answers, its facilities replace the
// platform's desktop stand-ins, the keyboard tap among them; a Wayland session without one leaves the
// stand-ins but reads Accessibility as unavailable. One log line says which.
void use_desktop_if_present(Platform& platform);

}  // namespace brindor::platform::x11
