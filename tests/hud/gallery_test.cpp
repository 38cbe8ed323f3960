// The HUD gallery's cards, submenu and plans: 24 cards in five sections plus
// "Hide all", the entries only in a developer build, each card's effect, and
// the refusals.
#include <gtest/gtest.h>

#include <set>

#include "hud/gallery.h"

namespace brindor::hud::gallery {
namespace {

using Kind = platform::SubmenuEntry::Kind;

TEST(Gallery, SubmenuListsEveryCardUnderItsSectionThenHideAll) {
  EXPECT_TRUE(submenu_entries(false).empty());
  const auto entries = submenu_entries(true);
  std::vector<std::string> headings;
  size_t items = 0;
  size_t separators = 0;
  // Headings are collected in menu order, while items and separators are only counted; the checks
  // after the loop fix where the final ones sit.
  for (const auto& e : entries) {
    if (e.kind == Kind::Note) {
      headings.push_back(e.label);
      // A heading is a disabled note whose id is built from its label, with no colon after
      // "hud_gallery", so it cannot be mistaken for a card id.
      EXPECT_EQ(e.id, "hud_gallery_heading_" + e.label);
      EXPECT_FALSE(e.enabled);
    }
    if (e.kind == Kind::Item) {
      ++items;
      EXPECT_TRUE(e.id.starts_with("hud_gallery:")) << e.id;
    }
    if (e.kind == Kind::Separator) ++separators;
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Pill and cues", "Notes", "Banners", "Updates", "Prompt and toast"}));
  EXPECT_EQ(items, 25u);  // 24 surfaces and "Hide all"
  EXPECT_EQ(separators, 5u);  // four between sections, one before "Hide all"
  EXPECT_EQ(entries.front().kind, Kind::Note);
  // Stops the test before the index below, since size() - 2 is unsigned and would wrap on a
  // shorter list.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].kind, Kind::Separator);
  EXPECT_EQ(entries.back().id, "hud_gallery:hide_all");
  EXPECT_EQ(entries.back().label, "Hide all");
}

TEST(Gallery, EveryCardPlansItsEffect) {
  const std::string notes = "• Dictation is faster and steadier.\n• Smaller fixes throughout.";
  struct Case {
    std::string id;
    Effect effect;
  };
  // Checks the exact effect of a sample of ids; the loop over cards() further down only asks that
  // each remaining card has a plan.
  const std::vector<Case> cases{
      {"silence_stop", CaptureCue{"mic_silent", false}},
      {"mic_disconnected_captured", CaptureCue{"mic_disconnected", true}},
      {"continuity_note", MicNote{"mic_continuity_note"}},
      {"no_built_in_note", CaptureCue{"mic_bluetooth_note", false}},
      {"restart_needed", DegradedOverride{"accessibility_restart"}},
      {"failure_keycap", ErrorEvent{"paste_failed", ""}},
      {"update_available", UpdateCard{{{"kind", "available"}, {"version", "2.3.10"}, {"notes", notes}}}},
      {"update_downloading", UpdateCard{{{"kind", "downloading"}, {"version", "2.3.10"}, {"progress", 0.42}}}},
      {"up_to_date", UpdateCard{{{"kind", "none"}, {"current", "2.3.9"}}}},
      {"install_failed", UpdateCard{{{"kind", "install_error"}, {"version", "2.3.10"}, {"reportable", true}}}},
      {"disk_warning", LongPrompt{1'440'000, 180'000, true}},
      {"long_recording_question", LongPrompt{1'440'000, 60'000, false}},
      {"undo_failed_toast", CancelledToast{true, true}},
      {"plain_toast", CancelledToast{false, false}},
      {"hide_all", HideAll{}},
  };
  for (const auto& c : cases) {
    // The version passed in feeds the update cards: 2.3.9 appears as it is in up_to_date, while
    // the cards that offer an update show its next patch, 2.3.10.
    auto plan = gallery_plan("hud_gallery:" + c.id, true, "2.3.9");
    ASSERT_TRUE(plan) << c.id;
    EXPECT_EQ(plan->effect, c.effect) << c.id;
    // index is a position in cards(), which the walk uses to find its place, so it must lead back
    // to the same id.
    EXPECT_EQ(cards()[plan->index].id, c.id);
  }
  // A set drops duplicates, so reaching 25 also shows that no two cards share an id.
  std::set<std::string_view> ids;
  for (const auto& card : cards()) {
    ids.insert(card.id);
    EXPECT_TRUE(gallery_plan("hud_gallery:" + std::string(card.id), true, "1.0.0")) << card.id;
  }
  EXPECT_EQ(ids.size(), 25u);  // 24 surfaces and "hide_all"
}

TEST(Gallery, RefusalsAndTheNextPatch) {
  // The id is a real one, so the refusal comes from the developer flag alone.
  EXPECT_EQ(gallery_plan("hud_gallery:undo_toast", false, "1.0.0").error(),
            "The HUD gallery is only available in Brindor Dev.");
  EXPECT_EQ(gallery_plan("hud_gallery:nope", true, "1.0.0").error(), "unknown HUD gallery entry \"hud_gallery:nope\"");
  // A known card name without the "hud_gallery:" prefix is refused too, and the message quotes the
  // id as it was given.
  EXPECT_EQ(gallery_plan("undo_toast", true, "1.0.0").error(), "unknown HUD gallery entry \"undo_toast\"");
  EXPECT_EQ(next_patch("1.4.2"), "1.4.3");
  // The patch is raised as a number, so 99 becomes 100.
  EXPECT_EQ(next_patch("0.0.99"), "0.0.100");
  // Text without three numeric parts comes back unchanged instead of failing.
  EXPECT_EQ(next_patch("1.4"), "1.4");
  EXPECT_EQ(next_patch("1.4.x"), "1.4.x");
}

}  // namespace
}  // namespace brindor::hud::gallery
