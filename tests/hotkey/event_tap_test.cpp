/*
 * Drives the hotkey event tap and its guard against a simulated keyboard and Accessibility state.
 * Fed events get a verdict, pass or swallow, on the tap's side, while the resulting toggles,
 * cancels and pastes reach a recording host later from a worker thread. Tests therefore check
 * verdicts at once but wait for host counts and log lines. Bindings and hooks are set before the
 * tap is armed, and keys are fed only once it is enabled. The last tests exercise the guard's
 * failure, its developer overrides and the packing of bindings without going through the host.
 */
#include "hotkey/event_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/key_synth.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "support/eventually.h"
#include "util/log.h"

namespace brindor::hotkey::event_tap {
namespace {

using namespace std::chrono_literals;
using platform::TapEvent;
using platform::TapEventType;
using platform::TapVerdict;

constexpr uint16_t kSpace = 49, kKeyV = 9, kLeftOption = 58;
constexpr uint64_t kCapsLock = 0x10000;

using brindor::testing::eventually;

// Stands in for the application and records what the worker asks of it. The worker writes while
// the test thread reads, hence the mutex around the toggles and the atomics for the rest.
class RecordingHost final : public EmitHost {
 public:
  void toggle(const std::optional<sm::TapTimings>& timings) override {
    // The hook runs before the lock is taken and before anything is recorded. A hook that throws
    // leaves its toggle uncounted, and one that blocks does not hold up toggle_count.
    if (on_toggle) on_toggle();
    std::lock_guard lock(mu);
    toggles.push_back(timings);
  }
  void cancel() override { ++cancels; }
  void paste(std::optional<uint64_t>) override {
    if (on_paste) on_paste();
    ++pastes;
  }
  bool recorder_idle() override { return idle; }

  // Not guarded by the mutex: set the hooks before any event is fed, because the worker reads
  // them.
  std::function<void()> on_toggle;
  std::function<void()> on_paste;
  std::mutex mu;
  std::vector<std::optional<sm::TapTimings>> toggles;
  std::atomic<int> cancels{0};
  std::atomic<int> pastes{0};
  std::atomic<bool> idle{true};

  size_t toggle_count() {
    std::lock_guard lock(mu);
    return toggles.size();
  }
};

// One complete tap with its simulated surroundings. The log sink goes in before the guard and tap
// are built, so lines from their construction on are captured.
struct Rig {
  explicit Rig(tap_guard::GuardConfig config = {}, shadow::Shadow* shadow = nullptr, ThreadStarter start = nullptr) {
    sink = std::make_shared<util::log::CaptureSink>();
    util::log::install({sink});
    guard = std::make_unique<tap_guard::TapGuard>(keys, ax, std::move(config));
    tap = std::make_unique<EventTap>(Deps{*guard, keys, ax, host, holds, nullptr, nullptr, shadow, std::move(start)});
  }
  ~Rig() {
    // Teardown reverses construction: the tap goes before the guard it was built on, and the log
    // sink is removed last, after both have stopped using it.
    tap.reset();
    guard.reset();
    util::log::install({});
  }
  void install_and_arm() {
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(tap->install().has_value());
    // install can succeed before the tap is live, so a key fed straight after it might be seen by
    // no tap.
    ASSERT_TRUE(eventually([&] { return keys.enabled_taps() == 1; }));
  }
  // Feeds one key press and waits for its verdict. With no answer or no verdict it records a
  // failure and returns Pass, so a test expecting Pass still fails.
  TapVerdict key(uint16_t code, uint64_t flags = 0, bool repeat = false) {
    auto answer = keys.feed_and_wait({TapEventType::KeyDown, code, flags, repeat}, 5s);
    EXPECT_TRUE(answer && answer->verdict);
    return answer && answer->verdict ? *answer->verdict : TapVerdict::Pass;
  }
  // The flags are the state after the change: the modifier's bit for a press, 0 for its release.
  void flags(uint16_t code, uint64_t flags) { keys.feed_and_wait({TapEventType::FlagsChanged, code, flags}, 5s); }

