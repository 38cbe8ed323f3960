// The gallery's walk on a manual clock: every card through the sim menu and
// Return on the sim shortcuts, the keys held exactly while a walk runs and
// given back at its end and when a step fails, the watch ending a walk whose
// surface went away, update cards, the degraded hold and its token, the
// toast's Undo, and where the label window sits.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "hud/gallery_walk.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_status_menu.h"

namespace brindor::hud::gallery {
namespace {

constexpr uint16_t kReturnKey = 36;
constexpr uint16_t kEscapeKey = 53;
const platform::Shortcut kReturnChord{0, kReturnKey};

// One record shape for whatever the host sends out. The typed calls are stored under short names
// such as "capture_cue", so tests can count them beside the events that carry their own names.
struct Emitted {
  std::string event;
  util::Json payload;
};

// A host whose clock moves only in advance and whose main-thread jobs run at once, so a walk plays
// out on the test's own thread in a fixed order. Tests change its public fields to stage what the
// walk sees.
class ManualHost final : public WalkHost {
 public:
  // Keeps a reference, so the shortcuts must outlive the host.
  explicit ManualHost(platform::sim::SimGlobalShortcuts& keys) : keys_(keys) {}

  bool developer() override { return dev; }
  std::string version() override { return "2.3.9"; }
  bool recording() override { return listening; }
  uint64_t now_ms() override { return now; }
  // Stores the absolute due time. Timers due at the same moment run in the order they were added,
  // because a multimap keeps equal keys in insertion order.
  void after(uint64_t delay_ms, std::function<void()> job) override {
    timers.emplace(now + delay_ms, std::move(job));
  }
  bool on_main(std::function<void()> job) override {
    job();
    return true;
  }
  // Only the code is recorded; the second argument is dropped.
  void emit_error(std::string_view code, std::string_view) override { emitted.push_back({"voice_error", code}); }
  void emit_capture_cue(std::string_view kind, bool captured) override {
    emitted.push_back({"capture_cue", {{"kind", kind}, {"captured", captured}}});
  }
  void emit_note(std::string_view note) override { emitted.push_back({"note", note}); }
  void emit_prompt(const LongPrompt& prompt) override {
    emitted.push_back({"long_recording_prompt", {{"stops_in_ms", prompt.stops_in_ms}}});
  }
  void emit(std::string_view event, const util::Json& payload) override {
    emitted.push_back({std::string(event), payload});
  }
  std::optional<std::string> degraded_override() override { return override_value; }
  void set_degraded_override(const std::optional<std::string>& reason) override { override_value = reason; }
  bool toast_up() override { return toast; }
  std::string hud_mode() override { return mode; }
  bool updater_visible() override { return false; }
  bool label_exists() override { return label_open; }
  // Adds to the same list as open_label, so the last script is the current label text whether the
  // window was new or reused.
  std::expected<void, std::string> run_label_script(const std::string& script) override {
    scripts.push_back(script);
    return {};
  }
  std::expected<void, std::string> open_label(const std::string& script) override {
    // Refuses before anything is recorded, so a failed opening leaves label_opens and scripts
    // untouched.
    if (refuse_label) return std::unexpected(std::string("no display"));
    label_open = true;
    ++label_opens;
    scripts.push_back(script);
    return {};
  }
  void place_label(bool) override {}
  void show_label() override {}
  void close_label() override { label_open = false; }
  // Goes through the sim shortcuts, so keys.registered() shows what the walk really holds, and a
  // refusal set on the sim reaches the walk as an error.
  std::expected<void, std::string> hold_key(WalkKey key) override {
    return keys_.register_shortcut({0, key == WalkKey::Return ? kReturnKey : kEscapeKey});
  }
  void release_key(WalkKey key) override {
    (void)keys_.unregister_shortcut({0, key == WalkKey::Return ? kReturnKey : kEscapeKey});
  }

  // Runs every timer due by `now + ms`, in order, moving the clock with them.
  void advance(uint64_t ms) {
    const uint64_t until = now + ms;
    // The end is fixed beforehand, but the map is read again on each turn, so a timer added by a
    // job also runs if it falls due within the span. advance(0) therefore runs the jobs that are
    // due right now.
    while (!timers.empty() && timers.begin()->first <= until) {
      auto it = timers.begin();
      // Keeps the clock from going back if a timer's due time has already passed.
      now = std::max(now, it->first);
      // The job is moved out and its entry erased before it runs, so the job is free to change the
      // timer map.
      auto job = std::move(it->second);
      timers.erase(it);
      job();
    }
    now = until;
  }
  size_t count(std::string_view event) const {
    return static_cast<size_t>(std::count_if(emitted.begin(), emitted.end(),
                                             [&](const Emitted& e) { return e.event == event; }));
  }

