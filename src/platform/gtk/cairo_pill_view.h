#pragma once
// The pill drawn with Cairo and Pango: in a drawing area laid over a GTK
// window's page (the page's opacity is the page widget's), or in a popup
// window of its own that the pointer passes through (the parity twin). The
// glyphs are the icon theme's symbolic microphone and headphones; a theme
// without one leaves it out. `paint_to` draws the picture on any Cairo
// context, `write_png` onto an image. Main thread only.
#include <filesystem>
#include <optional>

#include "platform/pill_view.h"

using GtkWidget = struct _GtkWidget;
using cairo_t = struct _cairo;

namespace brindor::platform::gtk {

class CairoPillView : public PillPanel {
 public:
  CairoPillView() = default;
  ~CairoPillView() override;
  CairoPillView(const CairoPillView&) = delete;
  CairoPillView& operator=(const CairoPillView&) = delete;

  void paint(const std::optional<PillPicture>& picture) override;
  void set_page_opacity(double opacity) override;
  bool has_glyph(PillGlyph glyph) override;
  PillLabelSize measure_label(std::string_view text) override;
  bool reduce_motion() override;
  // Only for a view made as a panel.
  void show_at(const ViewRect& frame) override;
  void hide() override;

  // Lays the drawing area over the page of a GtkWindow*; false when it is none.
  bool attach(void* gtk_window);
  // Makes the view a popup window of its own.
  void make_panel();
  void paint_to(cairo_t* cr) const;
  // The picture on a transparent image of this size; false when the write failed.
  bool write_png(const std::filesystem::path& path, int width, int height) const;
  const std::optional<PillPicture>& picture() const { return picture_; }
  // The popup, for tests; nullptr unless made as a panel.
  GtkWidget* panel_window() const { return panel_; }

 private:
  void redraw();

  std::optional<PillPicture> picture_;
  GtkWidget* area_ = nullptr;   // ours
  GtkWidget* page_ = nullptr;   // the window's page beneath, not ours
  GtkWidget* panel_ = nullptr;  // ours, when a panel
};

class CairoPillViews final : public PillViews {
 public:
  std::unique_ptr<PillView> over_window(void* native_window) override;
  std::unique_ptr<PillPanel> panel() override;
  bool every(uint32_t period_ms, std::function<void()> tick) override;
};

}  // namespace brindor::platform::gtk
