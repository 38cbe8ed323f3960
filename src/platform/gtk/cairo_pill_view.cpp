/*
 * Draws a pill picture with Cairo, either in an area laid over a window's page or in a popup.
 * attach() or make_panel() creates the drawing area. paint() stores the picture and queues a
 * redraw; GTK later calls on_draw, which reaches paint_picture() through paint_to(). The view
 * therefore keeps its own copy of the picture between the request and the draw. write_png() uses
 * the same paint_to(), without waiting for GTK to ask for a draw.
 */
#include "platform/gtk/cairo_pill_view.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/window_overlay.h"

namespace brindor::platform::gtk {
namespace {

constexpr const char* kFontFamily = "Sans";
constexpr const char* kMicIcon = "audio-input-microphone-symbolic";
constexpr const char* kHeadphonesIcon = "audio-headphones-symbolic";
constexpr double kGrey = 34 / 255.0;
constexpr double kBoxGrey = 48 / 255.0;
constexpr double kDim = 166 / 255.0;
constexpr Rgb kInk{232, 232, 234};
constexpr Rgb kAccent{106, 169, 255};
constexpr uint8_t kMini = 0;
constexpr uint8_t kActive = 1;
constexpr uint8_t kRecord = 2;
constexpr uint8_t kTranscribing = 3;

// Leaves a closed path for the caller to fill, stroke or clip. The radius is held to half the
// shorter side: a 48 by 24 box asked for 20 gets 12. The new sub-path keeps Cairo from joining the
// first arc to an earlier current point.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min({r, w * 0.5, h * 0.5}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void ink(cairo_t* cr, Rgb c, double alpha) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha); }

// The caller owns the returned layout and must unref it. The size is absolute, in the context's
// units and not in points, so it does not follow the font resolution. The length is passed because
// a string_view need not end in a zero byte.
PangoLayout* layout_for(cairo_t* cr, std::string_view text, double size) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kFontFamily);
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

// A label right-aligned in its frame, as the pill's labels are.
void label(cairo_t* cr, std::string_view text, double size, double x, double y, double w, Rgb color, double alpha) {
  PangoLayout* layout = layout_for(cr, text, size);
  pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
  pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  ink(cr, color, alpha);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Returns a pixbuf the caller must unref, or nullptr when there is no theme, no such icon or the
// load fails. The symbolic icon is recoloured to kInk as it loads.
GdkPixbuf* glyph_pixbuf(const char* name, int size) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return nullptr;
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name, size, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return nullptr;
  const GdkRGBA fg{kInk.r / 255.0, kInk.g / 255.0, kInk.b / 255.0, 1};
  GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &fg, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_object_unref(info);
  return pixbuf;
}

// A missing icon is left out without an error. The save and restore keep the pixbuf from staying
// the source for later drawing.
void glyph(cairo_t* cr, const char* name, double x, double y, double size, double alpha) {
  GdkPixbuf* pixbuf = glyph_pixbuf(name, static_cast<int>(size));
  if (!pixbuf) return;
  cairo_save(cr);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, x, y);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  g_object_unref(pixbuf);
}

void part(cairo_t* cr, const PillPart& p, double radius, Rgb color) {
  if (p.opacity <= 0) return;
  rounded(cr, p.x, p.y, p.width, p.height, radius);
  ink(cr, color, p.opacity);
  cairo_fill(cr);
}

