/*
 * Keeps a surface as an optional panel and a list of nodes, and draws both with Cairo. Each change
 * to them ends in changed(), which brings the GTK area's place, size and visibility in line and
 * queues a redraw. GTK then calls on_draw, which runs paint() and paint_node() over the stored
 * values. The values can be set before attach(), since attach() ends in changed() as well.
 * write_png() needs no window, only a panel.
 */
#include "platform/gtk/cairo_surface_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/window_overlay.h"
#include "util/fatal.h"

namespace brindor::platform::gtk {

namespace {

constexpr Rgb kPanel{0x22, 0x22, 0x22};

// Only builds the path. The radius is clamped to half the shorter side, so a bar fill 4 wide with
// radius 6 is drawn with radius 2 and its corner arcs do not cross.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min({r, w * 0.5, h * 0.5}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void source(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.rgb.r / 255.0, c.rgb.g / 255.0, c.rgb.b / 255.0, c.alpha);
}

// The warning triangle in a square of side s at (x, y).
void warning(cairo_t* cr, double x, double y, double s, const Color& color) {
  // The shape is laid out on a 16-unit grid and scaled by k: at s = 32, k is 2 and the triangle's
  // tip lies at (16, 4.4) from the corner.
  const double k = s / 16;
  source(cr, color);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 1.4 * k);
  cairo_move_to(cr, x + 8 * k, y + 2.2 * k);
  cairo_line_to(cr, x + 14.6 * k, y + 13.5 * k);
  cairo_line_to(cr, x + 1.4 * k, y + 13.5 * k);
  cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 1.5 * k);
  cairo_move_to(cr, x + 8 * k, y + 6.4 * k);
  cairo_line_to(cr, x + 8 * k, y + 9.8 * k);
  cairo_stroke(cr);
  cairo_arc(cr, x + 8 * k, y + 11.7 * k, 1.7 * k * 0.5, 0, 2 * M_PI);
  cairo_fill(cr);
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<const CairoSurfaceView*>(self)->paint(cr);
  return TRUE;
}

}  // namespace

// The handler is disconnected before the area is destroyed, so no draw can reach a view that is
// going away. The unref comes last because it gives up the reference that keeps area_ valid.
CairoSurfaceView::~CairoSurfaceView() {
  if (area_) {
    g_signal_handlers_disconnect_by_data(area_, this);
    gtk_widget_destroy(area_);
    g_object_unref(area_);
  }
}

bool CairoSurfaceView::attach(void* gtk_window) {
  if (!gtk_window || !GTK_IS_WINDOW(gtk_window) || area_) return false;
  GtkOverlay* overlay = overlay_of(GTK_WINDOW(gtk_window));
  area_ = gtk_drawing_area_new();
  g_object_ref_sink(area_);
  // With start alignment the area keeps its requested size instead of filling the overlay, and the
  // margins set in changed() become its position.
  gtk_widget_set_halign(area_, GTK_ALIGN_START);
  gtk_widget_set_valign(area_, GTK_ALIGN_START);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  gtk_overlay_add_overlay(overlay, area_);
  // The page beneath keeps the pointer; a click tap decides what the surface takes.
  gtk_overlay_set_overlay_pass_through(overlay, area_, TRUE);
  changed();
  return true;
}

void CairoSurfaceView::set_origin(double x, double y) {
  origin_x_ = static_cast<int>(std::lround(x));
  origin_y_ = static_cast<int>(std::lround(y));
  changed();
}

// Before attach() this does nothing; the values wait in the members. Without a panel the area is
// hidden, even if nodes remain. Sizes are rounded up, so a panel 100.2 wide gets 101 pixels and
// its edge is not cut off.
void CairoSurfaceView::changed() {
  if (!area_) return;
  if (!chrome_) {
    gtk_widget_hide(area_);
    return;
  }
  gtk_widget_set_margin_start(area_, origin_x_);
  gtk_widget_set_margin_top(area_, origin_y_);
  gtk_widget_set_size_request(area_, static_cast<int>(std::ceil(chrome_->width)),
                              static_cast<int>(std::ceil(chrome_->height)));
  gtk_widget_show(area_);
  gtk_widget_queue_draw(area_);
}

// Ids from before this call must not be used again: the next add() starts at 0.
void CairoSurfaceView::clear() {
  nodes_.clear();
  chrome_.reset();
  changed();
}

void CairoSurfaceView::show(const Chrome& chrome) {
  chrome_ = chrome;
  changed();
}

// The id is the node's index, which stays valid until clear() because nodes are only appended. The
// order of adding is also the paint order, so later nodes cover earlier ones.
SurfaceView::NodeId CairoSurfaceView::add(ViewNode node) {
  nodes_.push_back(std::move(node));
  changed();
  return nodes_.size() - 1;
}

