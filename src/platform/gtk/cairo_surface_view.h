#pragma once
// The HUD surface view tree drawn with Cairo and Pango. The nodes are kept
// as values and painted in order over the panel; `paint` draws them on any
// Cairo context, `write_png` onto an image of the panel's size, and once
// attached to a GTK window they show in a drawing area laid over the
// window's page (the window's child moves into an overlay, once).
//
// Main thread only. Reduce motion is GTK's "gtk-enable-animations" turned off.
// The drawing area carries the surface's accessible name; GTK 3's ATK has no
// announcement call, so announcements are not made.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gtk/pango_text_measure.h"
#include "platform/surface_view.h"

using GtkWidget = struct _GtkWidget;

namespace brindor::platform::gtk {

class CairoSurfaceView final : public SurfaceView {
 public:
  explicit CairoSurfaceView(PangoTextMeasure& text) : text_(text) {}
  ~CairoSurfaceView() override;
  CairoSurfaceView(const CairoSurfaceView&) = delete;
  CairoSurfaceView& operator=(const CairoSurfaceView&) = delete;

  void clear() override;
  void show(const Chrome& chrome) override;
  NodeId add(ViewNode node) override;
  void set_text(NodeId node, Para para) override;
  void set_frame(NodeId node, ViewRect frame) override;
  void set_fill_width(NodeId node, double width) override;
  void set_opacity(NodeId node, double opacity) override;
  void set_accessible(const std::string& label, std::optional<int> announce) override;
  bool reduce_motion() override;
  void set_origin(double x, double y) override;

  // Lays a drawing area over the page of a GtkWindow* (typed void* to keep
  // GTK out of this header); false when it is no window.
  bool attach(void* gtk_window);
  void paint(cairo_t* cr) const;
  // The panel and its nodes as a PNG of the panel's size; false when nothing shows or the write failed.
  bool write_png(const std::filesystem::path& path) const;
  const std::vector<ViewNode>& nodes() const { return nodes_; }

 private:
  void changed();
  void paint_node(cairo_t* cr, const ViewNode& node) const;

  PangoTextMeasure& text_;
  std::vector<ViewNode> nodes_;
  std::optional<Chrome> chrome_;
  int origin_x_ = 0;
  int origin_y_ = 0;
  GtkWidget* area_ = nullptr;  // ours while attached
};

// Cairo views laid over GTK windows, all drawing with one measurer.
class CairoSurfaceViews final : public SurfaceViews {
 public:
  explicit CairoSurfaceViews(PangoTextMeasure& text) : text_(text) {}
  std::unique_ptr<SurfaceView> over_window(void* native_window) override;

 private:
  PangoTextMeasure& text_;
};

}  // namespace brindor::platform::gtk
