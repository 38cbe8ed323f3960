#pragma once
// The overlay a GTK window's page is moved into once, so native drawing can
// lie over it. Main thread only.
using GtkWindow = struct _GtkWindow;
using GtkOverlay = struct _GtkOverlay;

namespace brindor::platform::gtk {

GtkOverlay* overlay_of(GtkWindow* window);

}  // namespace brindor::platform::gtk
