#pragma once
// The shapes of a GTK window on X11: the input shape (where the pointer
// reaches it) and, for a see-through window on a screen that no compositing
// manager draws, the bounding shape. Without a compositor the alpha of a
// see-through window is not blended: every pixel it leaves clear shows as
// black, so such a window is cut down to the region its owner says it draws
// (an empty region hides it) and shows the windows beneath everywhere else.
// The screen's "composited-changed" puts the whole window back or cuts it
// again as a compositor starts or ends. Main thread only.
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "shell/window.h"

namespace brindor::shell::gtk::window_shape {

// At build time: the window follows the compositor from now on.
void follow_compositing(GtkWidget* window);
// nullopt: the whole window takes the pointer.
void set_input_region(GtkWidget* window, std::optional<std::vector<Rect>> region);
// nullopt: the whole window is drawn (or its owner does not say).
void set_visible_region(GtkWidget* window, std::optional<std::vector<Rect>> region);

}  // namespace brindor::shell::gtk::window_shape