  // Members are destroyed in reverse order, so the simulated devices, host and holds outlive the
  // guard and tap declared below them.
  platform::sim::SimKeyboardTap keys;
  platform::sim::SimAccessibility ax{nullptr};
  RecordingHost host;
  record_hold::Holds holds;
  std::shared_ptr<util::log::CaptureSink> sink;
  std::unique_ptr<tap_guard::TapGuard> guard;
  std::unique_ptr<EventTap> tap;
};

TEST(EventTap, RecordingChordToggleIsSwallowedAndItsAutorepeatsPass) {
  Rig rig;
  rig.tap->set_recording_binding(binding::parse("Control+Option+Space").value());
  rig.install_and_arm();
  const uint64_t held = platform::kFlagControl | platform::kFlagOption;
  EXPECT_EQ(rig.key(kSpace, held), TapVerdict::Swallow);
  EXPECT_EQ(rig.key(kSpace, held, true), TapVerdict::Pass);
  // Caps Lock and Fn are ignored when a chord is matched, but an extra Shift, as in the next
  // press, makes it a different chord. Of the four presses only the first and this one toggle.
  EXPECT_EQ(rig.key(kSpace, held | kCapsLock | platform::kFlagFn), TapVerdict::Swallow);
  EXPECT_EQ(rig.key(kSpace, held | platform::kFlagShift), TapVerdict::Pass);
  ASSERT_TRUE(eventually([&] { return rig.host.toggle_count() == 2; }));
  // A chord toggle carries no tap timings, unlike the modifier double tap tested further down.
  EXPECT_FALSE(rig.host.toggles[0].has_value());
}

// Each modifier press's record reaches the shadow's ledger: a fired tap and
// a press interrupted by a key are counted apart.
TEST(EventTap, ModifierPressesReachTheShadowsLedger) {
  // Declared before the rig so that it is destroyed after the tap that was given its address.
  shadow::Shadow shadow;
  Rig rig({}, &shadow);
  shadow.install("io.brindor.dev", [](std::string_view) { return std::nullopt; }, [] { return false; });
  rig.tap->set_recording_binding(binding::parse("OptionTap").value());
  rig.install_and_arm();
  rig.flags(58, platform::kFlagOption);
  rig.flags(58, 0);
  ASSERT_TRUE(eventually([&] { return rig.host.toggle_count() == 1; }));
  rig.flags(58, platform::kFlagOption);
  // A key pressed while Option is down spoils the tap, so the release that follows must count as
  // interrupted and not as fired.
  rig.key(kSpace, platform::kFlagOption);
  rig.flags(58, 0);
  // The histogram line is read from the log below, so the ledger has to be flushed first.
  ASSERT_TRUE(shadow.flush(5s));
  bool fired = false, interrupted = false;
  for (const auto& m : rig.sink->messages()) {
    if (m.find("hotkey: shadow hist") == std::string::npos) continue;
    // "none" means nothing was counted under that heading. Both flags are overwritten for each
    // histogram line, so the last one logged decides.
    fired = m.find("fired_off=none") == std::string::npos;
    interrupted = m.find("invalidated_keydown_off=none") == std::string::npos;
  }
  EXPECT_TRUE(fired);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(shadow.ledger_drops(), 0u);
}

// Waiting for Accessibility is reported once, as a hold, and the guard's
// pass is told so it does not report it again.
TEST(EventTap, AnInstallWaitingForTrustReportsItsHoldOnce) {
  Rig rig;
  // Set before the install so that the tap thread meets the closed trust gate. install itself
  // still reports success.
  rig.ax.set_trusted(false);
  ASSERT_TRUE(rig.tap->install().has_value());
  ASSERT_TRUE(eventually([&] { return rig.sink->contains("tap guard: hotkey tap held off the event path for"); }, 10s));
  EXPECT_TRUE(rig.sink->contains("Accessibility reads off (trust gate)"));
  rig.ax.set_trusted(true);
  ASSERT_TRUE(eventually([&] { return rig.keys.enabled_taps() == 1; }, 10s));
  size_t lines = 0;
  // Counted only after trust returned and the tap came up, so a second report made while waiting
  // would be included.
  for (const auto& m : rig.sink->messages()) lines += m.find("held off the event path") != std::string::npos;
  EXPECT_EQ(lines, 1u);
}

TEST(EventTap, EscCancelsAndStillReachesTheFrontApplication) {
  Rig rig;
  // Binding recording to Escape puts the two uses of the key in conflict: the cancel must win and
  // no toggle may follow.
  rig.tap->set_recording_binding(binding::parse("Escape").value());
  rig.install_and_arm();
  EXPECT_EQ(rig.key(53), TapVerdict::Pass);
  EXPECT_EQ(rig.key(53, 0, true), TapVerdict::Pass);
  ASSERT_TRUE(eventually([&] { return rig.host.cancels == 1; }));
  EXPECT_EQ(rig.host.toggle_count(), 0u);  // Esc is handled before any binding
}

TEST(EventTap, PasteChordIsSwallowedOnlyWhileArmed) {
  Rig rig;
  rig.tap->set_paste_binding(binding::parse("Control+Cmd+KeyV").value());
  rig.install_and_arm();
  const uint64_t chord = platform::kFlagControl | platform::kFlagCommand;
  // Until armed, the paste chord belongs to the front application and must reach it.
  EXPECT_EQ(rig.key(kKeyV, chord), TapVerdict::Pass);
  rig.tap->paste_armed = true;
  EXPECT_EQ(rig.key(kKeyV, chord), TapVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return rig.host.pastes == 1; }));
}

