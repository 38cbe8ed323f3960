/*
 * Replays scripted modifier and key events through StateMachine and checks which of them fire a
 * binding. Every event carries its own time, so limits are tested to the millisecond without
 * waiting. The table test steps a new machine through each case and takes its records after every
 * step; two further tests check the timings handed out after a tap and the state left by a resync.
 */
#include "hotkey/sm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_synth.h"

namespace brindor::hotkey::sm {
namespace {

using namespace std::chrono_literals;
using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagFn;
using platform::kFlagOption;
using platform::kFlagShift;

constexpr uint16_t kLetter = 0;  // KeyA
constexpr uint16_t kFn = 63;
constexpr uint16_t kLCmd = 55, kRCmd = 54, kLShift = 56, kLOpt = 58, kROpt = 61, kLCtrl = 59;

// A modifier event does not say whether it is a press or a release; that follows from the flags
// left after it. The same code with its flag set and then cleared makes one tap.
struct Ev {
  int ms;
  uint16_t code;
  uint64_t flags;  // the flags after the event; ignored for a key-down
  bool key_down = false;
};

struct Case {
  std::string_view name;
  std::string_view binding;
  std::vector<Ev> events;
  std::string_view fires;     // one character per event: 'F' fired, '.' not
  std::string_view closings;  // outcomes of the closing records, in order
};

Instant at(int ms) { return Instant{} + std::chrono::milliseconds(ms); }

// Fn has no place in this mask, so the callers pass it to step() as a separate argument.
binding::ModifierMask mask_of(uint64_t flags) {
  return {(flags & kFlagCommand) != 0, (flags & kFlagShift) != 0, (flags & kFlagOption) != 0,
          (flags & kFlagControl) != 0};
}

// The pairs one millisecond apart pin inclusive limits: a hold of 350 ms fires and 351 ms does
// not. For the double tap the distance runs from release to release. Releases at 100 and 501 ms
// are 401 ms apart, so the second closes as a new first tap; the release at 700 ms is 199 ms after
// it and fires, which gives the closings 110. Chord cases leave closings empty.
const Case kCases[] = {
    {"fn tap within 350 ms fires", "FnTap", {{0, kFn, kFlagFn}, {350, kFn, 0}}, ".F", "0"},
    {"fn tap of 351 ms is held too long", "FnTap", {{0, kFn, kFlagFn}, {351, kFn, 0}}, "..", "4"},
    {"fn pressed under shift starts no tap", "FnTap",
     {{0, kLShift, kFlagShift}, {10, kFn, kFlagShift | kFlagFn}, {50, kFn, kFlagShift}, {60, kLShift, 0}},
     "....", ""},
    {"a letter during the fn hold spoils it", "FnTap",
     {{0, kFn, kFlagFn}, {50, kLetter, 0, true}, {100, kFn, 0}}, "...", "2"},
    {"inner command keys change no flag", "CmdTap",
     {{0, kLCmd, kFlagCommand}, {50, kRCmd, kFlagCommand}, {100, kRCmd, kFlagCommand}, {200, kLCmd, 0}}, "...F",
     "0"},
    {"right option tap ignores left option", "RightOptionTap",
     {{0, kLOpt, kFlagOption}, {100, kLOpt, 0}, {200, kROpt, kFlagOption}, {300, kROpt, 0}}, "...F", "0"},
    {"option tap takes either option key", "OptionTap",
     {{0, kLOpt, kFlagOption}, {100, kLOpt, 0}, {200, kROpt, kFlagOption}, {300, kROpt, 0}}, ".F.F", "00"},
    {"double tap with releases 400 ms apart", "OptionDouble",
     {{0, kLOpt, kFlagOption}, {100, kLOpt, 0}, {200, kLOpt, kFlagOption}, {500, kLOpt, 0}}, "...F", "10"},
    {"releases 401 ms apart start a new first tap", "OptionDouble",
     {{0, kLOpt, kFlagOption},
      {100, kLOpt, 0},
      {200, kLOpt, kFlagOption},
      {501, kLOpt, 0},
      {600, kLOpt, kFlagOption},
      {700, kLOpt, 0}},
     ".....F", "110"},
    {"chord fires once on the first release", "Control+Option",
     {{0, kLCtrl, kFlagControl}, {50, kLOpt, kFlagControl | kFlagOption}, {100, kLOpt, kFlagControl}, {150, kLCtrl, 0}},
     "..F.", ""},
    {"a letter spoils the chord", "Control+Option",
     {{0, kLCtrl, kFlagControl},
      {50, kLOpt, kFlagControl | kFlagOption},
      {60, kLetter, 0, true},
      {100, kLOpt, kFlagControl},
      {150, kLCtrl, 0}},
     ".....", ""},
    {"a held shift is outside the chord", "Control+Option",
     {{0, kLShift, kFlagShift},
      {10, kLCtrl, kFlagShift | kFlagControl},
      {20, kLOpt, kFlagShift | kFlagControl | kFlagOption},
      {30, kLShift, kFlagControl | kFlagOption},
      {40, kLOpt, kFlagControl},
      {50, kLCtrl, 0}},
     "....F.", ""},
    {"key-downs never fire", "FnTap", {{0, kFn, 0, true}, {10, kFn, 0, true}}, "..", ""},
};

TEST(StateMachine, RecognisesTheModifierBindings) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    const auto b = binding::parse(c.binding);
    ASSERT_TRUE(b.has_value());
    // A new machine for each case keeps held keys and half-finished double taps out of the next
    // one.
    StateMachine machine;
    std::string fires;
    std::string closings;
    for (const auto& e : c.events) {
      const KeyEvent event{at(e.ms), e.code, e.key_down ? kKeyDown : kFlagsChanged};
      // A key-down is stepped with an empty mask even while modifiers are held, as in the spoiled
      // chord, so its mask must not be read as their release.
      const bool fired = e.key_down ? machine.step(*b, event, {}, false)
                                    : machine.step(*b, event, mask_of(e.flags), (e.flags & kFlagFn) != 0);
      fires += fired ? 'F' : '.';
      // Taking both records after each event keeps closings in event order; the braced list is
      // evaluated from left to right.
      for (auto rec : {machine.take_first_record(), machine.take_second_record()}) {
        // The outcome becomes one character, which works for values 0 to 9.
        if (rec && rec->pressed_at) closings += static_cast<char>('0' + rec->outcome);
      }
    }
    EXPECT_EQ(fires, c.fires);
    EXPECT_EQ(closings, c.closings);
  }
}

