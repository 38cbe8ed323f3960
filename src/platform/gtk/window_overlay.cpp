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

}  // namespace brindor::platform::gtk