TEST(EventTap, ArmedPasteChordThatCannotBeQueuedPassesOn) {
  Rig rig;
  std::latch release(1);
  std::atomic<bool> worker_busy{false};
  rig.host.on_paste = [&] {
    worker_busy = true;
    release.wait();
  };
  rig.tap->set_paste_binding(binding::parse("Control+Cmd+KeyV").value());
  rig.tap->paste_armed = true;
  rig.install_and_arm();
  const uint64_t chord = platform::kFlagControl | platform::kFlagCommand;
  // The first is taken by the worker, which then blocks; the next 64 fill the channel.
  EXPECT_EQ(rig.key(kKeyV, chord), TapVerdict::Swallow);
  // Without this wait the first paste could still sit in the channel, and only 63 of the following
  // presses would fit.
  ASSERT_TRUE(eventually([&] { return worker_busy.load(); }));
  std::vector<TapVerdict> verdicts;
  // Two more than the channel holds: indexes 0 to 63 are queued and swallowed, 64 and 65 find it
  // full. A press that cannot be queued must pass, or it would vanish without pasting.
  for (int i = 0; i < 66; ++i) verdicts.push_back(rig.key(kKeyV, chord));
  release.count_down();
  const auto swallowed = std::count(verdicts.begin(), verdicts.end(), TapVerdict::Swallow);
  EXPECT_EQ(swallowed, 64);
  EXPECT_EQ(verdicts[64], TapVerdict::Pass);
  EXPECT_EQ(verdicts.back(), TapVerdict::Pass);
  // The first paste plus the 64 queued ones makes 65; the two that passed on never reach the host.
  ASSERT_TRUE(eventually([&] { return rig.host.pastes == 1 + swallowed; }));
}

TEST(EventTap, OptionDoubleTapTogglesWithItsTimingsAndPassesEveryEvent) {
  Rig rig;
  rig.tap->set_recording_binding(binding::parse("OptionDouble").value());
  rig.install_and_arm();
  // Two press and release pairs make the double tap. The left key satisfies the plain Option
  // binding.
  for (int i = 0; i < 2; ++i) {
    rig.flags(kLeftOption, platform::kFlagOption);
    rig.flags(kLeftOption, 0);
  }
  ASSERT_TRUE(eventually([&] { return rig.host.toggle_count() == 1; }));
  EXPECT_TRUE(rig.host.toggles[0].has_value());
  for (const auto& answer : rig.keys.answers()) EXPECT_EQ(answer.verdict, TapVerdict::Pass);
}

TEST(EventTap, RecorderHoldDropsAPressOnlyWhileIdle) {
  Rig rig;
  rig.tap->set_recording_binding(binding::parse("F13").value());
  rig.install_and_arm();
  rig.holds.set("settings", true);
  rig.holds.set("setup", true);
  // Holds are kept by name: releasing "setup" leaves "settings" in force, so the recorder still
  // counts as armed.
  rig.holds.set("setup", false);
  rig.key(105);
  // The log line shows that the press was handled. Checking the toggle count without waiting for
  // it would prove nothing.
  ASSERT_TRUE(eventually([&] { return rig.sink->contains("hotkey: press dropped, a hotkey recorder is armed"); }));
  EXPECT_EQ(rig.host.toggle_count(), 0u);
  rig.host.idle = false;  // listening: the same press stops the take
  rig.key(105);
  ASSERT_TRUE(eventually([&] { return rig.host.toggle_count() == 1; }));
  // Destroying the window releases the hold under its label, so the next press toggles even though
  // the host is idle again.
  record_hold::on_window_event(rig.holds, "settings", shell::WindowEvent::destroyed());
  rig.host.idle = true;
  rig.key(105);
  ASSERT_TRUE(eventually([&] { return rig.host.toggle_count() == 2; }));
}

