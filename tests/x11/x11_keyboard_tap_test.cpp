// The X11 keyboard tap: how raw keys become tap events, and on a private
// Xvfb that xdotool's keys reach a running tap with the product's keycodes
// and flags while the fixture window still gets every one of them.
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/x11/raw_key_reader.h"
#include "platform/x11/x11_keyboard_tap.h"
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

using x11::RawKey;

// Checks the way from a raw key to a tap event in two stages. The translation tests feed handmade
// RawKeys to a RawKeyTranslator and look at the events it returns and the instants it leaves in a
// KeyEventClock. The Xvfb tests send keys with xdotool to taps that run on their own threads, then
// check what the callbacks saw, the key-down counter and the times the key synth reports. The
// helpers at the top print and compare event lists.
std::string listed(const std::vector<TapEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    out += fmt::format("{}{}:{:#x}{} ", e.type == TapEventType::KeyDown ? "down " : "flags ", e.keycode, e.flags,
                       e.autorepeat ? " repeat" : "");
  }
  return out;
}

// The repeat mark counts too, so a first press and an autorepeat of the same key are different
// events.
bool same(const TapEvent& a, const TapEvent& b) {
  return a.type == b.type && a.keycode == b.keycode && a.flags == b.flags && a.autorepeat == b.autorepeat;
}

bool same(const std::vector<TapEvent>& a, const std::vector<TapEvent>& b) {
  // The sizes are compared first because this form of std::equal reads as many elements from b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) { return same(x, y); });
}