void paint_picture(cairo_t* cr, const PillPicture& pic) {
  const ViewRect& c = pic.capsule;
  cairo_save(cr);
  rounded(cr, c.x, c.y, c.width, c.height, pic.radius);
  cairo_set_source_rgba(cr, kGrey, kGrey, kGrey, pic.fill_alpha);
  cairo_fill(cr);
  // A line of width 1 is centred on its path, so the half-unit inset keeps the border inside the
  // capsule and on whole pixels when the capsule's origin is whole.
  rounded(cr, c.x + 0.5, c.y + 0.5, c.width - 1, c.height - 1, pic.radius);
  cairo_set_source_rgba(cr, 1, 1, 1, pic.border_alpha);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The fill and the stroke each consumed their path, so the outline is built again for the clip.
  rounded(cr, c.x, c.y, c.width, c.height, pic.radius);
  cairo_clip(cr);
  // From here on coordinates count from the capsule's corner, so the fixed positions below hold
  // wherever the capsule lies.
  cairo_translate(cr, c.x, c.y);
  switch (pic.kind) {
    case kActive:
      rounded(cr, 2, 2, 48, 24, 12);
      cairo_set_source_rgba(cr, kBoxGrey, kBoxGrey, kBoxGrey, 1);
      cairo_fill(cr);
      rounded(cr, 2.5, 2.5, 47, 23, 12);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.26);
      // The line width is still the 1 set for the capsule's border.
      cairo_stroke(cr);
      glyph(cr, kMicIcon, 20, 8, 12, 1);
      break;
    case kRecord:
      label(cr, "\u2715", 12, 9, 7, 14, {166, 166, 166}, 1);
      label(cr, "\u2713", 13, 106, 6.5, 15, kInk, 1);
      if (pic.bars_shown) {
        for (const PillPart& bar : pic.bars) part(cr, bar, 1.5, kInk);
      }
      if (pic.glyph == PillGlyph::Mic) glyph(cr, kMicIcon, 57, 7, 16, pic.glyph_alpha);
      if (pic.glyph == PillGlyph::Headphones) glyph(cr, kHeadphonesIcon, 57, 7, 16, pic.glyph_alpha);
      break;
    case kTranscribing:
      for (const PillPart& dot : pic.dots) part(cr, dot, dot.width / 2, kAccent);
      // A layout with a width wraps its text. The extra unit leaves room for a label as wide as
      // its frame; the size 11 must match measure_label().
      label(cr, pic.label, 11, pic.label_frame.x, pic.label_frame.y, pic.label_frame.width + 1, {166, 166, 166}, 1);
      break;
    case kMini:
    // Any unlisted kind is drawn like kMini, as the bare capsule.
    default:
      break;
  }
  cairo_restore(cr);
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<const CairoPillView*>(self)->paint_to(cr);
  return TRUE;
}