TEST(EventTap, AThrowingHandlerLosesOnlyItsPress) {
  Rig rig;
  std::atomic<int> calls{0};
  rig.host.on_toggle = [&] {
    // Only the first call throws, before the host records it, so two presses leave one toggle.
    if (calls++ == 0) throw std::runtime_error("boom");
  };
  rig.tap->set_recording_binding(binding::parse("F13").value());
  rig.install_and_arm();
  rig.key(105);
  rig.key(105);
  ASSERT_TRUE(eventually([&] { return rig.host.toggle_count() == 1; }));
  EXPECT_TRUE(rig.sink->contains("hotkey: the toggle handler panicked; that press is dropped and the worker keeps running"));
}

TEST(EventTap, ListenOnlyTapLeavesChordsToTheRegistrations) {
  Rig rig;
  rig.keys.set_can_swallow(false);
  rig.tap->set_recording_binding(binding::parse("F13").value());
  rig.install_and_arm();
  EXPECT_EQ(rig.key(105), TapVerdict::Pass);
  // Esc needs no swallowing, so it still cancels through a listen-only tap. It is fed after F13,
  // and waiting for its cancel gives a wrong F13 toggle time to show.
  rig.key(53);
  ASSERT_TRUE(eventually([&] { return rig.host.cancels == 1; }));
  EXPECT_EQ(rig.host.toggle_count(), 0u);
}

TEST(EventTap, SecondInstallFails) {
  Rig rig;
  rig.install_and_arm();
  auto again = rig.tap->install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "event tap already installed");
}

// Either thread failing to start fails the install, marks the tap failed in
// the guard (which the degraded state reads) and leaves no channel to fill.
TEST(EventTap, AThreadThatCannotStartFailsTheInstallAndMarksTheGuard) {
  struct Case {
    std::string_view refused;
    std::string error;
    // Thread names in the order requested. The worker comes first, so when it is refused the tap
    // thread is never asked for.
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {kWorkerThreadName, "spawn emit-worker: Resource temporarily unavailable", {"hotkey-emit-worker"}},
      {kTapThreadName, "spawn tap thread: Resource temporarily unavailable", {"hotkey-emit-worker", "hotkey-event-tap"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    std::vector<std::string> asked;
    ThreadStarter start = [&](std::string name, std::function<void()> body)
        -> std::expected<util::JoinHandle, util::SpawnError> {
      asked.push_back(name);
      // The install error ends in the system's text for EAGAIN and not in this "refused" string,
      // which shows that it is built from the error code.
      if (name == c.refused) return std::unexpected(util::SpawnError{EAGAIN, "spawn " + name + ": refused"});
      // Other threads really start, so in the second case a live worker exists when the tap thread
      // is refused.
      return util::spawn_named(std::move(name), std::move(body));
    };
    Rig rig({}, nullptr, start);
    auto installed = rig.tap->install();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(rig.guard->slot(tap_guard::kHotkeyTap).install_ended.load());
    EXPECT_TRUE(rig.guard->state_changed.load());
    EXPECT_TRUE(rig.sink->contains("tap guard: hotkey tap install thread could not start; relaunch to retry"));
    EXPECT_FALSE(rig.tap->request(Cancel{})) << "nothing reads the channel";
  }
}

TEST(TapGuard, AFailedGuardRemovesBothTapsAndRefusesLaterOnes) {
  tap_guard::GuardConfig config;
  config.bundle_id = "io.brindor.dev";
  // Answers lookups from the test itself, leaving the process environment untouched.
  config.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == tap_guard::kFailVariable) return std::string("300");
    return std::nullopt;
  };
  Rig rig(std::move(config));
  rig.tap->set_recording_binding(binding::parse("F13").value());
  rig.install_and_arm();
  // A second tap in the click slot, through the same guard.
  std::thread click([&] {
    auto owned = tap_guard::OwnedTap::create(
        rig.keys, platform::kTapMaskKeyDown, [](void*, const TapEvent&) { return TapVerdict::Pass; }, nullptr);
    ASSERT_TRUE(owned);
    ASSERT_TRUE(owned->register_when_running(*rig.guard, tap_guard::kClickTap,
                                             std::make_unique<tap_guard::InstallScope>(*rig.guard, tap_guard::kClickTap)));
    // Blocks until the tap is stopped, which is why the click tap needs a thread of its own. The
    // join below returns only because the failing guard ends this loop.
    owned->port().run();
  });
  ASSERT_TRUE(eventually([&] { return rig.guard->life() == tap_guard::kFailed; }));
  click.join();
  EXPECT_EQ(rig.keys.enabled_taps(), 0u);
  EXPECT_TRUE(rig.guard->slot(tap_guard::kHotkeyTap).relaunch_bar);
  EXPECT_TRUE(rig.guard->slot(tap_guard::kClickTap).relaunch_bar);
  EXPECT_TRUE(rig.sink->contains("tap guard: the guard thread panicked; both taps removed until a relaunch, and a tap "
                                 "installed after this is refused"));
  auto unseen = rig.keys.feed_and_wait({TapEventType::KeyDown, 105, 0}, 5s);
  ASSERT_TRUE(unseen);
  EXPECT_EQ(unseen->verdict, std::nullopt);  // no tap sees keys any more

  auto late = tap_guard::OwnedTap::create(
      rig.keys, platform::kTapMaskKeyDown, [](void*, const TapEvent&) { return TapVerdict::Pass; }, nullptr);
  ASSERT_TRUE(late);
  // Registration reports success even though the guard has failed; the refusal shows only in run
  // returning and in the log line.
  ASSERT_TRUE(late->register_when_running(*rig.guard, tap_guard::kClickTap, nullptr));
  late->port().run();  // the refusal stops the loop
  EXPECT_TRUE(rig.sink->contains("tap guard: click tap refused: the guard thread is not running"));
}

