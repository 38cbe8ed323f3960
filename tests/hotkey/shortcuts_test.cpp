/*
 * Checks how hotkey chords become desktop shortcut registrations, using a simulated facility and a
 * main loop the test runs by hand. A wish is stored with set_desired, schedule_reconcile posts the
 * work, and draining the loop carries it out. Afterwards a chord is either registered with the
 * facility, with nullopt as the tap's copy, or left to the tap. Simulated presses travel back
 * through on_shortcut and the press route into a list of sent actions.
 */
#include "hotkey/shortcuts.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/key_synth.h"
#include <deque>

#include "platform/main_loop.h"
#include "platform/sim/sim_global_shortcuts.h"

namespace brindor::hotkey::shortcuts {
namespace {

using platform::Shortcut;
using platform::ShortcutState;

// Dereferences the result unchecked, so the text must be a valid binding.
binding::Binding parsed(std::string_view text) { return *binding::parse(text); }

TEST(Accelerators, Spellings) {
  struct Case {
    std::string_view binding;
    std::string_view text;
  };
  // Modifiers come out in the fixed order Control, Option, Shift, Cmd whatever order was given,
  // and Return is written as Enter.
  const Case cases[] = {
      {"Control+Cmd+KeyV", "Control+Cmd+KeyV"},
      {"Cmd+Shift+Option+Control+F13", "Control+Option+Shift+Cmd+F13"},
      {"Control+Option+Return", "Control+Option+Enter"},
      {"Control+Option+Space", "Control+Option+Space"},
  };
  for (const auto& c : cases) {
    auto text = accelerator_for(parsed(c.binding));
    ASSERT_TRUE(text) << c.binding;
    EXPECT_EQ(*text, c.text);
    auto back = parse_accelerator(*text);
    ASSERT_TRUE(back) << *text;
    // The round trip compares the key code alone; the modifier flags are checked once, at the end
    // of the test.
    const auto combo = std::get<binding::Combo>(parsed(c.binding));
    EXPECT_EQ(back->keycode, combo.key);
  }
  EXPECT_EQ(accelerator_for(parsed("OptionDouble")).error(),
            "binding must be a Combo, got " + binding::debug_string(parsed("OptionDouble")));
  // The combo is built by hand to reach the keymap check with a key code that has no name.
  EXPECT_EQ(accelerator_for(binding::Combo{{true, false, false, true}, 0x7f}).error(),
            "keycode 0x7f has no keymap entry");
  EXPECT_EQ(parse_accelerator("Control+Cmd+KeyV")->flags, platform::kFlagControl | platform::kFlagCommand);
}

// A main loop the test turns by hand.
class ManualLoop final : public platform::MainLoop {
 public:
  int run() override {
    while (!jobs_.empty()) {
      // The job is moved out and removed before it runs, since it may post another one and change
      // the queue. Jobs posted that way run in the same call.
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
    }
    return 0;
  }
  bool post(std::function<void()> job) override {
    if (ended_) return false;
    jobs_.push_back(std::move(job));
    return true;
  }
  void quit(int) override {}
  bool is_main_thread() const override { return true; }
  bool is_running() const override { return true; }
  bool ended_ = false;

 private:
  std::deque<std::function<void()>> jobs_;
};

// A registration, its tap copy and the main loop it reconciles on.
struct Rig {
  // The members below hold references to this one and to armed, and the route refers to both
  // shortcuts. Members are initialised in declaration order, so keep the referenced ones first.
  platform::sim::SimGlobalShortcuts facility;
  ManualLoop loop;
  // Records each copy handed to the tap, oldest first; nullopt means the tap is to hold no chord.
  // The tests look at the last entry.
  std::vector<std::optional<binding::Binding>> recording_tap;
  std::vector<std::optional<binding::Binding>> paste_tap;
  // Shared with the paste shortcut by reference, so a test flips it here and then reconciles.
  std::atomic<bool> armed{false};
  RecordingShortcut recording{facility, [this](const auto& b) { recording_tap.push_back(b); }};
  PasteShortcut paste{facility, [this](const auto& b) { paste_tap.push_back(b); }, armed};
  std::vector<event_tap::Action> sent;
  PressRoute route{paste, recording, [this](const event_tap::Action& a) {
                     sent.push_back(a);
                     return true;
                   }};

