// The chord-release gate, the key that types "v", the key post and the focus probe.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "dictation/paste_keys.h"
#include "hotkey/shortcuts.h"
#include "paste_fixture.h"

namespace brindor::dictation::paste::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HidEventType;
using platform::kFlagCommand;
using platform::kFlagShift;
using platform::sim::SimKeyboardLayout;
using platform::sim::SimKeySynth;
using testing::ScriptedChord;
using testing::ScriptedTime;

// One case's clock, chord and keys. Offsets count from the moment the gate starts, so a negative
// one is an event that came before it.
struct GateWorld {
  ScriptedTime time;
  ScriptedChord chord;
  SimKeySynth keys{nullptr};
  util::Instant at(std::chrono::nanoseconds offset) const { return time.origin() + offset; }
};

// A script and the outcome it must lead to. waited_ms runs until the chord is seen clear,
// settled_ms is the pause after that; a gate that times out has no settle.
struct GateCase {
  const char* name;
  std::optional<uint64_t> action_press;
  std::function<void(GateWorld&)> script;
  bool timed_out;
  bool v_down;
  uint64_t flags;
  uint64_t waited_ms;
  uint64_t settled_ms;
  bool live_press;
  bool released_event_seen;
};

TEST(ChordGate, WaitsOutTheChordThatAskedAndNothingElse) {
  const GateCase cases[] = {
      {"nothing pressed, nothing held: released at the first look", std::nullopt, [](GateWorld&) {}, false, false, 0,
       0, 0, false, true},
      {"the caller's press released long ago still settles 30 ms", 1,
       [](GateWorld& w) {
         // The release is already 100 ms old, yet a press named by the caller still costs the full
         // settle: waited 0 ms, settled 30 ms.
         w.chord.press(w.at(-200ms));
         w.chord.release(w.at(-100ms));
       },
       false, false, 0, 0, 30, true, true},
      {"a chord held 200 ms is waited for, then settled", 1,
       [](GateWorld& w) {
         w.chord.press(w.at(-50ms));
         w.keys.set_modifier_flags(kFlagCommand);
         // Flags and release stamp change at the same instant, so the wait ends at 200 ms and the
         // settle at 230 ms.
         w.time.at(200ms, [&w] {
           w.keys.set_modifier_flags(0);
           w.chord.release(w.at(200ms));
         });
       },
       false, false, 0, 200, 30, true, true},
      {"modifiers held past the limit time out with their flags", 1,
       [](GateWorld& w) {
         w.chord.press(w.at(-50ms));
         // Command is 0x100000 and Shift 0x20000, which gives the expected 0x120000; the extra
         // 0x100 must not show up in it.
         w.keys.set_modifier_flags(kFlagCommand | kFlagShift | 0x100);  // bits outside the mask are ignored
       },
       true, false, 0x120000, 800, 0, true, false},
      {"V held past the limit times out with V down", 1,
       [](GateWorld& w) {
         w.chord.press(w.at(-50ms));
         // Nothing lets the key go, so the gate gives up at its 800 ms limit. No modifier is set:
         // V alone is enough to hold it.
         w.keys.hold_key(kVKeycode, true);
       },
       true, true, 0, 800, 0, true, false},
      {"a second press during the gate re-arms it", 1,
       [](GateWorld& w) {
         w.chord.press(w.at(-50ms));
         w.keys.set_modifier_flags(kFlagCommand);
         w.time.at(100ms, [&w] {
           w.keys.set_modifier_flags(0);
           w.chord.release(w.at(100ms));
         });
         // This press falls inside the settle that began at 100 ms and would have ended at 130 ms.
         // The wait must carry on to the release at 300 ms, which is why the case expects 300 ms
         // waited and not 100 ms.
         w.time.at(110ms, [&w] {
           w.chord.press(w.at(110ms));
           w.keys.set_modifier_flags(kFlagCommand);
         });
         w.time.at(300ms, [&w] {
           w.keys.set_modifier_flags(0);
           w.chord.release(w.at(300ms));
         });
       },
       false, false, 0, 300, 30, true, true},
      {"keys up before the release is stamped: waits for the stamp", 1,
       [](GateWorld& w) {
         w.chord.press(w.at(-10ms));
         // The key state is clear from the start, so the missing release stamp alone accounts for
         // the 50 ms wait.
         w.time.at(50ms, [&w] { w.chord.release(w.at(50ms)); });
       },
       false, false, 0, 50, 30, true, true},
      {"a release 10 ms ago settles for 30 ms from the first clear look", std::nullopt,
       [](GateWorld& w) {
         w.chord.press(w.at(-100ms));
         // Counted from the release, 20 ms would be left; the expected 30 ms shows that the settle
         // starts at the gate's first look.
         w.chord.release(w.at(-10ms));
       },
       false, false, 0, 0, 30, true, true},
      {"a stale unreleased press without a caller does not hold the paste", std::nullopt,
       [](GateWorld& w) { w.chord.press(w.at(-5s)); }, false, false, 0, 0, 0, false, false},
      {"a recent unreleased press without a caller is waited for", std::nullopt,
       [](GateWorld& w) {
         // Without a caller's press number the age of the press decides: 100 ms old is waited for,
         // while the 5 s old one in the case above is ignored.
         w.chord.press(w.at(-100ms));
         w.time.at(40ms, [&w] { w.chord.release(w.at(40ms)); });
       },
       false, false, 0, 40, 30, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so no held key, stamp or scheduled action carries over into the
    // next.
    GateWorld w;
    c.script(w);
    const auto reader = w.chord.reader();
    // The limit is 800 ms of virtual time, so the cases that time out cost no real waiting.
    const auto out = wait_for_chord_release({w.time, reader, w.keys}, 800, c.action_press);
    EXPECT_EQ(out.action_press, c.action_press);
    EXPECT_EQ(out.timed_out, c.timed_out);
    EXPECT_EQ(out.v_down, c.v_down);
    EXPECT_EQ(out.flags, c.flags);
    EXPECT_EQ(whole_ms(out.waited), c.waited_ms);
    EXPECT_EQ(whole_ms(out.settled), c.settled_ms);
    EXPECT_EQ(out.live_press, c.live_press);
    EXPECT_EQ(out.released_event_seen, c.released_event_seen);
  }
}

TEST(ChordGate, NoChordAtAllCostsNoSleep) {
  ScriptedTime time;
  SimKeySynth keys(nullptr);
  // An empty reader stands for having no chord counters. The sleep count is checked rather than
  // the elapsed time, since a sleep of zero length would also count.
  const ChordStampReader none;
  const auto out = wait_for_chord_release({time, none, keys}, 800, std::nullopt);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(time.sleeps(), 0u);
}

// The stamps the paste chord's registration writes hold the gate while V is
// down, and let it go once the chord is released.
TEST(ChordGate, WaitsForTheRegisteredChordsRelease) {
  GateWorld w;
  hotkey::shortcuts::ChordStampBoard board(w.time.origin() - 1s);
  // Copies the board's stamps field by field into the type the gate reads, afresh on each call, so
  // the gate sees a release stamped while it waits.
  const ChordStampReader reader = [&board] {
    const auto s = board.read();
    return ChordStamps{s.presses, s.released_press, s.last_press, s.last_release};
  };
  // The number the board hands out for this press is what the gate gets as the press that asked
  // for the paste.
  const uint64_t press = board.stamp_press(w.at(-20ms));
  w.keys.hold_key(kVKeycode, true);
  // V comes up 100 ms before the release is stamped. The expected 250 ms wait shows that the key
  // state by itself does not open the gate.
  w.time.at(150ms, [&w] { w.keys.hold_key(kVKeycode, false); });
  w.time.at(250ms, [&] { board.stamp_release(w.at(250ms)); });
  const auto out = wait_for_chord_release({w.time, reader, w.keys}, 800, press);
  EXPECT_FALSE(out.timed_out);
  EXPECT_TRUE(out.live_press);
  EXPECT_EQ(whole_ms(out.waited), 250u);
  EXPECT_EQ(whole_ms(out.settled), 30u);
}

// Borrows the paste fixture for its captured log lines; no paste runs here.
class GateLog : public testing::PasteTest {};

TEST_F(GateLog, ReleasedWithAWaitTimedOutOrSilent) {
  GateOutcome released{.action_press = 2, .waited = 200ms, .settled = 30ms, .released_event_seen = true,
                       .live_press = true};
  log_chord_outcome(released, 800);
  // No wait, no settle and no timeout: this outcome must log nothing, so the four outcomes leave
  // three lines.
  GateOutcome instant{};
  log_chord_outcome(instant, 800);
  GateOutcome timed_out{.action_press = 1, .waited = 800ms, .timed_out = true, .flags = 0x120000, .live_press = true};
  log_chord_outcome(timed_out, 800);
  // Differs from the timeout above in having V down, no flags and no press number, which must
  // print as mods=0x0 and action_press=none.
  GateOutcome v_held{.waited = 800ms, .timed_out = true, .v_down = true};
  log_chord_outcome(v_held, 800);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "paste: chord released (released_event_seen=true waited=200ms settled=30ms); proceeding with synth",
                "paste: chord release gate timed out after 800ms (hid v_down=false mods=0x120000; "
                "released_event_seen=false; action_press=1); synthesizing anyway",
                "paste: chord release gate timed out after 800ms (hid v_down=true mods=0x0; "
                "released_event_seen=false; action_press=none); synthesizing anyway",
            }));
}