  bool dev = true;
  bool listening = false;
  bool toast = false;
  bool label_open = false;
  bool refuse_label = false;
  int label_opens = 0;
  uint64_t now = 1'000;
  // Stands for a surface that is still up; tests set "mini" to make the watch find it gone.
  std::string mode = "cue";
  std::optional<std::string> override_value;
  std::multimap<uint64_t, std::function<void()>> timers;
  std::vector<Emitted> emitted;
  std::vector<std::string> scripts;

 private:
  platform::sim::SimGlobalShortcuts& keys_;
};

// Joins the walk to the sim menu and shortcuts as an application would: a click is planned and
// then queued, a key press goes to on_key, and the effects end up in ManualHost.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    walk = std::make_shared<Walk>(host);
    // The handler holds its own share of the walk and passes on releases as well as presses,
    // leaving on_key to tell them apart.
    keys.set_handler([w = walk](const platform::Shortcut& s, platform::ShortcutState state) {
      w->on_key(s.keycode == kReturnKey ? WalkKey::Return : WalkKey::Escape, state == platform::ShortcutState::Pressed);
    });
    // The row must exist first, since the entries are appended under its id.
    ASSERT_TRUE(menu.insert_row(0, {.kind = platform::MenuRow::Kind::Submenu, .id = std::string(kMenuId),
                                    .label = std::string(kMenuTitle)}));
    for (const auto& entry : submenu_entries(host.dev)) ASSERT_TRUE(menu.submenu_append(kMenuId, entry));
    menu.set_click_handler([this](std::string_view id) {
      // Reads the developer flag at the time of the click, so a test can change it after the menu
      // was built.
      auto plan = gallery_plan(id, host.dev, host.version());
      if (!plan) return;
      // Copies the plan because the job runs after this handler has returned; choose then runs it
      // with advance(0).
      host.after(0, [w = walk, p = *plan] { w->walk_to(p.index, p); });
    });
  }
  void choose(std::string_view card) {
    menu.click(fmt::format("{}{}", kIdPrefix, card));
    host.advance(0);
  }
  // The assertion needs the key to be held at that moment, so this cannot be used to show that a
  // key is free.
  void press(uint16_t key) {
    ASSERT_TRUE(keys.press({0, key}));
    (void)keys.release({0, key});
    host.advance(0);
  }
  // Takes the text from the first quote up to the first semicolon and parses it as JSON, which
  // undoes the escaping. It needs at least one script and a label without a semicolon.
  std::string last_label() const {
    const std::string& s = host.scripts.back();
    const size_t start = s.find('"');
    return util::Json::parse(s.substr(start, s.find(';') - start)).get<std::string>();
  }

  // Declared before host, which binds a reference to it.
  platform::sim::SimGlobalShortcuts keys;
  platform::sim::SimStatusMenu menu;
  ManualHost host{keys};
  std::shared_ptr<Walk> walk;
};

TEST_F(WalkTest, ReturnWalksEveryCardFromTheMenuAndTheLastOneReleasesTheKeys) {
  std::vector<std::string> ids;
  for (const auto& entry : menu.submenu(kMenuId)) {
    if (entry.kind == platform::SubmenuEntry::Kind::Item && entry.id != "hud_gallery:hide_all") ids.push_back(entry.id);
  }
  ASSERT_EQ(ids.size(), 24u);
  host.listening = true;  // the prompt cards show over a recording
  // The prefix is cut off because choose adds it again.
  choose(ids.front().substr(kIdPrefix.size()));
  std::vector<std::string> labels{last_label()};
  for (size_t i = 1; i < ids.size(); ++i) {
    ASSERT_EQ(walk->current_card(), i - 1);
    // Return and Escape, still held on each card along the way.
    EXPECT_EQ(keys.registered().size(), 2u) << "card " << i - 1;
    host.advance(150);
    press(kReturnKey);
    labels.push_back(last_label());
  }
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(labels[i], cards()[i].title);
  // The window opens once, and later cards only change its text.
  EXPECT_EQ(host.label_opens, 1);
  EXPECT_EQ(host.count("long_recording_prompt"), 2u);
  EXPECT_EQ(host.count("long_recording_cancelled"), 3u);

  // Moving between cards has already sent hide events, so the end of the walk is measured as a
  // difference.
  const size_t hides = host.count(kHideEvent);
  press(kReturnKey);  // on the last card
  EXPECT_FALSE(walk->running());
  EXPECT_TRUE(keys.registered().empty());
  EXPECT_FALSE(walk->keys_on());
  EXPECT_FALSE(host.label_open);
  EXPECT_EQ(host.count(kHideEvent), hides + 1);
  EXPECT_TRUE(host.emitted.back().payload.is_null());
  EXPECT_FALSE(keys.press(kReturnChord)) << "Return is no longer held";
}

