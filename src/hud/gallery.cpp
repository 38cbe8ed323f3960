/*
 * Offers a developer-only menu of sample HUD surfaces and turns a picked entry into a description
 * of what to show; nothing is shown from here. The table in `cards` drives both halves:
 * `submenu_entries` builds prefixed ids from it, and `gallery_plan` strips the prefix, finds the
 * card and pairs its index with the effect from `effect_of`. The table and `effect_of` are linked
 * only by id strings, so the two must change together.
 */
#include "hud/gallery.h"

#include <charconv>
#include <fmt/format.h>

namespace brindor::hud::gallery {
namespace {

constexpr std::string_view kNotes = "• Dictation is faster and steadier.\n• Smaller fixes throughout.";

// Matches the id exactly and turns anything unmatched into `HideAll`. That is how the "hide_all"
// card works, and it means a card added to the table without a line here hides everything instead
// of failing.
Effect effect_of(std::string_view id, std::string_view version) {
  const std::string next = next_patch(version);
  if (id == "silence_stop") return CaptureCue{"mic_silent", false};
  // The two disconnected cards send the same kind and differ only in the flag: false where nothing
  // was recorded, true where the clip was kept.
  if (id == "mic_disconnected") return CaptureCue{"mic_disconnected", false};
  if (id == "mic_disconnected_captured") return CaptureCue{"mic_disconnected", true};
  if (id == "bluetooth_note") return MicNote{"mic_bluetooth_note"};
  if (id == "continuity_note") return MicNote{"mic_continuity_note"};
  if (id == "no_built_in_note") return CaptureCue{"mic_bluetooth_note", false};
  if (id == "microphone_permission") return DegradedOverride{"microphone"};
  if (id == "accessibility_permission") return DegradedOverride{"accessibility"};
  if (id == "restart_needed") return DegradedOverride{"accessibility_restart"};
  if (id == "lid_closed") return CaptureCue{"mic_lid_silent", false};
  if (id == "transcription_failed") return ErrorEvent{"transcribe_failed", ""};
  if (id == "failure_no_action") return ErrorEvent{"empty_audio", ""};
  if (id == "failure_keycap") return ErrorEvent{"paste_failed", ""};
  if (id == "update_available")
    return UpdateCard{util::Json{{"kind", "available"}, {"version", next}, {"notes", std::string(kNotes)}}};
  if (id == "update_downloading")
    return UpdateCard{util::Json{{"kind", "downloading"}, {"version", next}, {"progress", 0.42}}};
  if (id == "update_interrupted") return UpdateCard{util::Json{{"kind", "interrupted"}, {"version", next}}};
  if (id == "up_to_date") return UpdateCard{util::Json{{"kind", "none"}, {"current", std::string(version)}}};
  if (id == "check_failed") return UpdateCard{util::Json{{"kind", "check_error"}}};
  if (id == "install_failed")
    return UpdateCard{util::Json{{"kind", "install_error"}, {"version", next}, {"reportable", true}}};
  // 24 × 60,000 = 1,440,000, the 24 minutes of the card's title in milliseconds.
  if (id == "long_recording_question") return LongPrompt{1'440'000, 60'000, false};
  if (id == "disk_warning") return LongPrompt{1'440'000, 180'000, true};
  if (id == "undo_toast") return CancelledToast{true, false};
  if (id == "plain_toast") return CancelledToast{false, false};
  if (id == "undo_failed_toast") return CancelledToast{true, true};
  return HideAll{};
}

// Accepts only decimal digits that fill the whole text: "12" gives 12, while "", "-1", "2-beta"
// and a value beyond 64 bits give nothing.
std::optional<uint64_t> number(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// The order matters: it is the menu's order, and a card's position is the index a `Plan` carries.
// Cards of one section must stand together, because `submenu_entries` starts a new heading
// whenever the section changes.
const std::vector<Card>& cards() {
  static const std::vector<Card> table{
      {"Pill and cues", "silence_stop", "Silence stop (no sound)"},
      {"Pill and cues", "mic_disconnected", "Red cue: microphone disconnected, nothing recorded"},
      {"Pill and cues", "mic_disconnected_captured", "Gentle cue: microphone disconnected, clip kept"},
      {"Notes", "bluetooth_note", "Bluetooth headset"},
      {"Notes", "continuity_note", "Phone microphone"},
      {"Notes", "no_built_in_note", "No built-in microphone"},
      {"Banners", "microphone_permission", "Microphone permission"},
      {"Banners", "accessibility_permission", "Accessibility permission"},
      {"Banners", "restart_needed", "Degraded: restart needed"},
      {"Banners", "lid_closed", "Lid closed"},
      {"Banners", "transcription_failed", "Transcription failed (with a link)"},
      {"Banners", "failure_no_action", "Failure without an action"},
      {"Banners", "failure_keycap", "Failure with a keycap"},
      {"Updates", "update_available", "Update available"},
      {"Updates", "update_downloading", "Downloading"},
      {"Updates", "update_interrupted", "Download interrupted"},
      {"Updates", "up_to_date", "Up to date"},
      {"Updates", "check_failed", "Could not check"},
      {"Updates", "install_failed", "Could not install"},
      {"Prompt and toast", "long_recording_question", "24-minute question (while recording)"},
      {"Prompt and toast", "disk_warning", "Disk warning (while recording)"},
      {"Prompt and toast", "undo_toast", "Undo toast"},
      {"Prompt and toast", "plain_toast", "Plain toast"},
      {"Prompt and toast", "undo_failed_toast", "Undo-failed toast"},
      {"", "hide_all", "Hide all"},
  };
  return table;
}

std::vector<platform::SubmenuEntry> submenu_entries(bool developer) {
  using Kind = platform::SubmenuEntry::Kind;
  std::vector<platform::SubmenuEntry> out;
  if (!developer) return out;
  std::string_view section;
  for (const Card& card : cards()) {
    if (card.section != section) {
      // The first section gets no separator above it. The last card's section is empty, so "Hide
      // all" gets a separator but no heading.
      if (!out.empty()) out.push_back({.kind = Kind::Separator});
      section = card.section;
      if (!section.empty()) {
        out.push_back({.kind = Kind::Note,
                       .id = fmt::format("{}{}", kHeadingPrefix, section),
                       .label = std::string(section),
                       .enabled = false});
      }
    }
    out.push_back({.kind = Kind::Item, .id = fmt::format("{}{}", kIdPrefix, card.id), .label = std::string(card.title)});
  }
  return out;
}

std::expected<Plan, std::string> gallery_plan(std::string_view menu_id, bool developer, std::string_view version) {
  // Checked here as well as in `submenu_entries`, so an id that arrives without the menu is
  // refused too.
  if (!developer) return std::unexpected(fmt::format("{} is only available in Brindor Dev.", kFeature));
  if (menu_id.starts_with(kIdPrefix)) {
    const std::string_view id = menu_id.substr(kIdPrefix.size());
    const auto& table = cards();
    for (size_t i = 0; i < table.size(); ++i) {
      // `effect_of` is reached only with an id the table holds, so its `HideAll` fallback does not
      // answer for an unknown menu id.
      if (table[i].id == id) return Plan{i, effect_of(id, version)};
    }
  }
  return std::unexpected(fmt::format("unknown HUD gallery entry \"{}\"", menu_id));
}

std::string next_patch(std::string_view version) {
  const size_t first = version.find('.');
  // Without a first dot the second search is skipped, since `npos + 1` wraps to 0 and would start
  // again from the front.
  const size_t second = first == std::string_view::npos ? first : version.find('.', first + 1);
  if (second == std::string_view::npos) return std::string(version);
  auto major = number(version.substr(0, first));
  auto minor = number(version.substr(first + 1, second - first - 1));
  auto patch = number(version.substr(second + 1));
  if (!major || !minor || !patch) return std::string(version);
  return fmt::format("{}.{}.{}", *major, *minor, *patch + 1);
}

}  // namespace brindor::hud::gallery