TEST(DiagnosticFields, TellTheGateAndTheHidState) {
  SimKeySynth keys(nullptr);
  platform::sim::SimAccessibility ax(nullptr);
  ax.set_secure_input(true);
  // 0.0424 s is 42.4 ms and prints as 42. The infinite key-up reading below has no millisecond
  // value and prints as the largest 64-bit number.
  keys.set_seconds_since(HidEventType::FlagsChanged, 0.0424);
  keys.set_seconds_since(HidEventType::KeyUp, std::numeric_limits<double>::infinity());
  // 12700 us prints as 12ms: gate durations are cut down to whole milliseconds, whereas HID
  // seconds are rounded.
  const GateOutcome gate{.action_press = 3, .waited = 12700us, .settled = 30ms, .released_event_seen = true,
                         .live_press = true};
  EXPECT_EQ(gate_diagnostic_fields(gate, keys),
            "chord_waited=12ms chord_settled=30ms live_press=true timed_out=false ms_since_last_hid_flagschange=42 "
            "action_press=3");
  const util::Instant now(std::chrono::hours(5));
  // No last_release is set, so ms_since_released prints none even though the gate's own
  // released_event_seen is true. The two fields come from different sources.
  const ChordStamps fresh{.presses = 3, .released_press = 3, .last_press = now - 250ms};
  EXPECT_EQ(synth_timing_fields(gate, fresh, now, keys, ax),
            "released_event_seen=true ms_since_released=none ms_since_pressed=250 "
            "ms_since_last_hid_keyup=18446744073709551615 secure_input=true");
}

