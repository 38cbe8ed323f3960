/*
 * Asks GDK afresh on each call for the monitors and the pointer of the default display, and gives
 * an empty list or no point when there is no display.
 */
#include "platform/gtk/gtk_hud_panel.h"

#include <gtk/gtk.h>

namespace brindor::platform::gtk {

namespace {

PanelRect as_rect(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

}  // namespace

std::vector<PanelScreen> GtkHudPanel::screens() {
  std::vector<PanelScreen> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  // This may be null; then no monitor matches below and the list keeps GDK's order.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle frame;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &area);
    PanelScreen screen{as_rect(frame), as_rect(area)};
    if (monitor == primary) {
      // The primary monitor goes to the front and the others keep their order: A, B (primary), C
      // comes out as B, A, C.
      out.insert(out.begin(), screen);
    } else {
      out.push_back(screen);
    }
  }
  return out;
}

std::optional<PanelPoint> GtkHudPanel::pointer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // A display may have no seat, and a seat no pointer; both end as nullopt.
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  return PanelPoint{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace brindor::platform::gtk