TEST_F(WalkTest, AStepThatCannotBePlannedEndsTheWalkAndGivesTheKeysBack) {
  choose("silence_stop");
  ASSERT_EQ(keys.registered().size(), 2u);
  const size_t hides = host.count(kHideEvent);
  host.dev = false;  // the next card's plan is refused
  press(kReturnKey);
  EXPECT_TRUE(walk->running()) << "a key press outside a developer build does nothing";
  // Calls the step directly, past the developer check that on_key makes, to reach the refused
  // plan.
  walk->step();
  EXPECT_FALSE(walk->running());
  EXPECT_TRUE(keys.registered().empty());
  EXPECT_EQ(host.count(kHideEvent), hides) << "a failed step leaves the surfaces";
}

TEST_F(WalkTest, EscapeHidesEverythingAndAKeyThatCannotBeHeldHoldsNeither) {
  choose("failure_keycap");
  press(kEscapeKey);
  EXPECT_FALSE(walk->running());
  EXPECT_TRUE(keys.registered().empty());
  EXPECT_EQ(host.count(kHideEvent), 1u);

  // The walk goes on without its keys; being refused one must not leave the other registered.
  keys.refuse_registrations("grabbed by another client");
  choose("failure_keycap");
  EXPECT_TRUE(walk->running());
  EXPECT_FALSE(walk->keys_on());
  EXPECT_TRUE(keys.registered().empty());
}

