/*
 * Turns settings text into anchors and panel modes, and works out which screen a window belongs to
 * and where its frame sits. Nothing here keeps state: each answer comes from the arguments alone.
 * Since y grows downwards, a bottom edge is y plus height.
 */
#include "hud/panel.h"

#include <array>

namespace brindor::hud::panel {

namespace {

// Kept in the order of HudAnchor's values, because `from_text` casts the index straight to the
// enum; the two must change together.
constexpr std::array<std::string_view, 6> kAnchorTexts = {"bottom-center", "top-center", "bottom-left",
                                                          "bottom-right",  "top-left",   "top-right"};

bool centred(HudAnchor a) { return a == HudAnchor::BottomCenter || a == HudAnchor::TopCenter; }
bool on_left(HudAnchor a) { return a == HudAnchor::BottomLeft || a == HudAnchor::TopLeft; }
bool at_bottom(HudAnchor a) {
  return a == HudAnchor::BottomCenter || a == HudAnchor::BottomLeft || a == HudAnchor::BottomRight;
}

}  // namespace

bool Anchor::is_valid(std::string_view text) {
  for (auto known : kAnchorTexts) {
    if (known == text) return true;
  }
  return false;
}

HudAnchor Anchor::from_text(std::string_view text) {
  // Index 0 is skipped because it is also the answer for unknown text; `is_valid` tells the two
  // cases apart.
  for (size_t i = 1; i < kAnchorTexts.size(); ++i) {
    if (kAnchorTexts[i] == text) return static_cast<HudAnchor>(i);
  }
  return HudAnchor::BottomCenter;
}

PanelMode panel_mode_from(std::optional<std::string_view> text) {
  // An empty optional equals no text, so an unset value fails both tests and ends as NoKey.
  if (text == "keyable") return PanelMode::Keyable;
  if (text == "off") return PanelMode::Off;
  return PanelMode::NoKey;
}

std::string_view panel_mode_word(PanelMode mode) {
  switch (mode) {
    case PanelMode::Keyable:
      return "keyable";
    case PanelMode::Off:
      return "off";
    case PanelMode::NoKey:
      break;
  }
  return "nokey";
}

std::optional<platform::PanelScreen> screen_under(const std::vector<platform::PanelScreen>& screens,
                                                  std::optional<platform::PanelPoint> pointer,
                                                  std::optional<platform::PanelRect> fallback) {
  if (pointer) {
    for (const auto& s : screens) {
      if (s.frame.contains(pointer->x, pointer->y)) return s;
    }
  }
  // Also reached when the pointer is known but lies in no screen's frame. The centre decides, so a
  // window across two screens counts for the one holding its middle.
  if (fallback) {
    const double cx = fallback->x + fallback->width / 2;
    const double cy = fallback->y + fallback->height / 2;
    for (const auto& s : screens) {
      if (s.frame.contains(cx, cy)) return s;
    }
  }
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

platform::PanelRect frame_at(const platform::PanelRect& v, HudAnchor anchor, double width, double height,
                             double margin) {
  // Right-hand anchors keep this x; the next two lines replace it for the others. In a visible
  // area {0, 25, 1000, 800}, a 200 x 40 frame with margin 13 gets x = 787 at the right, 400
  // centred and 13 at the left; y is 772 at the bottom and 38 at the top.
  double x = v.x + v.width - width - margin;
  if (centred(anchor)) x = v.x + (v.width - width) * 0.5;
  if (on_left(anchor)) x = v.x + margin;
  const double y = at_bottom(anchor) ? v.y + v.height - height - margin : v.y + margin;
  return {x, y, width, height};
}

bool pointer_inside(const platform::PanelRect& f, platform::PanelPoint p, double margin) {
  return p.x >= f.x - margin && p.x <= f.x + f.width + margin && p.y >= f.y - margin &&
         p.y <= f.y + f.height + margin;
}

bool pointer_on_window_screen(const std::vector<platform::PanelScreen>& screens, const platform::PanelRect& frame,
                              platform::PanelPoint pointer) {
  const double cx = frame.x + frame.width / 2;
  const double cy = frame.y + frame.height / 2;
  for (const auto& s : screens) {
    if (s.frame.contains(cx, cy)) return s.frame.contains(pointer.x, pointer.y);
  }
  return true;
}

}  // namespace brindor::hud::panel
