// The HUD click tap over scripted mouse events: a press on a target is taken
// with its release and emitted once, misses and busy locks pass, a full
// queue lets the press through, a hidden HUD takes nothing, and with native
// surfaces the worker names the button.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "hud/click_tap.h"
#include "platform/sim/sim_text_measure.h"
#include "support/eventually.h"

namespace brindor::hud::click_tap {
namespace {

using Type = MouseEvent::Type;

// Emitted payloads, optionally held in the emitter until released.
struct Emitted {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<util::Json> payloads;
  // Set under mu by a test to make emit block before it records its payload; release clears it.
  bool hold = false;
  // True from entry into emit until the payload is stored, so a test can tell that the worker has
  // already taken a point off the queue.
  bool inside = false;

  // Runs on the tap's worker. It reports inside first and stores the payload only once hold is
  // false, so a held point is not yet counted by wait_for.
  void emit(const util::Json& payload) {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    // The wait gives up mu while it blocks, which is what lets release and the test body take the
    // lock.
    cv.wait(lock, [&] { return !hold; });
    payloads.push_back(payload);
    inside = false;
    cv.notify_all();
  }
  // Returns once at least count payloads are stored. A surplus is not noticed here, so tests that
  // need an exact number check the size afterwards.
  void wait_for(size_t count) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return payloads.size() >= count; }));
  }
  // Call this only with hold set: an emit that is not held can set inside and clear it again
  // before the waiter looks.
  void wait_inside() {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
};

// A tap with a visible pill at x 100 to 230, y 900 to 930. Targets are relative to the pill, so on
// screen they cover 104 to 124 by 904 to 924, and 200 to 224 by 904 to 926.
struct TapRig {
  TapRig() : tap(GuardSlot{&generation, &disabled}) {
    tap.set_pill_frame({true, {100, 900, 130, 30}});
    tap.set_targets({{4, 4, 20, 20}, {100, 4, 24, 22}});
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(tap.install({[this](const util::Json& p) { emitted.emit(p); }, false, nullptr}));
  }
  // The last field numbers the press; a release is paired with it by that number, not by position.
  Verdict press(double x, double y, uint32_t n) { return tap.on_event({Type::Down, x, y, n}); }
  // The tap never waits: a press that finds the worker on the queue's lock
  // passes. A press meant to be taken is tried again until it is.
  Verdict press_taken(double x, double y, uint32_t n) {
    Verdict verdict = Verdict::Pass;
    // verdict keeps the result of the latest try, so if the retries run out the caller gets Pass
    // and its own check fails.
    brindor::testing::eventually([&] { return (verdict = press(x, y, n)) == Verdict::Take; });
    return verdict;
  }
  Verdict release(double x, double y, uint32_t n) { return tap.on_event({Type::Up, x, y, n}); }

  // The tap reads this through the GuardSlot, so a test can change it to act as if the tap had
  // been rebuilt.
  std::atomic<uint32_t> generation{3};
  std::atomic<uint32_t> disabled{0};
  Emitted emitted;
  // Declared last so that it is built after, and destroyed before, the counters and the emitter it
  // points to.
  ClickTap tap;
};

TEST(ClickTap, TargetPressTakenWithItsReleaseAndEmittedOnce) {
  TapRig rig;
  EXPECT_EQ(rig.press_taken(110, 910, 7), Verdict::Take);
  // The generation fills the high 32 bits and the press number the low 32, here 3 and 7.
  EXPECT_EQ(rig.tap.consumed_down(), (uint64_t{3} << 32) | 7);
  // The release is taken even off the HUD.
  EXPECT_EQ(rig.release(900, 10, 7), Verdict::Take);
  // The first release used up the pairing, so the same number a second time belongs to nobody.
  EXPECT_EQ(rig.release(900, 10, 7), Verdict::Pass);
  rig.emitted.wait_for(1);
  EXPECT_EQ(rig.emitted.payloads[0], (util::Json{{"x", 10.0}, {"y", 10.0}}));
  // Edges count.
  EXPECT_EQ(rig.press_taken(200, 904, 8), Verdict::Take);
  rig.emitted.wait_for(2);
  EXPECT_EQ(rig.emitted.payloads.size(), 2u);
}

TEST(ClickTap, MissesHiddenHudAndBusyLocksPass) {
  TapRig rig;
  struct Case {
    std::string name;
    double x, y;
  };
  // The first point is (60, 15) within the pill, in the gap between the targets, which end at 24
  // and start at 100. The last lies half a unit beyond the right edge, 100 + 130 = 230.
  for (const Case& c : std::vector<Case>{{"inside the HUD beside every target", 160, 915},
                                         {"outside the HUD", 50, 50},
                                         {"just past the frame", 230.5, 910}}) {
    EXPECT_EQ(rig.press(c.x, c.y, 1), Verdict::Pass) << c.name;
    EXPECT_EQ(rig.release(c.x, c.y, 1), Verdict::Pass) << c.name;
  }
  {
    auto held = rig.tap.hold_frame();
    // The press comes from another thread while this one holds the lock. A tap that waited for the
    // lock would hang here, since held is let go only after get returns.
    EXPECT_EQ(std::async(std::launch::async, [&] { return rig.press(110, 910, 2); }).get(), Verdict::Pass);
  }
  {
    auto held = rig.tap.hold_targets();
    EXPECT_EQ(std::async(std::launch::async, [&] { return rig.press(110, 910, 3); }).get(), Verdict::Pass);
  }
  rig.tap.set_pill_frame({false, {100, 900, 130, 30}});
  EXPECT_EQ(rig.press(110, 910, 4), Verdict::Pass);
  rig.tap.set_pill_frame({true, {100, 900, 130, 30}});
  rig.tap.clear_targets();
  EXPECT_EQ(rig.press(110, 910, 5), Verdict::Pass);
  // One taken press afterwards is the only thing the worker emits.
  rig.tap.set_targets({{60, 0, 10, 30}});
  // Screen point (165, 920) is (65, 20) within the pill, inside the new target's 60 to 70 by 0 to
  // 30.
  ASSERT_EQ(rig.press_taken(165, 920, 6), Verdict::Take);
  rig.emitted.wait_for(1);
  std::lock_guard lock(rig.emitted.mu);
  ASSERT_EQ(rig.emitted.payloads.size(), 1u);
  EXPECT_EQ(rig.emitted.payloads[0], (util::Json{{"x", 65.0}, {"y", 20.0}}));
}

