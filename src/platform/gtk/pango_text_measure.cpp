#include "platform/gtk/pango_text_measure.h"

#include <pango/pangocairo.h>
#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace brindor::platform::gtk {

namespace {

constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC, where a chip or glyph stands

double units(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }
int to_units(double points) { return static_cast<int>(std::lround(points * PANGO_SCALE)); }

// What a shape attribute draws.
struct Shape {
  Run::Kind kind = Run::Kind::Icon;
  std::string key;
  KeyChip chip;
  double text_width = 0;  // the key text's width, ceiled
  PangoTextMeasure::Impl* owner = nullptr;
};

gpointer copy_shape(gconstpointer data) { return new Shape(*static_cast<const Shape*>(data)); }
void free_shape(gpointer data) { delete static_cast<Shape*>(data); }

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min({r, w * 0.5, h * 0.5}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void set_rgb(cairo_t* cr, Rgb rgb, double alpha) {
  cairo_set_source_rgba(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, alpha);
}

// The 18 x 16 headphones glyph with its box's top-left corner at (x, y).
void draw_headphones(cairo_t* cr, double x, double y) {
  const double x0 = x + 1;
  cairo_save(cr);
  set_rgb(cr, {0xe8, 0xe8, 0xea}, 1);
  cairo_set_line_width(cr, 1.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_path(cr);
  cairo_move_to(cr, x0 + 2.5, y + 10);
  cairo_line_to(cr, x0 + 2.5, y + 8);
  cairo_curve_to(cr, x0 + 2.5, y + 4.962433875, x0 + 4.962433875, y + 2.5, x0 + 8, y + 2.5);
  cairo_curve_to(cr, x0 + 11.037566125, y + 2.5, x0 + 13.5, y + 4.962433875, x0 + 13.5, y + 8);
  cairo_line_to(cr, x0 + 13.5, y + 10);
  cairo_stroke(cr);
  rounded_rect(cr, x0 + 1.5, y + 9, 3, 5, 1.2);
  cairo_stroke(cr);
  rounded_rect(cr, x0 + 11.5, y + 9, 3, 5, 1.2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void render_shape(cairo_t* cr, PangoAttrShape* attr, gboolean do_path, gpointer);

}  // namespace

struct PangoTextMeasure::Impl {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  std::map<std::tuple<uint16_t, double, Face>, PangoFontDescription*> fonts;
  std::map<std::tuple<uint16_t, double, Face>, FontMetrics> metrics;
  std::map<uint16_t, uint16_t> weights;

  Impl() {
    font_map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(font_map);
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey anti-aliasing only: the HUD draws over any background.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_shape_renderer(context, render_shape, this, nullptr);
  }
  ~Impl() {
    for (auto& [key, desc] : fonts) pango_font_description_free(desc);
    g_object_unref(context);
    g_object_unref(font_map);
  }

  uint16_t weight_for(uint16_t weight) {
    if (weight == 400) return 400;
    if (auto it = weights.find(weight); it != weights.end()) return it->second;
    PangoFontDescription* desc = pango_font_description_from_string("Sans");
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
    pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(font_map, context, desc);
    bool axis = false;
    if (font) {
      hb_font_t* hb = pango_font_get_hb_font(font);
      axis = hb && hb_ot_var_has_data(hb_font_get_face(hb));
      g_object_unref(font);
    }
    pango_font_description_free(desc);
    const uint16_t out = axis ? weight : fallback_weight(weight);
    weights[weight] = out;
    return out;
  }

  const PangoFontDescription* font(uint16_t weight, double size, Face face) {
    const auto key = std::make_tuple(weight, size, face);
    if (auto it = fonts.find(key); it != fonts.end()) return it->second;
    PangoFontDescription* desc = pango_font_description_from_string(face == Face::Fixed ? "Monospace" : "Sans");
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight_for(weight)));
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    fonts[key] = desc;
    return desc;
  }

  FontMetrics metrics_of(uint16_t weight, double size, Face face) {
    const auto key = std::make_tuple(weight, size, face);
    if (auto it = metrics.find(key); it != metrics.end()) return it->second;
    PangoFontMetrics* m = pango_context_get_metrics(context, font(weight, size, face), nullptr);
    const double ascent = units(pango_font_metrics_get_ascent(m));
    const double descent = units(pango_font_metrics_get_descent(m));
    const double height = units(pango_font_metrics_get_height(m));
    pango_font_metrics_unref(m);
    FontMetrics out{ascent, -descent, std::max(height - ascent - descent, 0.0)};
    metrics[key] = out;
    return out;
  }

  // A layout of the paragraph; the caller unrefs it.
  PangoLayout* build(const Para& para, std::optional<double> width, Face face, bool fixed_lines) {
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    const KeyChip chip = key_chip(para.style.size);
    for (const Run& run : para.runs) {
      if (run.kind == Run::Kind::Text) {
        text += run.text;
        continue;
      }
      const auto start = static_cast<guint>(text.size());
      text += kObject;
      Shape shape;
      shape.kind = run.kind;
      shape.owner = this;
      PangoRectangle box{};
      if (run.kind == Run::Kind::Key) {
        shape.key = run.text;
        shape.chip = chip;
        PangoLayout* key = build(chip.text(run.text), std::nullopt, Face::System, false);
        PangoRectangle logical;
        pango_layout_get_extents(key, nullptr, &logical);
        g_object_unref(key);
        shape.text_width = std::ceil(units(logical.width));
        const double drop = chip.drop(metrics_of(400, chip.s, Face::System));
        box = {0, to_units(-(chip.height - drop)), to_units(chip.width(shape.text_width)), to_units(chip.height)};
      } else {
        box = {0, to_units(-(kIconHeight - kIconDrop)), to_units(kIconWidth), to_units(kIconHeight)};
      }
      PangoAttribute* attr = pango_attr_shape_new_with_data(&box, &box, new Shape(shape), copy_shape, free_shape);
      attr->start_index = start;
      attr->end_index = static_cast<guint>(text.size());
      pango_attr_list_insert(attrs, attr);
    }
    if (face == Face::MonoDigits) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum=1"));
    const auto line = fixed_line(para.style);
    if (fixed_lines && line) pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(to_units(*line)));
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font(para.style.weight, para.style.size, face));
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    if (width) {
      pango_layout_set_width(layout, to_units(*width));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    return layout;
  }

  // The logical size of a built layout.
  static std::pair<double, double> extent(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {units(logical.width), units(logical.height)};
  }

  void draw_chip(cairo_t* cr, const Shape& shape, double x, double top) {
    const KeyChip& chip = shape.chip;
    const double w = chip.width(shape.text_width);
    const double h = chip.height;
    cairo_save(cr);
    cairo_new_path(cr);
    rounded_rect(cr, x + 0.5, top + 0.5, w - 1, h - 1, chip.radius);
    set_rgb(cr, {0x30, 0x30, 0x30}, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.32);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Para text = chip.text(shape.key);
    text.style.line_height = 1.2;
    PangoLayout* layout = build(text, std::nullopt, Face::System, true);
    set_rgb(cr, text.style.rgb, 1);
    cairo_move_to(cr, x + (w - shape.text_width) * 0.5, top + 1 + chip.s * 0.12);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
  }
};

namespace {

void render_shape(cairo_t* cr, PangoAttrShape* attr, gboolean do_path, gpointer) {
  if (do_path || !attr->data) return;
  const auto& shape = *static_cast<const Shape*>(attr->data);
  double x = 0;
  double baseline = 0;
  cairo_get_current_point(cr, &x, &baseline);
  const double top = baseline + units(attr->logical_rect.y);
  if (shape.kind == Run::Kind::Icon) {
    draw_headphones(cr, x, top);
  } else {
    shape.owner->draw_chip(cr, shape, x, top);
  }
}

}  // namespace

PangoTextMeasure::PangoTextMeasure() : impl_(std::make_unique<Impl>()) {}
PangoTextMeasure::~PangoTextMeasure() = default;

FontMetrics PangoTextMeasure::metrics(uint16_t weight, double size, Face face) {
  std::lock_guard lock(mu_);
  return impl_->metrics_of(weight, size, face);
}

uint16_t PangoTextMeasure::resolved_weight(uint16_t weight) {
  std::lock_guard lock(mu_);
  return impl_->weight_for(weight);
}

double PangoTextMeasure::natural_width(const Para& para) {
  std::lock_guard lock(mu_);
  return std::ceil(Impl::extent(impl_->build(para, std::nullopt, Face::System, true)).first);
}

double PangoTextMeasure::widest_line(const Para& para, double max_width) {
  std::lock_guard lock(mu_);
  return std::min(std::ceil(Impl::extent(impl_->build(para, max_width, Face::System, true)).first), max_width);
}

double PangoTextMeasure::height_at(const Para& para, double width) {
  std::lock_guard lock(mu_);
  const double h = Impl::extent(impl_->build(para, width, Face::System, true)).second;
  return fixed_line(para.style) ? std::ceil(h - 0.01) : std::ceil(h);
}

double PangoTextMeasure::face_width(const Para& para, Face face) {
  std::lock_guard lock(mu_);
  Para joined{para.style, {Run::plain(para.joined())}};
  joined.style.line_height.reset();
  return Impl::extent(impl_->build(joined, std::nullopt, face, false)).first;
}

void PangoTextMeasure::draw(cairo_t* cr, const Para& para, double x, double y, std::optional<double> width, Face face) {
  std::lock_guard lock(mu_);
  PangoLayout* layout = width ? impl_->build(para, *width, Face::System, true)
                              : impl_->build(Para{para.style, {Run::plain(para.joined())}}, std::nullopt, face, false);
  cairo_save(cr);
  set_rgb(cr, para.style.rgb, para.style.alpha);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace brindor::platform::gtk