TEST(DiagnosticFields, HidSecondsBecomeWholeMilliseconds) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Half a millisecond rounds up: 0.0004 s gives 0 and 0.0005 s gives 1. Readings with no usable
  // value (negative, infinite, NaN or beyond 64 bits) give the maximum, so they can't pass for a
  // recent event.
  const std::pair<double, uint64_t> cases[] = {
      {0.25, 250}, {0.0004, 0}, {0.0005, 1}, {0.0, 0}, {-1.0, kMax},
      {std::numeric_limits<double>::infinity(), kMax}, {std::nan(""), kMax}, {1e30, kMax},
  };
  SimKeySynth keys(nullptr);
  for (auto [seconds, ms] : cases) {
    keys.set_seconds_since(HidEventType::KeyUp, seconds);
    EXPECT_EQ(ms_since_last_hid_event(keys, HidEventType::KeyUp), ms) << seconds;
  }
}

TEST(SynthCmdV, PostsCommandWithTheKeycodeOrNamesTheStepThatFailed) {
  SimKeySynth keys(nullptr);
  // The keycode goes through as given; finding the key that types "v" is the layout lookup's job.
  ASSERT_TRUE(synth_paste(keys, 47).has_value());
  EXPECT_EQ(keys.posted(), (std::vector<platform::sim::SimKeystroke>{{47, kFlagCommand}}));
  // One entry for each step at which a post can fail. The wording is compared in full, so a change
  // to an error text must be made here too.
  const std::pair<platform::KeySynthFailure, std::string_view> failures[] = {
      {platform::KeySynthFailure::EventSource, "paste error: the X server takes no synthetic keys (XTEST)"},
      {platform::KeySynthFailure::KeyDown, "paste error: the paste key press could not be made"},
      {platform::KeySynthFailure::KeyUp, "paste error: the paste key release could not be made"},
  };
  for (auto [failure, text] : failures) {
    keys.fail_posts(failure);
    auto posted = synth_paste(keys, 9);
    ASSERT_FALSE(posted.has_value());
    EXPECT_EQ(posted.error().display(), text);
  }
  // Still the one keystroke of the successful post: the three failures recorded nothing.
  EXPECT_EQ(keys.posted().size(), 1u);
}