namespace {
// The setters go through this check, so an id past the end is reported as fatal instead of
// reaching outside the vector.
ViewNode& at(std::vector<ViewNode>& nodes, SurfaceView::NodeId node) {
  if (node >= nodes.size()) util::fatal("surface view: no such node");
  return nodes[node];
}
}  // namespace

void CairoSurfaceView::set_text(NodeId node, Para para) {
  at(nodes_, node).para = std::move(para);
  changed();
}
void CairoSurfaceView::set_frame(NodeId node, ViewRect frame) {
  at(nodes_, node).frame = frame;
  changed();
}
void CairoSurfaceView::set_fill_width(NodeId node, double width) {
  at(nodes_, node).fill_width = width;
  changed();
}
void CairoSurfaceView::set_opacity(NodeId node, double opacity) {
  at(nodes_, node).opacity = opacity;
  changed();
}

// The label is not stored, so a call before attach() has no effect.
void CairoSurfaceView::set_accessible(const std::string& label, std::optional<int>) {
  if (!area_) return;
  if (AtkObject* accessible = gtk_widget_get_accessible(area_)) atk_object_set_name(accessible, label.c_str());
}

bool CairoSurfaceView::reduce_motion() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  // Starts as TRUE, so motion is reduced only when the setting is read as off.
  gboolean animations = TRUE;
  g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

// Without a panel nothing is painted, nodes included. Node frames count from the panel's top left
// corner.
void CairoSurfaceView::paint(cairo_t* cr) const {
  cairo_save(cr);
  if (chrome_) {
    rounded(cr, 0, 0, chrome_->width, chrome_->height, chrome_->radius);
    source(cr, {kPanel, 1});
    cairo_fill(cr);
    rounded(cr, 0.5, 0.5, chrome_->width - 1, chrome_->height - 1, chrome_->radius);
    cairo_set_source_rgba(cr, 1, 1, 1, chrome_->border_alpha);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Text cut off by the clamped height stays inside the panel.
    rounded(cr, 0, 0, chrome_->width, chrome_->height, chrome_->radius);
    cairo_clip(cr);
    for (const ViewNode& node : nodes_) paint_node(cr, node);
  }
  cairo_restore(cr);
}

void CairoSurfaceView::paint_node(cairo_t* cr, const ViewNode& node) const {
  if (node.opacity <= 0) return;
  const ViewRect& f = node.frame;
  const bool faded = node.opacity < 1;
  cairo_save(cr);
  // A faded node is drawn whole into a group and then blended once. Fading each shape by itself
  // would let a bar's track show through its fill.
  if (faded) cairo_push_group(cr);
  switch (node.kind) {
    case ViewNode::Kind::Text:
      // Text is given the frame's width to lay out in; a Label is given none and brings its own
      // face.
      if (node.para) text_.draw(cr, *node.para, f.x, f.y, f.width, Face::System);
      break;
    case ViewNode::Kind::Label:
      if (node.para) text_.draw(cr, *node.para, f.x, f.y, std::nullopt, node.face);
      break;
    case ViewNode::Kind::WarningIcon:
      warning(cr, f.x, f.y, f.width, node.fill);
      break;
    case ViewNode::Kind::Face:
      rounded(cr, f.x, f.y, f.width, f.height, node.radius);
      source(cr, node.fill);
      cairo_fill(cr);
      rounded(cr, f.x + 0.5, f.y + 0.5, f.width - 1, f.height - 1, node.radius);
      source(cr, node.border);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      break;
    case ViewNode::Kind::Bar:
      rounded(cr, f.x, f.y, f.width, f.height, node.radius);
      source(cr, node.fill);
      cairo_fill(cr);
      // The fill covers the track from its left end; at zero width only the track is drawn.
      if (node.fill_width > 0) {
        rounded(cr, f.x, f.y, node.fill_width, f.height, node.radius);
        source(cr, node.bar_fill);
        cairo_fill(cr);
      }
      break;
  }
  if (faded) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, node.opacity);
  }
  cairo_restore(cr);
}

bool CairoSurfaceView::write_png(const std::filesystem::path& path) const {
  if (!chrome_) return false;
  return write_painted_png(path, static_cast<int>(std::ceil(chrome_->width)),
                           static_cast<int>(std::ceil(chrome_->height)), [this](cairo_t* cr) { paint(cr); });
}

std::unique_ptr<SurfaceView> CairoSurfaceViews::over_window(void* native_window) {
  // The view keeps a reference to the measurer, which must outlive each view made here.
  auto view = std::make_unique<CairoSurfaceView>(text_);
  if (!view->attach(native_window)) return nullptr;
  return view;
}

}  // namespace brindor::platform::gtk