TEST_F(WalkTest, TheWatchEndsAWalkWhoseSurfaceWentAwayAndLeavesTheSurfacesAlone) {
  choose("lid_closed");
  host.mode = "mini";
  host.advance(1'800);
  ASSERT_TRUE(walk->running()) << "gone, but not yet 2 s after the card came up";
  // Now 2,200 ms after the card came up, past the 2 s grace.
  host.advance(400);
  EXPECT_FALSE(walk->running());
  EXPECT_TRUE(keys.registered().empty());
  EXPECT_FALSE(host.label_open);
  EXPECT_EQ(host.count(kHideEvent), 0u);
  // A later walk is not ended by the first walk's watch.
  choose("lid_closed");
  host.mode = "banner";
  // Long enough for a missing surface to end the walk, so staying alive shows that the watch
  // accepts "banner".
  host.advance(5'000);
  EXPECT_TRUE(walk->running());
}

TEST_F(WalkTest, APromptCardWithoutARecordingSaysSoAndEndsAfterTenSeconds) {
  host.mode = "mini";
  choose("disk_warning");
  EXPECT_EQ(last_label(), "Disk warning (while recording): Start a dictation first");
  EXPECT_EQ(host.count("long_recording_prompt"), 0u);
  // The mode has been "mini" from the start, which would end an ordinary card after about 2 s;
  // this card stays until 10 s, between the checks at 9,800 and 10,200 ms.
  host.advance(9'800);
  EXPECT_TRUE(walk->running());
  host.advance(400);
  EXPECT_FALSE(walk->running());
}

TEST_F(WalkTest, UpdateCardsClearTheCardOnlyWhenTheWalkLeavesThem) {
  choose("update_available");
  choose("update_downloading");
  // Going from one update card to the next hides the surfaces but sends no empty update card; the
  // null count below would otherwise be 2.
  EXPECT_EQ(host.count(kHideEvent), 1u);
  EXPECT_EQ(host.emitted.back().payload["kind"], "downloading");
  choose("microphone_permission");
  ASSERT_EQ(host.count(kHideEvent), 2u);
  const auto null_cards = std::count_if(host.emitted.begin(), host.emitted.end(), [](const Emitted& e) {
    return e.event == kUpdateCardEvent && e.payload.is_null();
  });
  EXPECT_EQ(null_cards, 1);
}

TEST_F(WalkTest, TwoDegradedCardsGiveBackTheOverrideSavedBeforeTheFirst) {
  host.override_value = "microphone";
  choose("accessibility_permission");
  EXPECT_EQ(host.override_value, "accessibility");
  host.advance(4'000);
  // Starts a second hold at 4,000 ms, with its own token. The value saved for later must stay
  // "microphone" and not become the first card's "accessibility".
  walk->hold_permission("accessibility_restart");  // a second degraded card's effect, within the hold
  EXPECT_EQ(host.override_value, "accessibility_restart");
  host.advance(6'500);  // the first card's release thread: its token is stale
  EXPECT_EQ(host.override_value, "accessibility_restart");
  // At 14,500 ms the second hold has run out too, and its release, whose token is current, puts
  // the saved value back.
  host.advance(4'000);
  EXPECT_EQ(host.override_value, "microphone");

  // An override someone else set meanwhile is left alone.
  walk->hold_permission("accessibility");
  host.override_value = "hotkey_refused";
  // Called without a token. The override is no longer the one the walk set, so it is not restored.
  walk->release_permission(std::nullopt);
  EXPECT_EQ(host.override_value, "hotkey_refused");
}

TEST_F(WalkTest, HideAllWithoutAWalkStillHidesAndClearsTheOverride) {
  choose("restart_needed");
  press(kEscapeKey);
  // Nothing was overridden before the card, so giving back the saved state means no override at
  // all.
  EXPECT_EQ(host.override_value, std::nullopt);
  choose("hide_all");
  EXPECT_EQ(host.count(kHideEvent), 2u);
  EXPECT_FALSE(walk->running());
}

TEST_F(WalkTest, TheUndoFailedToastPressesUndoOnceTheToastIsUp) {
  choose("undo_failed_toast");
  host.advance(300);
  EXPECT_EQ(host.count(kClickEvent), 0u);
  host.toast = true;
  // The walk looks for the toast repeatedly, so the click follows within 60 ms of its appearing.
  host.advance(60);
  ASSERT_EQ(host.count(kClickEvent), 1u);
  const auto click = std::find_if(host.emitted.begin(), host.emitted.end(),
                                  [](const Emitted& e) { return e.event == kClickEvent; });
  // Has the same fields as a click on a native surface, with the button given by name and the
  // coordinates left at zero.
  EXPECT_EQ(click->payload, (util::Json{{"x", 0.0}, {"y", 0.0}, {"native", true}, {"button", "undo"}}));

  host.toast = false;
  choose("undo_failed_toast");
  // The count stays at the earlier click, so the walk gave up without pressing.
  host.advance(2'500);
  EXPECT_EQ(host.count(kClickEvent), 1u) << "a toast that never came up is not pressed";
}

TEST_F(WalkTest, ALabelWindowThatCannotOpenLeavesTheCardGoing) {
  host.refuse_label = true;
  choose("failure_no_action");
  EXPECT_TRUE(walk->running());
  EXPECT_EQ(host.count("voice_error"), 1u);
  EXPECT_EQ(keys.registered().size(), 2u);
  // Frees the keys at once, with no timer to run, although the walk was never ended.
  walk->release_keys_now();  // the application's end
  EXPECT_TRUE(keys.registered().empty());
}

TEST(GalleryLabel, SitsAboveALowAnchorBelowAHighOneAndStaysOnTheMonitor) {
  const PixelRect monitor{0, 0, 1000, 800};
  struct Case {
    PixelRect anchor;
    double scale;
    PixelPoint expected;
  };
  // The numbers follow from a label 420 by 24 with a gap of 6. Centred on x 500 it starts at 500 -
  // 210 = 290; above is 700 - 24 - 6 = 670 and below is 40 + 60 + 6 = 106. The right limit is 1000
  // - 420 = 580.
  const std::vector<Case> cases{
      {{400, 700, 200, 60}, 1, {290, 670}},          // lower half: above
      {{400, 40, 200, 60}, 1, {290, 106}},           // upper half: below
      {{900, 40, 100, 60}, 1, {580, 106}},           // kept left of the right edge
      {{-50, 40, 100, 60}, 1, {0, 106}},             // kept right of the left edge
      {{800, 1400, 400, 120}, 2, {580, 1340}},  // doubled sizes and gap
  };
  for (const auto& c : cases) {
    // The scale 2 case uses a monitor twice as large in pixels, to go with the doubled label: 1000
    // - 420 = 580 and 1400 - 48 - 12 = 1340.
    const PixelRect mon = c.scale == 2 ? PixelRect{0, 0, 2000, 1600} : monitor;
    EXPECT_EQ(label_position(c.anchor, mon, c.scale), c.expected) << c.anchor.x << "," << c.anchor.y;
  }
  // Here the right limit is 300 - 420 = -120, so the left edge has to win.
  EXPECT_EQ(label_position({0, 0, 100, 10}, {0, 0, 300, 800}, 1).x, 0) << "a monitor narrower than the label";
}

TEST(GalleryLabel, TheScriptHandsTheTextAsOneJsonString) {
  // The text is escaped as JSON so that its quotes cannot end the string early. It is stored in a
  // global as well as passed to the function, because ?. skips the call while that function is
  // undefined.
  EXPECT_EQ(label_script("Say \"hi\""),
            "window.__brindorGalleryLabelText = \"Say \\\"hi\\\"\"; window.__brindorGalleryLabel?.(\"Say \\\"hi\\\"\");");
}

}  // namespace
}  // namespace brindor::hud::gallery
