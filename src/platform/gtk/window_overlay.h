#pragma once
// The overlay a GTK window's page is moved into once, so native drawing can
// lie over it, and what the native views over it share. Main thread only.
#include <filesystem>
#include <functional>

using GtkWindow = struct _GtkWindow;
using GtkOverlay = struct _GtkOverlay;
using cairo_t = struct _cairo;

namespace brindor::platform::gtk {

GtkOverlay* overlay_of(GtkWindow* window);

// `paint` drawn on a transparent width x height image saved as a PNG at `path`.
bool write_painted_png(const std::filesystem::path& path, int width, int height,
                       const std::function<void(cairo_t*)>& paint);

}  // namespace brindor::platform::gtk
