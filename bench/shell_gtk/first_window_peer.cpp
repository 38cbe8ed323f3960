// The first window's peer: one GTK window holding a WebKitWebView with a
// small page, or with "bare" a GTK window alone, titled as argv[1] says.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool bare = argc > 2 && std::strcmp(argv[2], "bare") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 540, 680);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (!bare) {
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body>peer</body></html>", nullptr);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
