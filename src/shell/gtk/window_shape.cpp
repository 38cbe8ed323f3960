#include "shell/gtk/window_shape.h"

#include <cmath>
#include <vector>

// Last: Xlib's macros would rename what the headers above declare.
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

namespace brindor::shell::gtk::window_shape {

namespace {

constexpr const char* kVisibleKey = "brindor-visible-region";
constexpr const char* kSeeThroughKey = "brindor-see-through";

using Region = std::vector<Rect>;

// Rectangles grow outwards to whole pixels.
cairo_region_t* pixels_of(const Region& region) {
  cairo_region_t* shape = cairo_region_create();
  for (const Rect& r : region) {
    const int left = static_cast<int>(std::floor(r.origin.x));
    const int top = static_cast<int>(std::floor(r.origin.y));
    const cairo_rectangle_int_t pixels{left, top, static_cast<int>(std::ceil(r.origin.x + r.size.width)) - left,
                                       static_cast<int>(std::ceil(r.origin.y + r.size.height)) - top};
    if (pixels.width > 0 && pixels.height > 0) cairo_region_union_rectangle(shape, &pixels);
  }
  return shape;
}

// A window's bounding shape goes to the X server at once. GDK does not pass
// a new shape of a mapped window on once the window has drawn: the X server
// kept the old, larger shape, and what the new one should have uncovered
// showed the window's last pixels over the windows beneath.
void set_bounding(GtkWidget* window, const cairo_region_t* shape) {
  GdkWindow* native = gtk_widget_get_window(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!native) return;  // shaped once realised
  if (!GDK_IS_X11_DISPLAY(display)) {
    gtk_widget_shape_combine_region(window, const_cast<cairo_region_t*>(shape));
    return;
  }
  Display* x = gdk_x11_display_get_xdisplay(display);
  const ::Window id = gdk_x11_window_get_xid(native);
  if (!shape) {
    XShapeCombineMask(x, id, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    for (int i = 0; i < cairo_region_num_rectangles(shape); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(shape, i, &r);
      rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                       static_cast<unsigned short>(r.height)});
    }
    XShapeCombineRectangles(x, id, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            YXBanded);
  }
  XFlush(x);
}

void apply_bounding(GtkWidget* window) {
  const auto* region = static_cast<const Region*>(g_object_get_data(G_OBJECT(window), kVisibleKey));
  const bool see_through = g_object_get_data(G_OBJECT(window), kSeeThroughKey) != nullptr;
  const bool blended = gdk_screen_is_composited(gtk_widget_get_screen(window));
  if (!region || !see_through || blended) {
    set_bounding(window, nullptr);
    return;
  }
  cairo_region_t* shape = pixels_of(*region);
  set_bounding(window, shape);
  cairo_region_destroy(shape);
}

// Shaped again once realised: a shape asked for before has no window to go to.
void on_realize(GtkWidget* window) { apply_bounding(window); }

void on_composited_changed(GtkWidget* window) { apply_bounding(window); }

}  // namespace

void follow_compositing(GtkWidget* window) {
  g_object_set_data(G_OBJECT(window), kSeeThroughKey, GINT_TO_POINTER(1));
  // Disconnected when the window goes.
  g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(on_composited_changed),
                          window, G_CONNECT_SWAPPED);
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), nullptr);
  apply_bounding(window);
}

void set_input_region(GtkWidget* window, std::optional<Region> region) {
  if (!region) {
    gtk_widget_input_shape_combine_region(window, nullptr);
    return;
  }
  cairo_region_t* shape = pixels_of(*region);
  gtk_widget_input_shape_combine_region(window, shape);
  cairo_region_destroy(shape);
}

void set_visible_region(GtkWidget* window, std::optional<Region> region) {
  if (region) {
    g_object_set_data_full(G_OBJECT(window), kVisibleKey, new Region(std::move(*region)),
                           [](gpointer data) { delete static_cast<Region*>(data); });
  } else {
    g_object_set_data(G_OBJECT(window), kVisibleKey, nullptr);
  }
  apply_bounding(window);
}

}  // namespace brindor::shell::gtk::window_shape