// ---------------------------------------------------------------- the V key

TEST(LayoutKeycode, FindsTheKeyThatTypesV) {
  struct Case {
    const char* name;
    std::optional<SimKeyboardLayout::Layout> layout;
    uint16_t keycode;
  };
  // Key 3 types "vv", which contains v but is not exactly v, and key 9 types k. The search must
  // find no match and answer the fallback, 9, although that key types something else here.
  SimKeyboardLayout::KeyMap no_v{{9, u"k"}, {3, u"vv"}};
  const Case cases[] = {
      {"US", SimKeyboardLayout::us(), 9},
      {"Dvorak puts v on another key", SimKeyboardLayout::dvorak(), 47},
      {"a layout without a key map", SimKeyboardLayout::Layout{"com.example.bare", std::nullopt}, 9},
      {"a layout where nothing types exactly v", SimKeyboardLayout::Layout{"com.example.nov", no_v}, 9},
      {"no layout source at all", std::nullopt, 9},
      {"a layout without an identifier", SimKeyboardLayout::Layout{std::nullopt, SimKeyboardLayout::dvorak().keys}, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimKeyboardLayout layout;
    layout.set_layout(c.layout);
    // An empty cache for each case, so no answer can come from the layout before it.
    LayoutKeycodeCache cache;
    EXPECT_EQ(layout_keycode_on_main(layout, cache), c.keycode);
  }
}

TEST(LayoutKeycode, TheCacheAnswersTheSameLayoutWithoutSearching) {
  SimKeyboardLayout layout;
  layout.set_layout(SimKeyboardLayout::dvorak());
  LayoutKeycodeCache cache;
  EXPECT_EQ(layout_keycode_on_main(layout, cache), 47);
  // The sim counts its key translations. An unchanged count after the second call proves that the
  // answer came from the cache.
  const size_t searched = layout.translations();
  EXPECT_EQ(layout_keycode_on_main(layout, cache), 47);
  EXPECT_EQ(layout.translations(), searched);
  // The same cache now meets another identifier, so the entry must be replaced and not answered:
  // 9, after a new search.
  layout.set_layout(SimKeyboardLayout::us());
  EXPECT_EQ(layout_keycode_on_main(layout, cache), 9);
  EXPECT_GT(layout.translations(), searched);
  EXPECT_EQ(cache.id, "com.apple.keylayout.US");
  // Without an identifier nothing is cached.
  layout.set_layout(SimKeyboardLayout::Layout{std::nullopt, SimKeyboardLayout::dvorak().keys});
  EXPECT_EQ(layout_keycode_on_main(layout, cache), 47);
  // Still the US entry from before. The unnamed Dvorak layout was searched and gave 47, but with
  // no identifier to compare later it must not overwrite the cache.
  EXPECT_EQ(cache.keycode, 9);
}

TEST(KeycodeProbe, SaysWhereItsAnswerCameFrom) {
  // The flags choose the route: on_main looks up inline, refuse makes post() fail, cached fills
  // the cache first, and run_job_first lets the queued lookup finish before the answer is
  // collected.
  struct Case {
    const char* name;
    bool on_main;
    bool refuse;
    bool cached;
    bool run_job_first;
    uint16_t keycode;
    KeycodeSource source;
  };
  const Case cases[] = {
      {"on the main thread the lookup is inline", true, false, false, false, 47, KeycodeSource::Fresh},
      {"a queued lookup that ran is fresh", false, false, false, true, 47, KeycodeSource::Fresh},
      {"a queued lookup not run yet, with a cache, is last known", false, false, true, false, 47,
       KeycodeSource::LastKnown},
      {"a queued lookup never run, no cache, falls back after the wait", false, false, false, false, 9,
       KeycodeSource::Fallback},
      {"a main loop that refuses the job, no cache, falls back", false, true, false, false, 9,
       KeycodeSource::Fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Layout and cache are declared before the loop and so outlive it; a lookup job that was never
    // run is dropped with the loop.
    SimKeyboardLayout layout;
    layout.set_layout(SimKeyboardLayout::dvorak());
    LayoutKeycodeCache cache;
    // Fills the cache with Dvorak's 47. That is how the last-known case can answer 47 while its
    // own lookup is still queued.
    if (c.cached) layout_keycode_on_main(layout, cache);
    testing::HeldMainLoop loop;
    loop.on_main = c.on_main;
    loop.refuse = c.refuse;
    auto probe = spawn_keycode_probe(loop, layout, cache, nullptr);
    // Skipping this leaves the lookup queued, so collect() must answer from the cache, or with 9
    // if the cache is empty.
    if (c.run_job_first) loop.run_held();
    EXPECT_EQ(probe.collect(), std::make_pair(c.keycode, c.source));
  }
}

// ---------------------------------------------------------------- focus

TEST(FocusRead, DescribesTheFocusedElement) {
  using platform::FocusedElement;
  struct Case {
    FocusedElement focus;
    std::string text;
    bool has_pid;
  };
  // A missing pid and pid 0 give the same result: "0/" in the text and has_pid false. An error
  // code without a name, such as -1, is printed as a number.
  const Case cases[] = {
      {{.system_element = false}, "unavailable", false},
      {{.focus_error = platform::kAxErrorApiDisabled}, "none/api_disabled", false},
      {{.focus_error = platform::kAxErrorNoValue}, "none/no_value", false},
      {{.focus_error = -1}, "none/err-1", false},
      {{.pid = 4242, .role = "AXTextArea"}, "4242/AXTextArea", true},
      {{.pid = 4242, .role_error = platform::kAxErrorAttributeUnsupported}, "4242/attribute_unsupported", true},
      {{.pid = std::nullopt, .role = "AXTextField"}, "0/AXTextField", false},
      {{.pid = 0, .role = "AXTextField"}, "0/AXTextField", false},
  };
  for (const auto& c : cases) {
    platform::sim::SimAccessibility ax(nullptr);
    ax.script_focus(c.focus);
    const auto read = ax_focus(ax);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.has_pid, c.has_pid) << c.text;
  }
}

TEST(FocusRead, ErrorNames) {
  // The last code has no name and must come out as "err" followed by the number, so that a log
  // line still identifies it.
  const std::pair<int32_t, std::string_view> cases[] = {
      {-25202, "invalid_element"}, {-25204, "cannot_complete"}, {-25205, "attribute_unsupported"},
      {-25211, "api_disabled"},    {-25212, "no_value"},        {-25200, "err-25200"},
  };
  for (auto [code, name] : cases) EXPECT_EQ(ax_error_name(code), name);
}

TEST(FocusProbe, PendingUntilTheThreadAnswersThenHeld) {
  platform::sim::SimAccessibility ax(nullptr);
  ax.script_focus(platform::FocusedElement{.pid = 77, .role = "AXButton"});
  // Holds the focus read on its thread until the test opens it, which makes the "pending" answer
  // certain instead of a race.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  ax.on_focus_read([opened] { opened.wait(); });
  auto probe = spawn_focus_probe(ax, nullptr);
  EXPECT_EQ(probe.collect(), "pending");
  EXPECT_EQ(probe.pid(), std::nullopt);
  gate.set_value();
  // Waits in real time, at most 5 s, since the probe's thread does not run on the virtual clock.
  // The earlier "pending" did not use up the probe: the answer can still be collected.
  probe.poll(5s);
  EXPECT_EQ(probe.collect(), "77/AXButton");
  EXPECT_EQ(probe.pid(), 77);
}

TEST(FocusProbe, AClosedProbeIsUnavailable) {
  // A closed probe has no answer to come, so even after a poll it says "unavailable" and not
  // "pending".
  auto probe = FocusProbe::closed();
  probe.poll(10ms);
  EXPECT_EQ(probe.collect(), "unavailable");
  EXPECT_EQ(probe.pid(), std::nullopt);
}

TEST(AccessibilityTrust, ThePromptAnswersTheTrust) {
  platform::sim::SimAccessibility ax(nullptr);
  ax.set_trusted(false);
  EXPECT_FALSE(prompt_accessibility_trust(ax));
  ax.set_trusted(true);
  EXPECT_TRUE(prompt_accessibility_trust(ax));
  // Both calls count as prompts, the one in the trusted state included.
  EXPECT_EQ(ax.prompts(), 2u);
}

}  // namespace
}  // namespace brindor::dictation::paste::desktop