  Rig() { facility.set_handler([this](const Shortcut& s, ShortcutState st) { on_shortcut(route, s, st); }); }
  // Runs what was posted to the main loop.
  void drain() { loop.run(); }
  MainPost post() {
    return [this](std::function<void()> job) { return loop.post(std::move(job)); };
  }
  // Goes through all three steps, so the registration is settled when this returns.
  void set_recording(std::string_view text) {
    recording.set_desired(parsed(text));
    recording.schedule_reconcile();
    drain();
  }
};

const Shortcut kControlOptionSpace{platform::kFlagControl | platform::kFlagOption, 49};
const Shortcut kDefaultPaste{platform::kFlagControl | platform::kFlagCommand, 9};

TEST(RecordingShortcut, LifecycleAgainstTheSim) {
  Rig rig;
  rig.recording.init(rig.post(), false);
  rig.set_recording("Control+Option+Space");
  EXPECT_EQ(rig.facility.registered(), std::vector{kControlOptionSpace});
  ASSERT_FALSE(rig.recording_tap.empty());
  EXPECT_EQ(rig.recording_tap.back(), std::nullopt);  // the tap's copy is absent

  // A press through the desktop toggles.
  EXPECT_TRUE(rig.facility.press(kControlOptionSpace));
  EXPECT_TRUE(rig.facility.release(kControlOptionSpace));
  // One action for a press and a release: only the press toggles.
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event_tap::Toggle>(rig.sent[0]));

  // The same binding again registers nothing new.
  const auto before = rig.facility.requests().size();
  rig.set_recording("Option+Control+Space");
  // Another modifier order parses to the same chord, so the facility must not be asked again.
  EXPECT_EQ(rig.facility.requests().size(), before);