TEST(X11TapTranslation, RawKeysBecomeKeyDownsAndModifierChanges) {
  // A RawKey lists the product keycode (nullopt if there is none), the X keycode, whether it went
  // down, whether X flagged a repeat, the flags and the instant. So {58, 64, true, false,
  // kFlagOption, {}} is left Alt going down, expected as FlagsChanged 58 with kFlagOption.
  struct Case {
    const char* what;
    std::vector<RawKey> keys;
    std::vector<TapEvent> events;
  };
  // X keycodes: 64 left Alt, 108 AltGr, 37 left Ctrl, 38 "a", 55 "v", 135 Menu (no product code).
  const Case cases[] = {
      {"a modifier's press and release are flag changes",
       {{58, 64, true, false, kFlagOption, {}}, {58, 64, false, false, 0, {}}},
       {{TapEventType::FlagsChanged, 58, kFlagOption}, {TapEventType::FlagsChanged, 58, 0}}},
      {"a second release of a modifier changes nothing",
       {{61, 108, true, false, kFlagOption, {}}, {61, 108, false, false, 0, {}}, {61, 108, false, false, 0, {}}},
       {{TapEventType::FlagsChanged, 61, kFlagOption}, {TapEventType::FlagsChanged, 61, 0}}},
      {"a chord key goes down with the held flags and its release is silent",
       {{55, 37, true, false, kFlagCommand, {}}, {9, 55, true, false, kFlagCommand, {}}, {9, 55, false, false, kFlagCommand, {}}},
       {{TapEventType::FlagsChanged, 55, kFlagCommand}, {TapEventType::KeyDown, 9, kFlagCommand}}},
      {"a press of a key already down is an autorepeat, flagged or not",
       {{0, 38, true, false, 0, {}}, {0, 38, true, false, 0, {}}, {0, 38, true, true, 0, {}}},
       {{TapEventType::KeyDown, 0, 0, false}, {TapEventType::KeyDown, 0, 0, true}, {TapEventType::KeyDown, 0, 0, true}}},
      {"a key without a product code still goes down",
       {{std::nullopt, 135, true, false, 0, {}}},
       {{TapEventType::KeyDown, x11::kUnknownKeycode, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, since the translator remembers which keys are down: the autorepeat case
    // ends with X key 38 still held.
    x11::RawKeyTranslator translator;
    x11::KeyEventClock clock;
    std::vector<TapEvent> got;
    for (const auto& key : c.keys) {
      // A raw key may give no event: in the chord case three raw keys make two events, as the
      // release of "v" is dropped.
      if (auto event = translator.translate(key, clock)) got.push_back(*event);
    }
    EXPECT_TRUE(same(got, c.events)) << listed(got);
  }
}

TEST(X11TapTranslation, TheClockKeepsTheLastKeyUpAndModifierChange) {
  x11::RawKeyTranslator translator;
  x11::KeyEventClock clock;
  const util::Instant t0(std::chrono::seconds(100));
  EXPECT_FALSE(clock.last(HidEventType::KeyUp));
  (void)translator.translate({58, 64, true, false, kFlagOption, t0}, clock);
  (void)translator.translate({0, 38, true, false, kFlagOption, t0 + std::chrono::seconds(1)}, clock);
  // Still the instant of Alt's press: the key-down one second later carries the Option flag but
  // changes no modifier.
  EXPECT_EQ(clock.last(HidEventType::FlagsChanged), t0);
  EXPECT_FALSE(clock.last(HidEventType::KeyUp)) << "a key-down is no key-up";
  (void)translator.translate({0, 38, false, false, kFlagOption, t0 + std::chrono::seconds(2)}, clock);
  EXPECT_EQ(clock.last(HidEventType::KeyUp), t0 + std::chrono::seconds(2));
  // The key-up at 102 s moved its own entry and left the modifier's at 100 s.
  EXPECT_EQ(clock.last(HidEventType::FlagsChanged), t0);
}

// The key clock the phantom-press diagnostics read: every key-down of a key,
// repeats included, and never a modifier's press.
TEST(X11TapTranslation, TheClockKeepsTheLastKeyDownOfAKeyNotOfAModifier) {
  x11::RawKeyTranslator translator;
  x11::KeyEventClock clock;
  const util::Instant t0(std::chrono::seconds(100));
  (void)translator.translate({58, 64, true, false, kFlagOption, t0}, clock);
  EXPECT_FALSE(clock.last(HidEventType::KeyDown)) << "a modifier's press is a flag change";
  (void)translator.translate({0, 38, true, false, kFlagOption, t0 + std::chrono::seconds(1)}, clock);
  EXPECT_EQ(clock.last(HidEventType::KeyDown), t0 + std::chrono::seconds(1));
  (void)translator.translate({0, 38, true, true, kFlagOption, t0 + std::chrono::seconds(2)}, clock);
  // The repeat moves the instant from 101 s to 102 s, though the key never came up in between.
  EXPECT_EQ(clock.last(HidEventType::KeyDown), t0 + std::chrono::seconds(2));
  (void)translator.translate({0, 38, false, false, kFlagOption, t0 + std::chrono::seconds(3)}, clock);
  EXPECT_EQ(clock.last(HidEventType::KeyDown), t0 + std::chrono::seconds(2)) << "a key-up is no key-down";
  EXPECT_EQ(clock.last(HidEventType::KeyUp), t0 + std::chrono::seconds(3));
}

// A tap served on its own thread, answering Swallow to everything: a
// listen-only tap must not take a key away all the same.
class RunningTap {
 public:
  // The port gets this as its context before mu_ and seen_ are constructed; it is served and
  // enabled only in the body, when both exist.
  explicit RunningTap(KeyboardTap& keys)
      : port_(keys.create_tap(kTapMaskKeyDown | kTapMaskFlagsChanged, &RunningTap::callback, this)) {
    if (!port_) return;
    thread_ = std::thread([this] { port_->run(); });
    port_->enable(true);
  }
  ~RunningTap() {
    if (!port_) return;
    // stop() lets run() return, so the join can end. The join has to come before the members go:
    // destroying a std::thread that is still joinable ends the process.
    port_->stop();
    thread_.join();
  }
  explicit operator bool() const { return port_ != nullptr; }
  std::vector<TapEvent> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  static TapVerdict callback(void* context, const TapEvent& event) {
    auto* self = static_cast<RunningTap*>(context);
    // Events are added on the tap's thread while the test thread copies the list in seen().
    std::lock_guard lock(self->mu_);
    self->seen_.push_back(event);
    return TapVerdict::Swallow;
  }
  std::unique_ptr<TapPort> port_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<TapEvent> seen_;
};

using X11KeyboardTapTest = X11DesktopTest;

TEST_F(X11KeyboardTapTest, XdotoolKeysReachTheTapAndStillReachTheWindow) {
  ASSERT_TRUE(desktop_->keyboard_tap) << "no XInput 2 on " << server_->display();
  auto& keys = *desktop_->keyboard_tap;
  EXPECT_FALSE(keys.can_swallow());
  RunningTap tap(keys);
  ASSERT_TRUE(tap);
  const auto downs_before = keys.key_down_counter();
  // Each step is its own xdotool run, so a key sent with keydown stays held until a later step
  // sends its keyup.
  const std::vector<std::vector<std::string>> steps = {
      {"keydown", "shift"}, {"keydown", "b"}, {"keyup", "b"}, {"keyup", "shift"},
      {"keydown", "ctrl"},  {"keydown", "alt"}, {"keydown", "a"}, {"keyup", "a"}, {"keyup", "alt"}, {"keyup", "ctrl"},
      {"key", "alt"},       {"key", "alt"},     {"key", "c"},
  };
  for (const auto& step : steps) ASSERT_TRUE(server_->tool("xdotool", step)) << step[0] << " " << step[1];
  // The steps make 16 key changes, but the releases of b, a and c are silent, which leaves 13
  // events. Flags show the state after the change: with Ctrl held, Alt's press gives Command and
  // Option, and its release gives Command alone.
  const std::vector<TapEvent> expected = {
      {TapEventType::FlagsChanged, 56, kFlagShift}, {TapEventType::KeyDown, 11, kFlagShift},
      {TapEventType::FlagsChanged, 56, 0},
      {TapEventType::FlagsChanged, 55, kFlagCommand}, {TapEventType::FlagsChanged, 58, kFlagCommand | kFlagOption},
      {TapEventType::KeyDown, 0, kFlagCommand | kFlagOption},
      {TapEventType::FlagsChanged, 58, kFlagCommand}, {TapEventType::FlagsChanged, 55, 0},
      {TapEventType::FlagsChanged, 58, kFlagOption}, {TapEventType::FlagsChanged, 58, 0},
      {TapEventType::FlagsChanged, 58, kFlagOption}, {TapEventType::FlagsChanged, 58, 0},
      {TapEventType::KeyDown, 8, 0},
  };
  EXPECT_TRUE(eventually([&] { return tap.seen().size() >= expected.size(); }, kWait));
  EXPECT_TRUE(same(tap.seen(), expected)) << listed(tap.seen());
  // b, a and c; the modifier presses do not count. The difference is taken because the counter may
  // not start at zero.
  EXPECT_EQ(keys.key_down_counter() - downs_before, 3u);
  // Every answer was Swallow; the window got its keys all the same.
  EXPECT_TRUE(front_->wait_for_text("B", kWait)) << "the window lost its key: " << front_->text();
  EXPECT_TRUE(front_->wait_for_text("c", kWait)) << "the window lost its key: " << front_->text();
}

TEST_F(X11KeyboardTapTest, ASwitchedOffTapSeesNothingButTheCounterCounts) {
  ASSERT_TRUE(desktop_->keyboard_tap);
  auto& keys = *desktop_->keyboard_tap;
  RunningTap on(keys);
  std::vector<TapEvent> off_seen;
  // This tap is served like the other but never enabled.
  auto off = keys.create_tap(kTapMaskKeyDown | kTapMaskFlagsChanged, [](void* context, const TapEvent& e) {
    static_cast<std::vector<TapEvent>*>(context)->push_back(e);
    return TapVerdict::Pass;
  }, &off_seen);
  ASSERT_TRUE(off);
  std::thread off_thread([&] { off->run(); });
  const auto before = keys.key_down_counter();
  ASSERT_TRUE(server_->tool("xdotool", {"key", "d"}));
  // One event for press and release together, as the release of a plain key gives none.
  EXPECT_TRUE(eventually([&] { return on.seen().size() == 1; }, kWait));
  // A job posted after the key is served after it, so the off tap had its chance.
  std::atomic<bool> flushed{false};
  ASSERT_TRUE(off->post([&] { flushed = true; }));
  EXPECT_TRUE(eventually([&] { return flushed.load(); }, kWait));
  off->stop();
  off_thread.join();
  // Read without a lock: the join above has ended the thread that serves this tap.
  EXPECT_TRUE(off_seen.empty()) << listed(off_seen);
  // The counter belongs to the keyboard tap and not to a port: two ports exist, one of them off,
  // and one press still counts as one.
  EXPECT_EQ(keys.key_down_counter() - before, 1u);
}

TEST_F(X11KeyboardTapTest, TheKeySynthTimesTheLastKeyUpFromTheTap) {
  // The cast gives null if the desktop runs another kind of keyboard tap.
  auto* tap = dynamic_cast<x11::X11KeyboardTap*>(desktop_->keyboard_tap.get());
  ASSERT_TRUE(tap);
  const auto clock = tap->clock();
  const auto before_press = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_->tool("xdotool", {"key", "e"}));
  ASSERT_TRUE(server_->tool("xdotool", {"key", "shift"}));
  ASSERT_TRUE(eventually([&] {
    const auto up = clock->last(HidEventType::KeyUp);
    const auto flags = clock->last(HidEventType::FlagsChanged);
    // Comparing with before_press keeps older key events from ending the wait.
    return up && flags && *up >= before_press && *flags >= before_press;
  }, kWait));
  const auto seen_by = std::chrono::steady_clock::now();
  // Other input afterwards moves the server's idle time but not the keys' instants.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(server_->tool("xdotool", {"mousemove", "20", "20"}));
  for (auto type : {HidEventType::KeyUp, HidEventType::FlagsChanged}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Both events happened between before_press and seen_by, which gives the limits. The order of
    // the three readings matters: the lower limit is taken before the query and the upper after
    // it. If before_press is 0 ms, the key-up 50, seen_by 60 and the readings fall at 300, the
    // answer of 250 lies between 240 and 300.
    const double at_least = std::chrono::duration<double>(std::chrono::steady_clock::now() - seen_by).count();
    const double since = desktop_->key_synth->seconds_since_last_event(type);
    const double at_most = std::chrono::duration<double>(std::chrono::steady_clock::now() - before_press).count();
    EXPECT_GE(since, at_least);
    EXPECT_LE(since, at_most);
  }
}

// The key clock of the phantom-press diagnostics: unknown until the tap saw a
// key go down (the server's idle time counts the pointer too), then the time
// since that key-down, which a modifier's press does not move.
TEST_F(X11KeyboardTapTest, TheKeySynthTimesTheLastKeyDownFromTheTap) {
  auto* tap = dynamic_cast<x11::X11KeyboardTap*>(desktop_->keyboard_tap.get());
  ASSERT_TRUE(tap);
  const auto clock = tap->clock();
  // Checked only while the clock is empty, since a key-down seen earlier would give a real time.
  if (!clock->last(HidEventType::KeyDown)) {
    EXPECT_TRUE(std::isnan(desktop_->key_synth->seconds_since_last_event(HidEventType::KeyDown)));
  }
  const auto before_press = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_->tool("xdotool", {"key", "f"}));
  ASSERT_TRUE(eventually([&] {
    const auto down = clock->last(HidEventType::KeyDown);
    return down && *down >= before_press;
  }, kWait));
  const auto key_down = *clock->last(HidEventType::KeyDown);
  ASSERT_TRUE(server_->tool("xdotool", {"key", "shift"}));
  ASSERT_TRUE(eventually([&] {
    const auto flags = clock->last(HidEventType::FlagsChanged);
    // Waits for a modifier change later than the key-down, so that Shift has surely been handled
    // before the next check says the key-down's instant did not move.
    return flags && *flags > key_down;
  }, kWait));
  EXPECT_EQ(clock->last(HidEventType::KeyDown), key_down);
  // Here the key-down's own instant gives the lower limit, so an answer counted from the later
  // Shift press would be too small and fail.
  const double at_least = std::chrono::duration<double>(std::chrono::steady_clock::now() - key_down).count();
  const double since = desktop_->key_synth->seconds_since_last_event(HidEventType::KeyDown);
  const double at_most = std::chrono::duration<double>(std::chrono::steady_clock::now() - before_press).count();
  EXPECT_GE(since, at_least);
  EXPECT_LE(since, at_most);
}

}  // namespace
}  // namespace brindor::platform::testing
