#include "platform/gtk/gtk_desktop_facilities.h"

#include <cstdlib>
#include <filesystem>

#include <gio/gio.h>

#include "platform/gtk/cairo_pill_view.h"
#include "platform/gtk/cairo_surface_view.h"
#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/gtk_file_dialog.h"
#include "platform/gtk/gtk_hud_mouse.h"
#include "platform/gtk/gtk_hud_panel.h"
#include "platform/gtk/indicator_status_menu.h"
#include "platform/gtk/pango_text_measure.h"
#include "platform/platform.h"

namespace brindor::platform::gtk {

namespace {

// Where the status item's icon is written for the indicator to read. One
// folder for every run: each writes the same bytes, so none leaves another behind.
std::filesystem::path tray_icon_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path base =
      runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
  return base / "brindor-tray";
}

// The desktop's indicator when a session bus answers (it publishes the
// menu there), else the menu kept in the process.
void choose_status_menu(Platform& platform) {
  // No bus named and none in the runtime folder: GIO would try to launch one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if ((!address || !*address) && !(runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec))) {
    note_choice(platform, util::log::Level::Warn,
                "platform: no session bus is named; the menu-bar menu is kept in the process only");
    return;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    note_choice(platform, util::log::Level::Warn,
                fmt::format("platform: no session bus answers ({}); the menu-bar menu is kept in the process only",
                            error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  g_object_unref(bus);
  platform.status_menu = std::make_unique<IndicatorStatusMenu>(*platform.main_loop, tray_icon_folder());
  note_choice(platform, util::log::Level::Info, "platform: the menu-bar menu is an indicator on the session bus");
}

}  // namespace

bool GtkDesktopFacilities::open_windows(Platform& platform) {
  if (!open_display()) return false;
  platform.main_loop = std::make_unique<GlibMainLoop>();
  platform.hud_panel = std::make_unique<GtkHudPanel>();
  platform.hud_mouse = std::make_unique<GtkHudMouse>();
  platform.file_dialog = std::make_unique<GtkFileDialog>(*platform.main_loop);
  auto text = std::make_unique<PangoTextMeasure>();
  platform.surface_views = std::make_unique<CairoSurfaceViews>(*text);
  platform.pill_views = std::make_unique<CairoPillViews>();
  platform.text_measure = std::move(text);
  note_choice(platform, util::log::Level::Info, "platform: windows are GTK windows with web views");
  choose_status_menu(platform);
  return true;
}

}  // namespace brindor::platform::gtk