TEST(StateMachine, TimingsCarryThePreviousReleaseAndTheLastOtherModifier) {
  const auto b = binding::parse("RightOptionTap").value();
  StateMachine m;
  m.step(b, {at(0), kLOpt}, mask_of(kFlagOption), false);
  m.step(b, {at(100), kLOpt}, {}, false);
  m.step(b, {at(200), kROpt}, mask_of(kFlagOption), false);
  // The press alone yields no timings; they are there once the release has fired.
  ASSERT_FALSE(m.take_timings());
  ASSERT_TRUE(m.step(b, {at(300), kROpt}, {}, false));
  auto first = m.take_timings();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pressed_at, at(200));
  EXPECT_EQ(first->released_at, at(300));
  // Left Option's release at 100 ms does not count as a previous release of this binding. It shows
  // up as the last other modifier instead, replacing its press at 0 ms.
  EXPECT_EQ(first->previous_release, std::nullopt);
  EXPECT_EQ(first->other_modifier_at, at(100));
  EXPECT_EQ(first->side, 1);
  m.step(b, {at(400), kROpt}, mask_of(kFlagOption), false);
  ASSERT_TRUE(m.step(b, {at(500), kROpt}, {}, false));
  auto second = m.take_timings();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->previous_release, at(300));
  EXPECT_EQ(second->seq, first->seq + 1);
}

TEST(StateMachine, ResyncReadsTheEventAsTheTransitionItReports) {
  const auto b = binding::parse("OptionTap").value();
  StateMachine m;
  // The press of right Option was missed; its release arrives first after a resync.
  const KeyEvent press{at(0), kROpt};
  // The resync and the step get the same event. The resync must leave the key up, so that step()
  // still sees a press and the release 100 ms later completes a tap.
  m.resync_from(press, mask_of(kFlagOption), false);
  EXPECT_FALSE(m.step(b, press, mask_of(kFlagOption), false));
  EXPECT_TRUE(m.right_option_down());
  EXPECT_TRUE(m.step(b, {at(100), kROpt}, {}, false));
}

}  // namespace
}  // namespace brindor::hotkey::sm
