/*
 * Follows the watch for a microphone that delivers only zeros or no buffers, from the sample
 * blocks and timer that feed it to the log lines and cues that come out. Two sources drive the
 * same state: zero samples counted as they are pushed, and a clock that ticks even when no buffer
 * arrives. Both report through one notice channel, while a second channel tells the capture's
 * owner to stop. Time is manual and the clock's sleeps are stepped, so tests must wait until the
 * clock is asleep before they advance it.
 */
#include "audio/silence_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "audio/mic_notices.h"
#include "support/eventually.h"
#include "support/stepped_sleeper.h"
#include "util/log.h"

namespace brindor::audio {
namespace {

using namespace std::chrono_literals;
using audio::mic_rule::Transport;
using brindor::testing::eventually;

// 1 kHz mono: a block of n samples is n milliseconds.
constexpr uint64_t kRate = 1000;

// Turns a notice into text so that whole sequences can be compared and printed. The Sound branch
// comes last because std::get throws if the variant holds something else.
std::string describe(const audio::mic_rule::Notice& n) {
  if (std::holds_alternative<audio::mic_rule::Waiting>(n)) return "waiting";
  if (std::holds_alternative<audio::mic_rule::Silent>(n)) return "silent";
  const auto& s = std::get<audio::mic_rule::Sound>(n);
  return fmt::format("sound {} ms shown={}", s.after_ms, s.waiting_shown);
}

using testing::SteppedSleeper;

// A capture buffer joined to its watch, with the receiving ends of both channels kept for
// inspection. The clock is declared first because the sleeper is constructed from it.
struct WatchRig {
  explicit WatchRig(Transport transport, bool with_facts = true) {
    auto [tx, rx] = util::make_bounded<audio::mic_rule::Notice>(16);
    notices = std::move(rx);
    auto [stx, srx] = util::make_bounded<std::monostate>(1);
    silent = std::move(srx);
    watch = std::make_shared<DeviceSilenceWatch>(std::move(tx), clock, sleeper);
    buf = std::make_shared<CaptureBuf>(kRate, 1, kRate * 30, LevelSender{}, std::move(stx));
    std::lock_guard lock(buf->mu);
    if (with_facts) buf->facts = std::make_shared<const CaptureFacts>(CaptureFacts{"Mic", false, transport});
    // The limits that the tests count against: 1 s for a built-in device and 10 s for the other
    // transports.
    buf->silent_after_ms = transport == Transport::BuiltIn ? 1000 : 10000;
    buf->wireless = audio::mic_rule::is_wireless(transport);
    buf->watch = watch;
    buf->watch_started_at = clock.monotonic();
  }
  // Lets go of a clock still waiting in the stepped sleeper, before the members it uses are
  // destroyed.
  ~WatchRig() { sleeper->release(); }
  // Sends one block however long the time, and does not move the manual clock, so only the sample
  // count advances.
  void zeros(uint64_t ms) { push(std::vector<float>(ms, 0.0f)); }
  void sound() { push(std::vector<float>(10, 0.25f)); }
  void push(const std::vector<float>& block) {
    top_up(*buf);
    std::lock_guard lock(buf->mu);
    buf->push(std::span<const float>(block), 0.0f);
  }
  // Empties the channel, so each call answers only what arrived since the one before.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    while (auto n = notices.try_recv()) out.push_back(describe(*n));
    return out;
  }

