#pragma once
// The HUD panel's geometry: the six anchors, where a window of a size sits
// on the screen under the pointer, and the pointer tests. Pure functions
// over the screens and the pointer the platform's HudPanel reports
// (logical points, origin top-left, y down).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/hud_panel.h"

namespace brindor::hud::panel {

inline constexpr double kMargin = 13;
inline constexpr double kHoverMargin = 4;

// Where the HUD sits; the index is what the settings' text reads as.
enum class HudAnchor : uint8_t {
  BottomCenter = 0,
  TopCenter = 1,
  BottomLeft = 2,
  BottomRight = 3,
  TopLeft = 4,
  TopRight = 5,
};

struct Anchor {
  // Exactly one of the six texts, case and all.
  static bool is_valid(std::string_view text);
  // Any text but the five other names reads as bottom-center.
  static HudAnchor from_text(std::string_view text);
};

// How the HUD window takes the pointer and the focus, chosen once at launch:
// NoKey never takes the focus and lets the pointer through outside its click
// targets; Keyable takes both and hands the focus back at once; Off leaves
// the window as the shell made it.
enum class PanelMode : uint8_t { NoKey, Keyable, Off };
inline constexpr std::string_view kPanelModeVariable = "MERLOW_HUD_PANEL_MODE";
// Unset, and any text but "keyable" and "off", reads as NoKey.
PanelMode panel_mode_from(std::optional<std::string_view> text);
std::string_view panel_mode_word(PanelMode mode);

// The frame the HUD was last placed at, for whatever takes clicks on it.
struct PillFrame {
  bool visible = false;
  platform::PanelRect rect;
  bool operator==(const PillFrame&) const = default;
};

// The first screen whose frame holds the point, edges included; else the
// screen of `fallback` (the window's current frame), else the first screen.
std::optional<platform::PanelScreen> screen_under(const std::vector<platform::PanelScreen>& screens,
                                                  std::optional<platform::PanelPoint> pointer,
                                                  std::optional<platform::PanelRect> fallback);

// A width x height frame at the anchor inside `visible`, `margin` from the
// anchored edges; centred anchors centre it across.
platform::PanelRect frame_at(const platform::PanelRect& visible, HudAnchor anchor, double width, double height,
                             double margin);

// The pointer inside the frame grown by `margin` on every side.
bool pointer_inside(const platform::PanelRect& frame, platform::PanelPoint pointer, double margin);

// The window's screen is the one holding its centre; true when none does.
bool pointer_on_window_screen(const std::vector<platform::PanelScreen>& screens, const platform::PanelRect& frame,
                              platform::PanelPoint pointer);

}  // namespace brindor::hud::panel
