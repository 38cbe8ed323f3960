#include "hotkey/shadow.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "util/log.h"

namespace brindor::hotkey::shadow {
namespace {

using namespace std::chrono_literals;

// The value is captured by copy, so the lookup stays usable after this function returns. Any other
// variable name reads as unset.
tap_guard::EnvLookup env_with(std::optional<std::string> known_bad) {
  return [known_bad](std::string_view name) -> std::optional<std::string> {
    if (name == kKnownBadVariable) return known_bad;
    return std::nullopt;
  };
}

// Matching is exact and case-sensitive: com.apple.terminal fails on one letter, and dev.warp shows
// that a prefix of a known id is not enough.
TEST(Shadow, TerminalBundles) {
  const std::pair<std::string_view, bool> cases[] = {
      {"com.apple.Terminal", true}, {"com.googlecode.iterm2", true}, {"dev.warp.Warp-Stable", true},
      {"io.alacritty", true},       {"com.apple.terminal", false},   {"dev.warp", false},
      {"org.gnome.gedit", false},
  };
  for (const auto& [id, terminal] : cases) EXPECT_EQ(is_terminal_bundle(id), terminal) << id;
}

TEST(Shadow, HistogramLine) {
  // The flag picks the _off or _on column, and a duration is filed under the lower edge of its
  // bucket: 5 ms and 9 ms both land in 0, giving 0:2, while 355 ms gives 350:1. The 4 s entry is
  // filed under 1000, so long holds share that bucket.
  Histogram h;
  EXPECT_TRUE(h.empty());
  h.count(StepKind::Fired, false, 5ms);
  h.count(StepKind::Fired, false, 9ms);
  h.count(StepKind::Fired, true, 355ms);
  h.count(StepKind::InvalidatedModifier, false, 4s);
  h.count(StepKind::FirstOfDouble, false, 100ms);  // not counted
  h.count(StepKind::HeldLong, false, 100ms);       // not counted
  EXPECT_EQ(h.line(3600, 2),
            "hotkey: shadow hist window_s=3600 ledger_drops=2 fired_off=0:2 fired_on=350:1 invalidated_keydown_off=none "
            "invalidated_keydown_on=none invalidated_modifier_off=1000:1 invalidated_modifier_on=none");
}

TEST(Shadow, TapLine) {
  // Only some fields are set, so that the line shows how the others print: an absent value is
  // written as none and its key is kept.
  TapLine l;
  l.seq = 7;
  l.session = "20260301-140509.123Z";
  l.role = Role::Start;
  l.secure = true;
  l.secure_read_ms = 3;
  l.side = Side::Right;
  l.hold_ms = 120;
  EXPECT_EQ(tap_line(l),
            "hotkey: shadow tap seq=7 session=20260301-140509.123Z role=start secure=true secure_read_ms=3 "
            "front_terminal=none side=right hold_ms=120 gap_prev_up_ms=none since_other_mod_ms=none");
}

// The bundle and the raw variable value go in; lines and pinned are what the installed Shadow must
// then report.
struct Build {
  const char* bundle;
  std::optional<std::string> known_bad;
  bool lines;
  bool pinned;
};

// Only a developer build writes lines; the pinned mode needs exactly "1" there.
TEST(Shadow, LinesOnlyInDeveloperBuilds) {
  const Build builds[] = {
      {"io.brindor", "1", false, false},
      {"io.brindor.audit", "1", false, false},
      {"io.brindor.dev", std::nullopt, true, false},
      {"io.brindor.dev", "true", true, false},
      {"io.brindor.dev", "1", true, true},
  };
  for (const auto& b : builds) {
    SCOPED_TRACE(b.bundle);
    auto log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
    util::ManualClock clock;
    {
      // The scope destroys the Shadow before the log is searched, so anything it writes while
      // shutting down is in the captured messages too.
      Shadow shadow(clock);
      shadow.install(b.bundle, env_with(b.known_bad), [] { return false; });
      EXPECT_EQ(shadow.lines_on(), b.lines);
      EXPECT_EQ(shadow.known_bad(), b.pinned);
      // Starts the take at clock zero with start sequence 4. The steps below put the first voice
      // at 150 ms and the end at 150 + 50 + 1800 = 2000 ms, which the outcome line shows as
      // first_voiced_ms=150 and listen_ms=2000.
      shadow.take_started("s1", 4);
      clock.advance(150ms);
      shadow.take_voiced("s1");
      clock.advance(50ms);
      shadow.take_voiced("s1");  // the first one counts
      clock.advance(1800ms);
      shadow.take_ended("s1", 0, 5);
      // An 80 ms hold with secure input off, which must show up as fired_off=80:1.
      shadow.offer_ledger({4, clock.monotonic(), clock.monotonic() + 80ms, StepKind::Fired});
      EXPECT_TRUE(shadow.flush(5s));
      // The 34 characters appear only as the bucket 21+, not as an exact count.
      shadow.write_outcome_line("s1", "pasted", 34, true);
      // Writing the outcome uses up the take's record, so a later lookup finds nothing.
      EXPECT_FALSE(shadow.take("s1"));
    }
    const bool outcome = log->contains(
        "hotkey: shadow outcome session=s1 seq=4 stop_seq=5 outcome=pasted ended_by=hotkey listen_ms=2000 "
        "chars_bucket=21+ pasted=true typing_resets_during=0 voiced=true first_voiced_ms=150");
    EXPECT_EQ(outcome, b.lines);
    EXPECT_EQ(log->contains("fired_off=80:1"), b.lines);
    EXPECT_EQ(log->contains("known_bad=true"), b.pinned);
    // In the other builds the calls above must leave no trace at all, so even the word shadow is
    // looked for.
    if (!b.lines) {
      EXPECT_FALSE(log->contains("shadow"));
    }
  }
}

struct VerdictCase {
  std::optional<std::string> known_bad;
  std::string_view expected;
};

// One fired press held 180 ms with a key typed meanwhile, started a take
// under secure input: its verdict two seconds after the key-down.
TEST(Shadow, VerdictOfAFiredPress) {
  // The 180 ms hold exceeds only the 150 ceiling, hence drop there and none at 200 and 250. No key
  // clock is installed, so the fields drawn from it read none in both rows. With the variable at
  // "1" the counter's step from 10 to 11 must go unseen, and the line ends in known_bad=true.
  const VerdictCase cases[] = {
      {std::nullopt,
       "hotkey: shadow verdict seq=4 counter_in_hold=true counter_by_verdict=true since_keyclock_ms=none "
       "kd_nearest_before_ms=none kd_inside=none kd_first_after_ms=none w300=none w500=none deadline=true role=start "
       "secure=true hold_ms=180 began_read=true counter_at_worker=true would_counter=take_back would_ceiling_150=drop "
       "would_ceiling_200=none would_ceiling_250=none"},
      {"1",
       "hotkey: shadow verdict seq=4 counter_in_hold=false counter_by_verdict=false since_keyclock_ms=none "
       "kd_nearest_before_ms=none kd_inside=none kd_first_after_ms=none w0=none w0=none deadline=true role=start "
       "secure=true hold_ms=180 began_read=true counter_at_worker=false would_counter=none would_ceiling_150=drop "
       "would_ceiling_200=none would_ceiling_250=none known_bad=true"},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
    util::ManualClock clock;
    // Atomic because the test changes it while the shadow's thread may be reading it.
    std::atomic<uint64_t> counter{10};
    {
      Shadow shadow(clock);
      shadow.install("io.brindor.dev", env_with(c.known_bad), [] { return true; }, [&] { return counter.load(); });
      const auto down = clock.monotonic();
      // No release time means the key is still down. The later entry with the same sequence and
      // key-down completes this press.
      shadow.offer_ledger({4, down, std::nullopt, StepKind::Fired});
      ASSERT_TRUE(shadow.flush(5s));  // the key-down is in the ring
      // Must come after the flush: the reading tied to the key-down has to be 10 for this step to
      // count as typing during the hold.
      counter = 11;
      clock.advance(180ms);
      shadow.offer_ledger({4, down, clock.monotonic(), StepKind::Fired});
      const auto reads = shadow.worker_reads(4);
      // The comparison below dereferences this reading, so its absence has to stop the test here.
      ASSERT_TRUE(reads.counter_at_key_down);
      shadow.submit_press({4, Role::Start, reads.secure, reads.counter != *reads.counter_at_key_down});
      ASSERT_TRUE(shadow.flush(5s));
      EXPECT_FALSE(log->contains("shadow verdict"));  // not before its deadline
      clock.advance(2s);
      // Advancing the manual clock writes nothing by itself; this flush makes the shadow's thread
      // look at the new time and write the overdue verdict.
      ASSERT_TRUE(shadow.flush(5s));
    }
    EXPECT_TRUE(log->contains(c.expected)) << c.expected;
  }
}

// The system's key clock, as the test moves it: seconds since the last key-down.
struct KeyClockRig {
  util::ManualClock clock;
  // Guards last, which the test writes while the shadow's thread reads it through reader().
  std::mutex mu;
  // Holds the latest key-down only, so an earlier one is lost to a Shadow that has not read the
  // clock in between.
  std::optional<util::Instant> last;
  void key_down() {
    std::lock_guard lock(mu);
    last = clock.monotonic();
  }
  // Sets a key-down at a chosen instant, which lets a case place one before the press without
  // running the clock backwards.
  void key_down_at(util::Instant at) {
    std::lock_guard lock(mu);
    last = at;
  }
  // Works out the age afresh on each call, so it grows as the test advances the clock; nullopt
  // means no key-down yet. The returned function keeps a pointer to this rig, which must therefore
  // outlive the Shadow using it.
  KeyClock reader() {
    return [this]() -> std::optional<double> {
      std::lock_guard lock(mu);
      if (!last) return std::nullopt;
      return std::chrono::duration<double>(clock.monotonic() - *last).count();
    };
  }
};

struct KeyClockCase {
  const char* name;
  int before_ms;                   // the last key-down before the press
  std::optional<int> inside_ms;    // a key-down this long after the press, inside its 180 ms hold
  std::optional<int> after_release_ms;  // a key-down this long after the release
  bool early;                      // the verdict is written 800 ms after the release, before its deadline
  std::string_view fields;
};

// A fired press held 180 ms, with the key-downs around it as the key clock shows them.
TEST(Shadow, TheVerdictPlacesTheKeyDownsAroundThePress) {
  // since_keyclock_ms is the press minus the latest key-down, so it is negative for a key after
  // the press, while the kd_ fields are offsets from the press. In the second row the key comes
  // 180 + 400 = 580 ms after the press, giving -580 and kd_first_after_ms=580. The two windows
  // disagree only in the third row, whose key-down 400 ms before the press is outside 300 but
  // within 500.
  const KeyClockCase cases[] = {
      {"a key typed inside the hold", 200, 100, std::nullopt, true,
       "since_keyclock_ms=-100 kd_nearest_before_ms=-200 kd_inside=true kd_first_after_ms=100 w300=true w500=true "
       "deadline=false"},
      {"a key typed 400 ms after the release", 700, std::nullopt, 400, true,
       "since_keyclock_ms=-580 kd_nearest_before_ms=-700 kd_inside=false kd_first_after_ms=580 w300=true w500=true "
       "deadline=false"},
      {"a key 400 ms before and none after", 400, std::nullopt, std::nullopt, false,
       "since_keyclock_ms=400 kd_nearest_before_ms=-400 kd_inside=false kd_first_after_ms=none w300=false w500=true "
       "deadline=true"},
      {"a key long before and one 600 ms after the release", 2000, std::nullopt, 600, true,
       "since_keyclock_ms=-780 kd_nearest_before_ms=-2000 kd_inside=false kd_first_after_ms=780 w300=false "
       "w500=false deadline=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
    KeyClockRig keys;
    {
      Shadow shadow(keys.clock);
      shadow.install("io.brindor.dev", env_with(std::nullopt), [] { return false; }, [] { return uint64_t{3}; },
                     keys.reader());
      const auto down = keys.clock.monotonic();
      keys.key_down_at(down - std::chrono::milliseconds(c.before_ms));
      shadow.offer_ledger({4, down, std::nullopt, StepKind::Fired});
      // The shadow must read the clock before the next key-down overwrites this one in the rig;
      // otherwise kd_nearest_before_ms would have nothing to come from.
      ASSERT_TRUE(shadow.flush(5s));
      if (c.inside_ms) {
        keys.clock.advance(std::chrono::milliseconds(*c.inside_ms));
        keys.key_down();
        // Adds the rest of the hold, for example 80 ms after a key at 100 ms, so that both
        // branches release at 180 ms.
        keys.clock.advance(std::chrono::milliseconds(180 - *c.inside_ms));
      } else {
        keys.clock.advance(180ms);
      }
      const auto release = keys.clock.monotonic();
      shadow.offer_ledger({4, down, release, StepKind::Fired});
      const auto reads = shadow.worker_reads(4);
      // The counter is constant at 3, so the flag is false. Were the key-down reading missing, 3
      // would be compared with 0 and the expected counter_at_worker=false would fail.
      shadow.submit_press({4, Role::Start, reads.secure, reads.counter != reads.counter_at_key_down.value_or(0)});
      ASSERT_TRUE(shadow.flush(5s));
      if (c.after_release_ms) {
        keys.clock.advance(std::chrono::milliseconds(*c.after_release_ms));
        keys.key_down();
        ASSERT_TRUE(shadow.flush(5s));  // the shadow reads its clock while the verdict waits
      }
      // Moves to exactly 800 ms after the release whatever was advanced before: 400 ms more when a
      // key came at 400 ms, and the full 800 ms when none did.
      keys.clock.advance(release + 800ms - keys.clock.monotonic());
      ASSERT_TRUE(shadow.flush(5s));
      // The rows with a key-down after the press have their verdict by now, with deadline=false.
      // The row without one has to wait for the 2 s step below and reports deadline=true.
      EXPECT_EQ(log->contains("shadow verdict"), c.early);
      keys.clock.advance(2s);
      ASSERT_TRUE(shadow.flush(5s));
    }
    const std::string expected = fmt::format(
        "hotkey: shadow verdict seq=4 counter_in_hold=false counter_by_verdict=false {} role=start secure=false "
        "hold_ms=180 began_read=true counter_at_worker=false would_counter=none would_ceiling_150=none "
        "would_ceiling_200=none would_ceiling_250=none",
        c.fields);
    EXPECT_TRUE(log->contains(expected)) << expected << "\n" << ::testing::PrintToString(log->messages());
  }
  // Takes the capturing sink out again, since the installed sinks are shared by the whole process.
  util::log::install({});
}

// Under secure input the take's typing is every new key-down the clock shows
// while it runs; without secure input nothing is counted.
TEST(Shadow, TheTypingWatchCountsTheKeyDownsOfATakeUnderSecureInput) {
  for (const bool secure : {true, false}) {
    SCOPED_TRACE(secure ? "secure input on" : "secure input off");
    auto log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
    KeyClockRig keys;
    {
      Shadow shadow(keys.clock);
      shadow.install("io.brindor.dev", env_with(std::nullopt), [secure] { return secure; }, {}, keys.reader());
      keys.key_down();  // before the take: not its typing
      keys.clock.advance(500ms);
      shadow.take_started("s1", 1);
      ASSERT_TRUE(shadow.flush(5s));
      // Each round needs its own flush because the rig remembers only the latest key-down: three
      // in a row without a read between them would look like one.
      for (int i = 0; i < 3; ++i) {
        keys.clock.advance(120ms);
        keys.key_down();
        ASSERT_TRUE(shadow.flush(5s));
        ASSERT_TRUE(shadow.flush(5s));  // the same key-down read twice is one
      }
      shadow.take_ended("s1", 0, 2);
      keys.clock.advance(120ms);
      keys.key_down();  // after the take
      ASSERT_TRUE(shadow.flush(5s));
      shadow.write_outcome_line("s1", "pasted", 3, true);
    }
    // The space after the number closes the match, so an expected 3 is not satisfied by 30.
    EXPECT_TRUE(log->contains(fmt::format("typing_resets_during={} ", secure ? 3 : 0)))
        << ::testing::PrintToString(log->messages());
  }
  util::log::install({});
}

TEST(Shadow, KeepsTheLastFourTakes) {
  util::ManualClock clock;
  Shadow shadow(clock);
  // Five starts for four places push out the oldest, s0. No install is needed for this, as the
  // records are kept without the shadow's thread.
  for (int i = 0; i < 5; ++i) shadow.take_started("s" + std::to_string(i), std::nullopt);
  EXPECT_FALSE(shadow.take("s0"));
  EXPECT_TRUE(shadow.take("s4"));
  shadow.take_started("s2", 9);  // the same session again replaces its record
  EXPECT_EQ(shadow.take("s2")->start_seq, 9u);
}

// The tap floods the ledger while the shadow thread is busy: the entries that
// do not fit are counted, and the emit worker's press record and the take's
// notice still arrive.
TEST(Shadow, ALedgerFloodCrowdsOutNoControlMessage) {
  // Larger than the ledger's 256 places, so a known number must be dropped: 400 - 255 = 145, one
  // place being taken by the release.
  constexpr uint64_t kFlood = 400;
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  util::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool go = false;
  // The shadow thread reads the counter for the first key-down and waits there until told to go on.
  auto counter = [&] {
    // The held flag makes only the first call block; later reads return at once, or the flushes
    // below would hang. Waiting releases the mutex, which lets the test take it to set go.
    std::unique_lock lock(mu);
    if (!held) {
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
    }
    return uint64_t{10};
  };
  {
    Shadow shadow(clock);
    shadow.install("io.brindor.dev", env_with(std::nullopt), [] { return true; }, counter);
    const auto down = clock.monotonic();
    shadow.offer_ledger({1, down, std::nullopt, StepKind::Fired});
    {
      std::unique_lock lock(mu);
      // Once held is true the key-down has left the ledger, so all 256 places are free. Flooding
      // earlier could leave it in the queue and make the drop count differ by one.
      ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return held; }));
    }
    shadow.offer_ledger({1, down, down + 180ms, StepKind::Fired});
    for (uint64_t i = 0; i < kFlood; ++i) shadow.offer_ledger({100 + i, down, down + 1ms, StepKind::HeldLong});
    // The release and 255 of the flood fit in the ledger's 256.
    EXPECT_EQ(shadow.ledger_drops(), kFlood - (kLedgerCapacity - 1));
    // Sent while the ledger is full and the thread is still stuck, which is the case this test is
    // about.
    shadow.take_started("s1", 1);
    shadow.submit_press({1, Role::Start, true, false});
    {
      std::lock_guard lock(mu);
      // Set under the mutex so that the waiting thread cannot check the flag, miss the change and
      // then sleep through the notification.
      go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(shadow.flush(20s));
    // Carries the press past its verdict deadline; the next flush gets the line written.
    clock.advance(2s);
    ASSERT_TRUE(shadow.flush(20s));
  }
  EXPECT_TRUE(log->contains(fmt::format("ledger_drops={} ", kFlood - (kLedgerCapacity - 1))));
  EXPECT_TRUE(log->contains("hotkey: shadow verdict seq=1 "));
  EXPECT_TRUE(log->contains("role=start secure=true hold_ms=180 began_read=true counter_at_worker=false"));
  util::log::install({});
}

TEST(Shadow, AFullLedgerCountsDropsWithoutBlocking) {
  Shadow shadow;  // never installed: no channel, every entry is a drop
  shadow.offer_ledger({});
  shadow.offer_ledger({});
  EXPECT_EQ(shadow.ledger_drops(), 2u);
  // With no thread to answer, flush reports failure instead of claiming that everything was
  // handled.
  EXPECT_FALSE(shadow.flush(10ms));
}

}  // namespace
}  // namespace brindor::hotkey::shadow