  util::ManualClock clock;
  std::shared_ptr<SteppedSleeper> sleeper = std::make_shared<SteppedSleeper>(clock);
  util::Receiver<audio::mic_rule::Notice> notices;
  util::Receiver<std::monostate> silent;
  std::shared_ptr<DeviceSilenceWatch> watch;
  std::shared_ptr<CaptureBuf> buf;
};

// Waiting is due at 400 ms and silent at the transport's limit, and each step lands on the exact
// millisecond: 399 gives nothing and one more gives waiting. A single block that passes both
// marks, as in the last case, reports silent alone. The further 5000 ms show that silent is not
// repeated.
TEST(SilenceWatch, ZeroBlocksByTransport) {
  struct Case {
    const char* what;
    Transport transport;
    std::vector<std::pair<uint64_t, std::vector<std::string>>> steps;  // zeros (ms), notices after
  };
  const Case cases[] = {
      {"built-in", Transport::BuiltIn, {{399, {}}, {1, {"waiting"}}, {599, {}}, {1, {"silent"}}, {5000, {}}}},
      {"bluetooth", Transport::Bluetooth, {{400, {"waiting"}}, {9599, {}}, {1, {"silent"}}}},
      {"usb limit first", Transport::Other, {{10000, {"silent"}}}},
  };
  for (const auto& c : cases) {
    WatchRig rig(c.transport);
    for (const auto& [ms, expected] : c.steps) {
      rig.zeros(ms);
      EXPECT_EQ(rig.seen(), expected) << c.what << " after " << ms;
    }
    EXPECT_TRUE(rig.buf->went_silent) << c.what;
    EXPECT_TRUE(rig.silent.try_recv()) << c.what;
  }
}

TEST(SilenceWatch, TheFirstSoundEndsTheWatch) {
  struct Case {
    const char* what;
    Transport transport;
    uint64_t zeros_ms;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"sound at once on a built-in device", Transport::BuiltIn, 0, {"sound 0 ms shown=false"}},
      {"sound at once on a wireless device", Transport::Bluetooth, 0, {"sound 0 ms shown=true"}},
      {"sound after waiting", Transport::BuiltIn, 500, {"waiting", "sound 500 ms shown=true"}},
      {"sound after silent", Transport::BuiltIn, 1200, {"silent", "sound 1200 ms shown=false"}},
  };
  for (const auto& c : cases) {
    WatchRig rig(c.transport);
    if (c.zeros_ms) rig.zeros(c.zeros_ms);
    rig.sound();
    rig.sound();
    // Twice the longest limit of zeros after a sound; nothing more may be reported, since the
    // state stays Heard.
    rig.zeros(20000);
    EXPECT_EQ(rig.seen(), c.expected) << c.what;
    EXPECT_EQ(rig.buf->zero_state, ZeroState::Heard) << c.what;
  }
}

TEST(SilenceWatch, TheSoundNoticeMeasuresFromTheWatchStart) {
  WatchRig rig(Transport::BuiltIn);
  rig.zeros(100);
  // The result must be the 700 ms on the clock, not the 100 ms of zeros or the 800 ms sum of both.
  rig.clock.advance(700ms);  // no buffers for a while, then sound
  rig.sound();
  EXPECT_EQ(rig.seen(), (std::vector<std::string>{"sound 700 ms shown=false"}));
}

TEST(SilenceWatch, ACaptureWithoutFactsSendsNothingButStillStops) {
  WatchRig rig(Transport::BuiltIn, false);
  // Twice the built-in limit. With no facts to put in a notice, the channel stays empty and the
  // flag stays unset.
  rig.zeros(2000);
  EXPECT_TRUE(rig.seen().empty());
  EXPECT_FALSE(rig.buf->went_silent);
}

TEST(SilenceWatch, WithoutAListenerASilentCaptureStillTellsItsOwner) {
  WatchRig rig(Transport::BuiltIn);
  // Assigning a new receiver destroys the old one, so sending a notice now fails. The owner's
  // signal uses its own channel and must not depend on that send.
  rig.notices = util::Receiver<audio::mic_rule::Notice>();  // the listener went away
  rig.zeros(1000);
  EXPECT_TRUE(rig.buf->went_silent);
  EXPECT_TRUE(rig.silent.try_recv());
}

TEST(SilenceClock, ADeviceThatDeliversNothingIsWaitingThenSilent) {
  for (const auto transport : {Transport::BuiltIn, Transport::Bluetooth}) {
    WatchRig rig(transport);
    const uint64_t limit = rig.buf->silent_after_ms;
    ASSERT_EQ(rig.watch->start_clock(rig.buf, rig.clock.monotonic(), limit), std::nullopt);
    // The clock runs on another thread. Advancing before it sleeps could move time too early, so
    // the test waits for the first sleep; the second sleep shows that the tick at 400 ms is
    // finished and its notice can be read.
    ASSERT_TRUE(rig.sleeper->wait_sleeps(1));
    rig.sleeper->advance(400ms);
    ASSERT_TRUE(rig.sleeper->wait_sleeps(2));
    EXPECT_EQ(rig.seen(), (std::vector<std::string>{"waiting"}));
    rig.sleeper->advance(std::chrono::milliseconds(limit - 400));
    auto [notice, err] = rig.notices.recv_for(10s);
    ASSERT_TRUE(notice);
    EXPECT_EQ(describe(*notice), "silent");
    EXPECT_TRUE(rig.silent.recv_for(10s).first);
  }
}

