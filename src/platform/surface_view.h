#pragma once
// A view tree that one natively drawn HUD surface is realized into: the
// panel it sits on and its nodes (texts, single-line labels, the warning
// icon, button faces and thin bars), each with a frame in surface points
// (origin at the surface's top-left corner, y down) and an opacity.
//
// The stand-in records every node and change; the real one paints them with
// Cairo and Pango, into a drawing area over the HUD window's page or onto an
// image. Main thread only.
//
// SimSurfaceView records the tree; gtk::CairoSurfaceView paints it into a drawing area laid over the HUD
// window's page, or onto a PNG. Platform::surface_views holds them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_measure.h"

namespace brindor::platform {

struct Color {
  Rgb rgb;
  double alpha = 1;
  bool operator==(const Color&) const = default;
};

struct ViewRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ViewRect&) const = default;
};

struct ViewNode {
  enum class Kind : uint8_t { Text, Label, WarningIcon, Face, Bar };
  Kind kind = Kind::Text;
  std::string name;
  ViewRect frame;
  std::optional<Para> para;  // Text and Label
  Face face = Face::System;  // Label
  Color fill;                // Face: its fill; Bar: the track; WarningIcon: the glyph
  Color border;              // Face
  double radius = 0;         // Face and Bar
  Color bar_fill;            // Bar
  double fill_width = 0;     // Bar
  double opacity = 1;
  bool operator==(const ViewNode&) const = default;
};

// The panel under the nodes.
struct Chrome {
  double width = 0;
  double height = 0;
  double radius = 0;
  double border_alpha = 0.24;
  bool operator==(const Chrome&) const = default;
};

class SurfaceView {
 public:
  using NodeId = size_t;
  virtual ~SurfaceView() = default;
  // Removes every node and the panel; nothing shows until the next `show`.
  virtual void clear() = 0;
  virtual void show(const Chrome& chrome) = 0;
  virtual NodeId add(ViewNode node) = 0;
  virtual void set_text(NodeId node, Para para) = 0;
  virtual void set_frame(NodeId node, ViewRect frame) = 0;
  virtual void set_fill_width(NodeId node, double width) = 0;
  virtual void set_opacity(NodeId node, double opacity) = 0;
  // The group's accessible name; an announcement of it when `announce` is
  // set (the priority: 50 medium, 90 high).
  virtual void set_accessible(const std::string& label, std::optional<int> announce) = 0;
  // The desktop asks for less motion.
  virtual bool reduce_motion() = 0;
  // Where the panel's top-left corner sits in the window; (0, 0) until set.
  virtual void set_origin(double x, double y) = 0;
};

// Makes the view tree of one native surface over a HUD window's page.
class SurfaceViews {
 public:
  virtual ~SurfaceViews() = default;
  // `native_window` is the front end's window (a GtkWindow* on a display);
  // nullptr when no view can be laid over it.
  virtual std::unique_ptr<SurfaceView> over_window(void* native_window) = 0;
};

}  // namespace brindor::platform