// A popup drawn with an alpha channel where the display has one.
void use_alpha_visual(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  // The visual has to be set before the popup is realized, because its native window is created
  // with it. Without an alpha visual the default one stays.
  if (GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
}

// The pointer passes through the whole popup.
void pass_pointer(GtkWidget* window, gpointer) {
  // The native window exists only once the widget is realized, which is why make_panel() connects
  // this to "realize". An empty input region leaves no spot that takes the pointer.
  GdkWindow* native = gtk_widget_get_window(window);
  if (!native) return;
  cairo_region_t* empty = cairo_region_create();
  gdk_window_input_shape_combine_region(native, empty, 0, 0);
  cairo_region_destroy(empty);
}

// Holds the function behind one plain pointer, which is what a GLib callback can carry.
struct Tick {
  std::function<void()> run;
};

gboolean on_tick(gpointer data) {
  static_cast<Tick*>(data)->run();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The draw handler holds a raw pointer to this view, so it is disconnected first. Over a window
// the area is destroyed on its own; in a popup it goes with the panel. The reference taken at
// creation keeps area_ valid until the unref.
CairoPillView::~CairoPillView() {
  if (area_) {
    g_signal_handlers_disconnect_by_data(area_, this);
    if (!panel_) gtk_widget_destroy(area_);
    g_object_unref(area_);
  }
  if (panel_) gtk_widget_destroy(panel_);
}

// A view attaches once: a second call finds area_ set and returns false.
bool CairoPillView::attach(void* gtk_window) {
  if (!gtk_window || !GTK_IS_WINDOW(gtk_window) || area_) return false;
  GtkOverlay* overlay = overlay_of(GTK_WINDOW(gtk_window));
  page_ = gtk_bin_get_child(GTK_BIN(overlay));
  area_ = gtk_drawing_area_new();
  g_object_ref_sink(area_);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  gtk_overlay_add_overlay(overlay, area_);
  gtk_overlay_set_overlay_pass_through(overlay, area_, TRUE);
  gtk_widget_show(area_);
  return true;
}

void CairoPillView::make_panel() {
  if (panel_) return;
  panel_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(panel_), "brindor-parity-twin");
  gtk_window_set_accept_focus(GTK_WINDOW(panel_), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(panel_), TRUE);
  use_alpha_visual(panel_);
  g_signal_connect(panel_, "realize", G_CALLBACK(pass_pointer), nullptr);
  area_ = gtk_drawing_area_new();
  g_object_ref_sink(area_);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  gtk_container_add(GTK_CONTAINER(panel_), area_);
  gtk_widget_show(area_);
}

// An empty picture is stored too, and the next draw then paints no pill.
void CairoPillView::paint(const std::optional<PillPicture>& picture) {
  picture_ = picture;
  redraw();
}

void CairoPillView::redraw() {
  if (area_) gtk_widget_queue_draw(area_);
}

void CairoPillView::set_page_opacity(double opacity) {
  if (page_) gtk_widget_set_opacity(page_, opacity);
}

bool CairoPillView::has_glyph(PillGlyph which) {
  if (which == PillGlyph::None) return false;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme && gtk_icon_theme_has_icon(theme, which == PillGlyph::Mic ? kMicIcon : kHeadphonesIcon);
}

// The 1 by 1 image only supplies a Cairo context for the font; nothing is drawn on it. No width is
// set, so the text is measured without wrapping.
PillLabelSize CairoPillView::measure_label(std::string_view text) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(image);
  PangoLayout* layout = layout_for(cr, text, 11);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(image);
  return {static_cast<double>(width), static_cast<double>(height)};
}

bool CairoPillView::reduce_motion() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean animations = TRUE;
  g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

void CairoPillView::show_at(const ViewRect& frame) {
  if (!panel_) return;
  const int w = static_cast<int>(std::lround(frame.width));
  const int h = static_cast<int>(std::lround(frame.height));
  // GTK does not size a window below what its content requests, so the area's request changes
  // together with the window. Rounding is to the nearest pixel: 27.5 becomes 28.
  gtk_widget_set_size_request(area_, w, h);
  gtk_window_resize(GTK_WINDOW(panel_), w, h);
  gtk_window_move(GTK_WINDOW(panel_), static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
  gtk_widget_show(panel_);
  // Raising comes after showing, which realizes the popup and so gives it a native window.
  if (GdkWindow* native = gtk_widget_get_window(panel_)) gdk_window_raise(native);
  redraw();
}

void CairoPillView::hide() {
  if (panel_) gtk_widget_hide(panel_);
}

void CairoPillView::paint_to(cairo_t* cr) const {
  // Only a popup clears its background. SOURCE replaces the old pixels with transparent ones; the
  // default operator would leave them as they were at alpha 0.
  if (panel_) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  if (picture_) paint_picture(cr, *picture_);
}

bool CairoPillView::write_png(const std::filesystem::path& path, int width, int height) const {
  return write_painted_png(path, width, height, [this](cairo_t* cr) { paint_to(cr); });
}

std::unique_ptr<PillView> CairoPillViews::over_window(void* native_window) {
  // When attach() refuses, the unused view is destroyed here and the caller gets nullptr.
  auto view = std::make_unique<CairoPillView>();
  if (!view->attach(native_window)) return nullptr;
  return view;
}

std::unique_ptr<PillPanel> CairoPillViews::panel() {
  auto view = std::make_unique<CairoPillView>();
  view->make_panel();
  return view;
}

bool CairoPillViews::every(uint32_t period_ms, std::function<void()> tick) {
  // The timer runs for the rest of the process, so its closure is never freed.
  auto* closure = new Tick{std::move(tick)};
  return g_timeout_add(period_ms, on_tick, closure) != 0;
}

}  // namespace brindor::platform::gtk