  // Esc stays on the tap; modifier-only bindings too, and the chord is released.
  rig.set_recording("Control+Escape");
  EXPECT_TRUE(rig.facility.registered().empty());
  EXPECT_EQ(rig.recording_tap.back(), parsed("Control+Escape"));
  // Registers the chord once more so that switching to FnTap has something to release.
  rig.set_recording("Control+Option+Space");
  rig.set_recording("FnTap");
  EXPECT_TRUE(rig.facility.registered().empty());
  EXPECT_EQ(rig.recording_tap.back(), parsed("FnTap"));
  EXPECT_FALSE(rig.facility.press(kControlOptionSpace));
}

// When the desktop refuses a registration, the tap must get the chord back, or no one would react
// to it.
TEST(RecordingShortcut, RefusalsKeepTheBindingOnTheTap) {
  Rig rig;
  rig.recording.init(rig.post(), false);
  rig.facility.refuse_registrations("BadAccess");
  rig.set_recording("Control+Option+Space");
  EXPECT_TRUE(rig.facility.registered().empty());
  EXPECT_EQ(rig.recording_tap.back(), parsed("Control+Option+Space"));
  EXPECT_FALSE(rig.recording.registered());

  // A registration the desktop will not release stays live.
  rig.facility.refuse_registrations(std::nullopt);
  rig.set_recording("Control+Option+Space");
  rig.facility.refuse_unregistrations("busy");
  rig.set_recording("Control+Option+KeyR");
  // The old chord could not be released, so it is still the recorded registration and
  // Control+Option+KeyR is not registered beside it.
  EXPECT_EQ(rig.recording.registered(), kControlOptionSpace);
  EXPECT_EQ(rig.facility.registered(), std::vector{kControlOptionSpace});
}

TEST(RecordingShortcut, ShortcutsOffKeepsChordsOnTheTap) {
  // The switch needs both the .dev bundle id and exactly "1"; even a leading space turns it down.
  EXPECT_TRUE(RecordingShortcut::shortcuts_off("com.brindor.app.dev", "1"));
  EXPECT_FALSE(RecordingShortcut::shortcuts_off("com.brindor.app", "1"));
  EXPECT_FALSE(RecordingShortcut::shortcuts_off("com.brindor.app.dev", "true"));
  EXPECT_FALSE(RecordingShortcut::shortcuts_off("com.brindor.app.dev", " 1"));
  EXPECT_FALSE(RecordingShortcut::shortcuts_off("com.brindor.app.dev", std::nullopt));
  Rig rig;
  // With true here the facility is left alone and an ordinary chord stays with the tap.
  rig.recording.init(rig.post(), true);
  rig.set_recording("Control+Option+Space");
  EXPECT_TRUE(rig.facility.registered().empty());
  EXPECT_EQ(rig.recording_tap.back(), parsed("Control+Option+Space"));
}


TEST(PasteShortcut, RegisteredOnlyWhileArmed) {
  Rig rig;
  rig.paste.attach(rig.post());
  rig.paste.set_desired(parsed("Control+Cmd+KeyV"));
  rig.paste.schedule_reconcile();
  rig.drain();
  // The chord is wanted but not armed, so nothing may be registered yet.
  EXPECT_TRUE(rig.facility.registered().empty());
  rig.armed = true;
  rig.paste.schedule_reconcile();
  rig.drain();
  EXPECT_EQ(rig.facility.registered(), std::vector{kDefaultPaste});
  EXPECT_EQ(rig.paste_tap.back(), std::nullopt);
  rig.armed = false;
  // The registration changes in a posted job, so the flag is followed by a reconcile and a drain
  // before the check.
  rig.paste.schedule_reconcile();
  rig.drain();
  EXPECT_TRUE(rig.facility.registered().empty());
}

TEST(PasteShortcut, PressAndReleaseStampTheChord) {
  Rig rig;
  rig.armed = true;
  rig.paste.attach(rig.post());
  rig.paste.set_desired(parsed("Control+Cmd+KeyV"));
  rig.paste.schedule_reconcile();
  rig.drain();
  EXPECT_EQ(rig.paste.chord_stamps().presses, 0u);
  EXPECT_FALSE(rig.paste.chord_stamps().last_press);

  ASSERT_TRUE(rig.facility.press(kDefaultPaste));
  auto held = rig.paste.chord_stamps();
  EXPECT_EQ(held.presses, 1u);
  // released_press carries the number of the press that was released. It trails presses while the
  // chord is down and equals it afterwards: 1 and 0 here, then 1 and 1.
  EXPECT_EQ(held.released_press, 0u);  // still down
  EXPECT_TRUE(held.last_press);
  ASSERT_EQ(rig.sent.size(), 1u);
  // The action carries the same number as the press count, which ties a paste to its stamps.
  EXPECT_EQ(std::get<event_tap::Paste>(rig.sent[0]).sequence, 1u);

  ASSERT_TRUE(rig.facility.release(kDefaultPaste));
  auto released = rig.paste.chord_stamps();
  EXPECT_EQ(released.presses, 1u);
  EXPECT_EQ(released.released_press, 1u);
  ASSERT_TRUE(released.last_release);
  // Equality is allowed because two quick clock readings can be the same.
  EXPECT_GE(*released.last_release, *released.last_press);
}

TEST(PasteShortcut, WithoutTheMainLoopTheTapHoldsTheChord) {
  Rig rig;
  rig.paste.set_desired(parsed("Control+Cmd+KeyV"));
  // Nothing was attached, so there is no loop to drain: the tap gets the chord during this call
  // and the facility is never asked.
  rig.paste.schedule_reconcile();
  EXPECT_EQ(rig.paste_tap.back(), parsed("Control+Cmd+KeyV"));
  EXPECT_TRUE(rig.facility.requests().empty());
}

}  // namespace
}  // namespace brindor::hotkey::shortcuts
