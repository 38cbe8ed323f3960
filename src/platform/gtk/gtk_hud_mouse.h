#pragma once
// The HUD window's own left presses and releases, seen before the page in
// the window does (a capture-phase gesture on the GTK window). A press the
// callback takes is claimed, so the page never gets it; a passed one goes on
// to the page. Main thread only, like the window.
#include "platform/hud_mouse.h"

namespace brindor::platform::gtk {

class GtkHudMouse final : public HudMouse {
 public:
  bool attach(void* native_window, Callback callback) override;
};

}  // namespace brindor::platform::gtk