TEST(SilenceClock, AStoppedCaptureGetsNoTickAndIsFreedWhileTheClockSleeps) {
  WatchRig rig(Transport::BuiltIn);
  {
    std::lock_guard lock(rig.buf->mu);
    rig.buf->finished = true;
  }
  // Past both the waiting mark and the built-in limit, so only the finished flag can keep this
  // tick quiet.
  rig.clock.advance(2000ms);
  rig.watch->tick(*rig.buf, rig.buf->watch_started_at.value());
  EXPECT_TRUE(rig.seen().empty());
  // The clock holds no strong reference: the buffer goes with its capture.
  ASSERT_EQ(rig.watch->start_clock(rig.buf, rig.clock.monotonic(), 1000), std::nullopt);
  // Once the clock is asleep it holds no temporary strong reference from a tick, which makes the
  // immediate expiry check below reliable.
  ASSERT_TRUE(rig.sleeper->wait_sleeps(1));
  std::weak_ptr<CaptureBuf> weak = rig.buf;
  rig.buf.reset();
  EXPECT_TRUE(weak.expired());
}

// Blocks and ticks share one state, so neither repeats what the other reported. The tick at 600 ms
// is past the 400 ms mark but adds nothing, the one at 1000 ms reports silent, and the later zeros
// add nothing.
TEST(SilenceClock, TicksAgreeWithTheBlockCount) {
  WatchRig rig(Transport::BuiltIn);
  rig.zeros(450);  // the blocks reported Waiting already
  EXPECT_EQ(rig.seen(), (std::vector<std::string>{"waiting"}));
  rig.clock.advance(600ms);
  rig.watch->tick(*rig.buf, rig.buf->watch_started_at.value());
  EXPECT_TRUE(rig.seen().empty());
  rig.clock.advance(400ms);
  rig.watch->tick(*rig.buf, rig.buf->watch_started_at.value());
  EXPECT_EQ(rig.seen(), (std::vector<std::string>{"silent"}));
  rig.zeros(2000);
  EXPECT_TRUE(rig.seen().empty());
}

// The listener's log lines and cues.
TEST(NoticeListener, NoticesBecomeLogLinesAndCues) {
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  std::mutex mu;
  std::vector<std::string> cues;
  // The listener calls the cues while the test thread is still running, hence the lock.
  auto note = [&](std::string s) {
    std::lock_guard lock(mu);
    cues.push_back(std::move(s));
  };
  {
    audio::mic_rule::NoticeListener listener;
    auto tx = listener.sender();
    auto built_in = std::make_shared<const CaptureFacts>(CaptureFacts{"Laptop Mic", false, Transport::BuiltIn});
    // No device name, which the log shows as a question mark.
    auto headset = std::make_shared<const CaptureFacts>(CaptureFacts{std::nullopt, false, Transport::Bluetooth});
    // Queued before the start: they wait for the listener.
    ASSERT_FALSE(tx.try_send(audio::mic_rule::Waiting{built_in}));
    ASSERT_FALSE(tx.try_send(audio::mic_rule::Sound{612, true, built_in}));
    ASSERT_FALSE(tx.try_send(audio::mic_rule::Waiting{headset}));
    ASSERT_FALSE(tx.try_send(audio::mic_rule::Silent{headset}));
    ASSERT_FALSE(tx.try_send(audio::mic_rule::Sound{30, false, headset}));
    listener.start({.waiting = [&](Transport t) { note(fmt::format("waiting {}", audio::mic_rule::log_word(t))); },
                    .waiting_done = [&] { note("waiting_done"); },
                    .silent = [&] { note("silent"); }});
    // The last notice triggers no cue, because its waiting flag is false. When its line appears,
    // the cues of the earlier notices have already been made, since they are handled in order.
    EXPECT_TRUE(eventually([&] { return log->contains("first sound after 30 ms"); }));
  }
  // The bluetooth waiting notice gives no cue, only the built-in one does. The sound after 612 ms
  // ends the waiting because its flag is true.
  EXPECT_EQ(cues, (std::vector<std::string>{"waiting built-in", "waiting_done", "silent"}));
  EXPECT_TRUE(log->contains(
      "capture: no sound in the first 400 ms (exact zeros or no buffers; device=\"Laptop Mic\" transport=built-in)"));
  EXPECT_TRUE(log->contains("capture: first sound after 612 ms on \"Laptop Mic\" (built-in)"));
  EXPECT_TRUE(log->contains(
      "capture: 10000 ms without sound (exact zeros or no buffers; device=\"?\" transport=bluetooth); stopping the "
      "dictation"));
  util::log::install({});
}

}  // namespace
}  // namespace brindor::audio
