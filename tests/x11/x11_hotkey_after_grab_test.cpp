// The recording hotkey after the grabbed paste chord, on a private Xvfb: the
// grab hides the chord's key releases from the window in front, but the
// hotkey machine must still hear them, or it keeps a modifier held and the
// next modifier double tap does nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "hotkey/binding.h"
#include "hotkey/event_tap.h"
#include "hotkey/record_hold.h"
#include "hotkey/tap_guard.h"
#include "platform/key_synth.h"
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

namespace event_tap = hotkey::event_tap;

// Types real keys with xdotool and counts how often the hotkey machine asks for a toggle. The
// fixture builds a TapGuard and an EventTap on the desktop's keyboard tap, while the same
// desktop's global shortcuts grab the paste chord. Each toggle raises the atomic counter in
// CountingHost, which the test thread polls. The test registers the chord, checks the double tap
// once, and then for each case types the chord, waits until the shortcut handler hears its press,
// and checks the double tap again.
class CountingHost final : public event_tap::EmitHost {
 public:
  void toggle(const std::optional<hotkey::sm::TapTimings>&) override { ++toggles; }
  void cancel() override {}
  void paste(std::optional<uint64_t>) override {}
  // Stays true even after a toggle, so the machine is never told that a take is running.
  bool recorder_idle() override { return true; }
  std::atomic<int> toggles{0};
};

class X11HotkeyAfterGrabTest : public X11DesktopTest {
 protected:
  void SetUp() override {
    X11DesktopTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only; without this
    // check the lines below would use desktop_ members that may not be set.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(desktop_->keyboard_tap) << "no XInput 2 on " << server_->display();
    ASSERT_TRUE(desktop_->global_shortcuts);
    guard_ = std::make_unique<hotkey::tap_guard::TapGuard>(*desktop_->keyboard_tap, *desktop_->accessibility,
                                                            hotkey::tap_guard::GuardConfig{});
    tap_ = std::make_unique<event_tap::EventTap>(
        event_tap::Deps{*guard_, *desktop_->keyboard_tap, *desktop_->accessibility, host_, holds_});
    tap_->set_recording_binding(hotkey::binding::parse("OptionDouble").value());
    ASSERT_TRUE(tap_->install().has_value());
    // The guard arms the tap from its own thread; keys before that go unheard.
    auto& slot = guard_->slot(hotkey::tap_guard::kHotkeyTap);
    // The port is loaded anew on each poll, because it can still be null when SetUp gets here.
    ASSERT_TRUE(eventually([&] {
      auto* port = slot.port.load();
      return port != nullptr && port->is_enabled();
    }, kWait)) << "the tap guard never armed the hotkey tap";
  }
  void TearDown() override {
    // Taken down in reverse order of building: the event tap was built on the guard, and both were
    // built on desktop_ objects.
    tap_.reset();
    guard_.reset();
    X11DesktopTest::TearDown();
  }

  // Two Alt taps start a take.
  bool alt_double_tap_toggles() {
    // Measured against the count before the keys, so toggles from earlier cases do not pass for a
    // new one.
    const int before = host_.toggles;
    if (!server_->tool("xdotool", {"key", "alt", "alt"})) return false;
    return eventually([&] { return host_.toggles > before; }, kWait);
  }

  CountingHost host_;
  hotkey::record_hold::Holds holds_;
  std::unique_ptr<hotkey::tap_guard::TapGuard> guard_;
  std::unique_ptr<event_tap::EventTap> tap_;
};

TEST_F(X11HotkeyAfterGrabTest, TwoAltTapsStartATakeAfterTheGrabbedPasteChord) {
  const Shortcut paste_chord{kFlagControl | kFlagCommand, 9};  // Super+Ctrl+V
  ASSERT_TRUE(desktop_->global_shortcuts->register_shortcut(paste_chord));
  std::atomic<int> chords{0};
  desktop_->global_shortcuts->set_handler([&](const Shortcut& s, ShortcutState state) {
    // The release is left out, so a chord typed once counts once.
    if (s == paste_chord && state == ShortcutState::Pressed) ++chords;
  });
  // A baseline: if this passes and a case below fails, the chord is what broke the hotkey.
  ASSERT_TRUE(alt_double_tap_toggles()) << "the hotkey does not work even before the chord";

  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> keys;  // xdotool runs
  };
  // Every case ends with its keys up and Caps Lock pressed an even number of times, so the next
  // one starts from the same keyboard state.
  const Case cases[] = {
      {"the chord typed at once", {{"key", "super+ctrl+v"}}},
      {"the chord typed the other way round", {{"key", "ctrl+super+v"}}},
      {"the modifiers let go before the key",
       {{"keydown", "super"}, {"keydown", "ctrl"}, {"keydown", "v"}, {"keyup", "super"}, {"keyup", "ctrl"},
        {"keyup", "v"}}},
      {"the chord pressed twice with its modifiers held",
       {{"keydown", "super"}, {"keydown", "ctrl"}, {"key", "v"}, {"key", "v"}, {"keyup", "ctrl"},
        {"keyup", "super"}}},
      {"Caps Lock on across the chord",
       {{"key", "Caps_Lock"}, {"key", "super+ctrl+v"}, {"key", "Caps_Lock"}}},
      {"Super held across two chords, Ctrl let go between them",
       {{"keydown", "super"}, {"keydown", "ctrl"}, {"key", "v"}, {"keyup", "ctrl"}, {"keydown", "ctrl"},
        {"key", "v"}, {"keyup", "ctrl"}, {"keyup", "super"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int chords_before = chords;
    for (const auto& run : c.keys) ASSERT_TRUE(server_->tool("xdotool", run)) << run[0] << " " << run[1];
    // One new press is enough, also in the cases that type the chord twice.
    ASSERT_TRUE(eventually([&] { return chords > chords_before; }, kWait)) << "the grab did not fire";
    EXPECT_TRUE(alt_double_tap_toggles()) << "the hotkey died after the chord";
  }
}

}  // namespace
}  // namespace brindor::platform::testing