TEST(TapGuard, DeveloperOverridesParseStrictly) {
  // Returns the same value for whichever variable is looked up, so the cases need not name it.
  auto interval = [](std::string bundle, std::optional<std::string> value) {
    tap_guard::GuardConfig config;
    config.bundle_id = std::move(bundle);
    config.env = [value](std::string_view) { return value; };
    return tap_guard::probe_interval(config).count();
  };
  // A valid number is clamped to 20 at the bottom and 60000 at the top; surrounding spaces and a
  // plus sign are accepted. Negative, malformed or overflowing text falls back to 2000, as does
  // any value under the bundle id without ".dev".
  EXPECT_EQ(interval("io.brindor.dev", "5"), 20);
  EXPECT_EQ(interval("io.brindor.dev", " +90000 "), 60000);
  EXPECT_EQ(interval("io.brindor.dev", "-5"), 2000);
  EXPECT_EQ(interval("io.brindor.dev", "+"), 2000);
  EXPECT_EQ(interval("io.brindor.dev", "abc"), 2000);
  EXPECT_EQ(interval("io.brindor.dev", "99999999999999999999999"), 2000);
  EXPECT_EQ(interval("io.brindor", "5"), 2000);
}

TEST(TapGuard, OsTagKeepsOnlyTheAllowedCharacters) {
  EXPECT_EQ(tap_guard::os_tag("", ""), "unknown-unknown");
  EXPECT_EQ(tap_guard::os_tag("15.2", "24C101"), "15.2-24C101");
  // Characters are dropped before the cut: "12 (bookworm)" becomes "12bookworm" and then its first
  // 8, while the build loses its hyphens and keeps 10. The one hyphen left is the separator.
  EXPECT_EQ(tap_guard::os_tag("12 (bookworm)", "6.1.0-18-amd64-long"), "12bookwo-6.1.018amd");
}

TEST(Bindings, PackedWordsRoundTrip) {
  // Covers a combo with and without modifiers, a tap, a double tap and a modifier chord.
  for (auto text : {"Control+Cmd+KeyV", "FnTap", "RightOptionDouble", "Control+Option", "Return"}) {
    const auto b = binding::parse(text).value();
    EXPECT_EQ(unpack(pack(b)), b) << text;
  }
  // No binding has a packed form of its own, which must not read back as a real one.
  EXPECT_EQ(unpack(pack(std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace brindor::hotkey::event_tap
