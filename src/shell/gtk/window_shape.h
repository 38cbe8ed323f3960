#pragma once
// The shapes of a GTK window on X11: the input shape (where the pointer
// reaches it) and, for a see-through window on a screen that no compositing
// manager draws, the bounding shape too. Without a compositor the alpha of
// a see-through window is not blended: every pixel it does not paint shows
// as black, so such a window is cut down to the region it was given (an
// empty region hides it) and shows the windows beneath everywhere else.
// The screen's "composited-changed" puts the whole window back or cuts it
// again as a compositor starts or ends. Main thread only.
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "shell/window.h"

namespace brindor::shell::gtk::window_shape {

// At build time: the window follows the compositor from now on.
void follow_compositing(GtkWidget* window);
// nullopt: the whole window takes the pointer (and shows).
void set_region(GtkWidget* window, std::optional<std::vector<Rect>> region);

}  // namespace brindor::shell::gtk::window_shape
