#pragma once
// The developer build's HUD gallery: every HUD surface on demand. The cards
// in their sections, the submenu that lists them, and each card's plan (the
// event or state change that brings its surface up). Pure; the walk that runs
// the plans is not built yet.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/status_menu.h"
#include "util/json.h"

namespace brindor::hud::gallery {

inline constexpr std::string_view kMenuId = "hud_gallery_menu";
inline constexpr std::string_view kMenuTitle = "Dev: Show HUD surface";
inline constexpr std::string_view kIdPrefix = "hud_gallery:";
inline constexpr std::string_view kHeadingPrefix = "hud_gallery_heading_";
inline constexpr std::string_view kFeature = "The HUD gallery";
inline constexpr std::string_view kPromptRecording = "dev-gallery";

struct ErrorEvent {
  std::string code;
  std::string message;  // empty
  bool operator==(const ErrorEvent&) const = default;
};
struct CaptureCue {
  std::string kind;
  bool captured = false;
  bool operator==(const CaptureCue&) const = default;
};
struct MicNote {
  std::string note;  // "mic_bluetooth_note", "mic_continuity_note"
  bool operator==(const MicNote&) const = default;
};
struct DegradedOverride {
  std::string reason;
  bool operator==(const DegradedOverride&) const = default;
};
struct UpdateCard {
  util::Json card;
  bool operator==(const UpdateCard&) const = default;
};
struct LongPrompt {
  uint64_t elapsed_ms = 1'440'000;
  uint64_t stops_in_ms = 0;
  bool disk_low = false;
  bool operator==(const LongPrompt&) const = default;
};
struct CancelledToast {
  bool retained = false;
  bool press_undo = false;
  bool operator==(const CancelledToast&) const = default;
};
struct HideAll {
  bool operator==(const HideAll&) const = default;
};
using Effect = std::variant<ErrorEvent, CaptureCue, MicNote, DegradedOverride, UpdateCard, LongPrompt, CancelledToast,
                            HideAll>;

struct Card {
  std::string_view section;  // empty for "Hide all"
  std::string_view id;
  std::string_view title;
};
// The 24 surface cards in menu order, then "hide_all".
const std::vector<Card>& cards();

// The submenu's entries: per section a heading note (a separator before
// every section but the first), its cards, then a separator and "Hide all".
// None outside a developer build.
std::vector<platform::SubmenuEntry> submenu_entries(bool developer);

struct Plan {
  size_t index = 0;
  Effect effect;
  bool operator==(const Plan&) const = default;
};
// The plan of a menu id; `version` is the application's "major.minor.patch".
std::expected<Plan, std::string> gallery_plan(std::string_view menu_id, bool developer, std::string_view version);

// The version with its patch number one higher ("1.4.2" -> "1.4.3"); a
// version that does not read as three numbers is kept.
std::string next_patch(std::string_view version);

}  // namespace brindor::hud::gallery
