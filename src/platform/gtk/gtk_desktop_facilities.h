#pragma once
// The desktop module's platform facilities: the GLib main loop and the GTK
// parts of the HUD and the file panel once GTK opens the display, and the
// indicator for the menu-bar menu when a session bus answers.
#include "platform/desktop_facilities.h"

namespace brindor::platform::gtk {

class GtkDesktopFacilities final : public DesktopFacilities {
 public:
  bool open_windows(Platform& platform) override;
};

}  // namespace brindor::platform::gtk
