#pragma once
// What the HUD's placement asks of the desktop: the screens with the part of
// each that windows may use, and where the pointer is.
//
// Coordinates are logical points with the origin at the top-left corner of
// the desktop, as the windows' own positions are. The real part reads the
// display and must be called on the main thread; the stand-in answers what a
// test set, from any thread.
#include <optional>
#include <vector>

namespace brindor::platform {

struct PanelRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(double px, double py) const { return px >= x && px <= x + width && py >= y && py <= y + height; }
  bool operator==(const PanelRect&) const = default;
};

struct PanelPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PanelPoint&) const = default;
};

struct PanelScreen {
  PanelRect frame;
  PanelRect visible;  // without panels and docks
  bool operator==(const PanelScreen&) const = default;
};

class HudPanel {
 public:
  virtual ~HudPanel() = default;
  // In the system's order; the first is the primary one. Empty without a display.
  virtual std::vector<PanelScreen> screens() = 0;
  // None when the pointer is on no screen of this display.
  virtual std::optional<PanelPoint> pointer() = 0;
};

}  // namespace brindor::platform
