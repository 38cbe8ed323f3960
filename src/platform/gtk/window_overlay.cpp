#include "platform/gtk/window_overlay.h"

#include <gtk/gtk.h>

namespace brindor::platform::gtk {
namespace {
constexpr const char* kOverlayKey = "brindor-surface-overlay";
}  // namespace

GtkOverlay* overlay_of(GtkWindow* window) {
  if (auto* found = static_cast<GtkOverlay*>(g_object_get_data(G_OBJECT(window), kOverlayKey))) return found;
  GtkWidget* page = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* overlay = gtk_overlay_new();
  if (page) {
    g_object_ref(page);
    gtk_container_remove(GTK_CONTAINER(window), page);
    gtk_container_add(GTK_CONTAINER(overlay), page);
    g_object_unref(page);
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
  g_object_set_data(G_OBJECT(window), kOverlayKey, overlay);
  return GTK_OVERLAY(overlay);
}

bool write_painted_png(const std::filesystem::path& path, int width, int height,
                       const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  paint(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

}  // namespace brindor::platform::gtk