TEST(ClickTap, ReleaseAfterTheTapWasRebuiltIsTakenOnlyWhenItsNumberMatches) {
  TapRig rig;
  ASSERT_EQ(rig.press_taken(110, 910, 40), Verdict::Take);
  // The pairing still carries generation 3 with number 40; release 41 differs in its number and
  // passes.
  rig.generation = 4;
  EXPECT_EQ(rig.release(110, 910, 41), Verdict::Pass);
  ASSERT_EQ(rig.press_taken(110, 910, 42), Verdict::Take);
  // Press 42 was stored under generation 4. Its release is still taken under 5, because the number
  // alone decides after a rebuild.
  rig.generation = 5;
  EXPECT_EQ(rig.release(110, 910, 42), Verdict::Take);
  // A new press clears a pairing it did not take.
  ASSERT_EQ(rig.press_taken(110, 910, 43), Verdict::Take);
  EXPECT_EQ(rig.press(50, 50, 44), Verdict::Pass);
  EXPECT_EQ(rig.release(110, 910, 43), Verdict::Pass);
}

TEST(ClickTap, AFullQueueLetsThePressThrough) {
  TapRig rig;
  {
    // hold must be set before the first press, or the worker could finish that point and leave a
    // free place in the queue.
    std::lock_guard lock(rig.emitted.mu);
    rig.emitted.hold = true;
  }
  ASSERT_EQ(rig.press_taken(110, 910, 1), Verdict::Take);
  rig.emitted.wait_inside();  // the worker holds the first point
  // The first point has left the queue and sits in the emitter, so exactly kQueueDepth more
  // presses fit: numbers 2 to 1 + kQueueDepth.
  for (uint32_t n = 2; n <= 1 + kQueueDepth; ++n) {
    EXPECT_EQ(rig.press_taken(110, 910, n), Verdict::Take) << n;
    EXPECT_EQ(rig.release(110, 910, n), Verdict::Take) << n;
  }
  EXPECT_EQ(rig.press(110, 910, 99), Verdict::Pass);
  // A press that was let through leaves no pairing, so its release must pass as well.
  EXPECT_EQ(rig.release(110, 910, 99), Verdict::Pass);
  rig.emitted.release();
  // The held point and the whole queue come out, so no taken press is lost.
  rig.emitted.wait_for(1 + kQueueDepth);
}

TEST(ClickTap, DisableEventsPassAndAreNotedForTheGuard) {
  TapRig rig;
  EXPECT_EQ(rig.tap.on_event({Type::DisabledByTimeout, 0, 0, 0}), Verdict::Pass);
  EXPECT_EQ(rig.disabled.load(), 1u);
  EXPECT_EQ(rig.tap.on_event({Type::DisabledByUserInput, 0, 0, 0}), Verdict::Pass);
  // The second kind of event adds 2 and keeps the 1 already noted, so the guard can tell that both
  // happened.
  EXPECT_EQ(rig.disabled.load(), 3u);
  EXPECT_FALSE(rig.tap.install({}));
}

TEST(ClickTap, NativeSurfacesNameTheButton) {
  platform::sim::SimTextMeasure measure;
  surfaces::BannerSurface banner;
  banner.title = "Microphone unavailable";
  banner.detail = "Check the input.";
  banner.segments = {{copy::DetailSegment::Kind::Text, "Check the input."}};
  banner.cta = "Open";
  const auto layout = surfaces::layout(banner, measure);
  surfaces::PublishedSurface published;
  WorkerParts parts{{}, true, &published};
  // With nothing published yet the payload is plain coordinates, even though native surfaces are
  // on.
  EXPECT_EQ(click_payload({3, 4}, parts), (util::Json{{"x", 3.0}, {"y", 4.0}}));
  published.publish(layout);
  const auto& target = layout.targets.front();
  const auto on = click_payload({target.rect.x + 1, target.rect.y + 1}, parts);
  EXPECT_EQ(on["native"], true);
  EXPECT_EQ(on["button"], std::string(controller::button_word(target.id)));
  // A point on no target still says native, with a null button instead of a missing one.
  const auto off = click_payload({-5, -5}, parts);
  EXPECT_EQ(off["native"], true);
  EXPECT_TRUE(off["button"].is_null());
  // The layout stays published; turning the flag off is enough to drop the native fields.
  parts.native_surfaces = false;
  EXPECT_FALSE(click_payload({target.rect.x + 1, target.rect.y + 1}, parts).contains("native"));
}

}  // namespace
}  // namespace brindor::hud::click_tap
