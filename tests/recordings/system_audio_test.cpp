// The meeting reader over the stand-in sources: the mono mix, the 16 kHz
// stager with its run breaks, the drain thread's losses on a stepped clock,
// the callback path's drops and the teardown; and the output route's watch.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/sim/sim_output_route.h"
#include "platform/sim/sim_system_audio.h"
#include "recordings/route/route.h"
#include "recordings/system_audio/aggregate.h"
#include "recordings/system_audio/mono.h"
#include "recordings/system_audio/reader.h"
#include "recordings/system_audio/stager.h"
#include "support/eventually.h"

namespace brindor::recordings::system_audio {
namespace {

using platform::BlockBuffer;
using platform::SampleKind;
using platform::SourceChoice;
using platform::SourceFormat;
using namespace std::chrono_literals;
using brindor::testing::eventually;

// Stamps and clock values here are whole nanoseconds in uint64_t, so multiply by this before
// dividing by a rate: 1000 * kSecond / 48'000 gives 20,833,333, while kSecond / 48'000 first would
// round once per sample.
constexpr uint64_t kSecond = 1'000'000'000;

// What the sink and the loss callback saw, with waits on it.
struct Seen {
  // Guards both vectors, since the callbacks can run on the reader's thread while the test body
  // reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint64_t, std::vector<int16_t>>> audio;
  std::vector<Lost> losses;

  // The lambda keeps a bare `this`, so a Seen has to outlive any reader given its callbacks. The
  // samples are copied because the span is just a view of the caller's buffer.
  AudioSink sink() {
    return [this](uint64_t t, std::span<const int16_t> pcm) {
      std::lock_guard lock(mu);
      audio.emplace_back(t, std::vector<int16_t>(pcm.begin(), pcm.end()));
      cv.notify_all();
    };
  }
  LossCallback lost() {
    return [this](Lost l) {
      std::lock_guard lock(mu);
      losses.push_back(l);
      cv.notify_all();
    };
  }
  // Runs the predicate with `mu` held, so it must read the vectors directly; calling losses_now()
  // inside it would lock the same mutex twice. Returns false if the predicate is still false after
  // 20 s.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return pred(*this); });
  }
  std::vector<Lost> losses_now() {
    std::lock_guard lock(mu);
    return losses;
  }
  size_t blocks_now() {
    std::lock_guard lock(mu);
    return audio.size();
  }
};

// A clock the test steps.
struct SteppedClock {
  // Shared, and captured by value in timing(), so a drain thread that outlives this struct still
  // reads a live clock. Time stands at 0 until a test stores a new value.
  std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(0);
  DrainTiming timing() const {
    return DrainTiming{[n = now] { return n->load(); }, 2ms};
  }
};

// Waits until the drain thread asked for liveness `more` times after now: it
// has looked at the clock the test set.
void let_drain_look(const platform::sim::SimSource& source, size_t more = 2) {
  // One more poll isn't enough: it may have read the old time just before the test stored the new
  // one. The second begins after that. The ASSERT ends this helper alone; the calling test carries
  // on with the failure recorded.
  const size_t from = source.alive_asked();
  ASSERT_TRUE(eventually([&] { return source.alive_asked() >= from + more; }))
      << "the drain thread never polled the source";
}

// A sine with a peak of 0.5 that starts at phase 0 on each call. Successive blocks therefore don't
// join smoothly (480 samples of 440 Hz at 48 kHz are 4.4 cycles), which is fine for tests that
// check counts and stamps, not waveforms.
std::vector<float> tone(double freq, uint32_t rate, size_t frames) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * double(i) / rate));
  return out;
}

// ---- mono_from ----

TEST(MonoFrom, InterleavedStereoEqualsTwoPlanarBuffers) {
  const std::vector<float> interleaved{0.1f, 0.3f, -0.5f, 0.25f, 1.0f, -1.0f};
  const std::vector<float> left{0.1f, -0.5f, 1.0f}, right{0.3f, 0.25f, -1.0f};
  // A buffer is given as channels, data and bytes: 24 bytes are six floats, or three frames of two
  // channels. The planar pair has 12 bytes each, again three frames.
  const BlockBuffer one[] = {{2, interleaved.data(), 24}};
  const BlockBuffer two[] = {{1, left.data(), 12}, {1, right.data(), 12}};
  std::vector<float> a, b;
  mono_from(SampleKind::F32, one, a);
  mono_from(SampleKind::F32, two, b);
  ASSERT_EQ(a.size(), 3u);
  // Exact float equality, so both layouts must add and scale the channels the same way. The frames
  // average to 0.2, -0.125 and 0.
  EXPECT_EQ(a, b);
  EXPECT_FLOAT_EQ(a[0], 0.2f);
  EXPECT_FLOAT_EQ(a[2], 0.0f);
}

TEST(MonoFrom, TheShortestBufferSetsTheLengthAndANinthIsIgnored) {
  std::vector<std::vector<float>> planes(9, std::vector<float>(4, 0.5f));
  // The fourth plane has two frames and the others among the first eight have four, so the mix
  // must stop at two.
  planes[3].resize(2);
  planes[8].assign(1, 100.0f);  // would shorten and skew the mean if it counted
  std::vector<BlockBuffer> buffers;
  // Byte counts, hence the 4 per float. The buffers point into `planes`, which must not be resized
  // from here on. If the ninth counted, the result would be a single frame of (8 × 0.5 + 100) / 9,
  // about 11.6.
  for (auto& p : planes) buffers.push_back({1, p.data(), static_cast<uint32_t>(p.size() * 4)});
  std::vector<float> out;
  mono_from(SampleKind::F32, buffers, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f}));
}

TEST(MonoFrom, IntegerKindsScaleToUnitFloats) {
  // Full scale is the magnitude of the type's minimum: 16384 / 32768 and 2^30 / 2^31 are exactly
  // 0.5. Dividing by 32767 would give about 0.500015 and fail the exact comparison below.
  const int16_t s16[] = {16384, -32768};
  const int32_t s32[] = {1 << 30, std::numeric_limits<int32_t>::min()};
  struct Case {
    SampleKind kind;
    const void* data;
    uint32_t bytes;
  };
  for (const Case& c : {Case{SampleKind::I16, s16, 4}, Case{SampleKind::I32, s32, 8}}) {
    const BlockBuffer b[] = {{1, c.data, c.bytes}};
    std::vector<float> out;
    mono_from(c.kind, b, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -1.0f})) << static_cast<int>(c.kind);
  }
}

TEST(MonoFrom, NoChannelsOrNoBytesGiveNothing) {
  const float data[] = {0.5f, 0.5f};
  // Starts non-empty, so the check also proves that mono_from clears what an earlier block left in
  // the output.
  std::vector<float> out{1.0f};
  const BlockBuffer none[] = {{0, data, 8}};
  mono_from(SampleKind::F32, none, out);
  EXPECT_TRUE(out.empty());
  // One null plane empties the whole mix, although the first plane has two good frames and the
  // null one claims 8 bytes.
  const BlockBuffer empty[] = {{1, data, 8}, {1, nullptr, 8}};
  mono_from(SampleKind::F32, empty, out);
  EXPECT_TRUE(out.empty());
}

// ---- Stager ----

TEST(Stager, RatesFrom8000To384000Open) {
  struct Case {
    uint32_t rate;
    bool opens;
    size_t delay;
  };
  // Both limits are inclusive. The delay is counted in 16 kHz output samples and matches 128 input
  // samples converted and cut down: 128 × 16 / 48 gives 42, 128 × 16 / 8 gives 256, 128 × 16 / 384
  // gives 5. At 16 kHz nothing is resampled, so it is 0.
  for (const Case& c : {Case{7'999, false, 0}, Case{8'000, true, 256}, Case{16'000, true, 0}, Case{48'000, true, 42},
                        Case{384'000, true, 5}, Case{384'001, false, 0}}) {
    auto stager = Stager::create(c.rate);
    ASSERT_EQ(stager.has_value(), c.opens) << c.rate;
    if (stager) {
      EXPECT_EQ(stager->delay(), c.delay) << c.rate;
    } else {
      EXPECT_EQ(stager.error().kind, OpenError::Kind::Format);
    }
  }
}

struct Call {
  uint64_t stamp;
  size_t samples;
};

// Records each sink call's stamp and length. Nothing is flushed at the end, so samples still
// waiting for a full chunk don't appear in the result.
std::vector<Call> push_all(Stager& stager, std::vector<std::pair<uint64_t, std::vector<float>>> blocks) {
  std::vector<Call> calls;
  const AudioSink sink = [&](uint64_t t, std::span<const int16_t> pcm) { calls.push_back({t, pcm.size()}); };
  for (auto& [t, samples] : blocks) stager.push(t, samples, sink);
  return calls;
}

// 1,000 samples at 48 kHz, then a block `late` after where the first one ends.
TEST(Stager, ABlockMoreThan20msOffBreaksTheRun) {
  constexpr uint64_t t0 = 10 * kSecond;
  constexpr uint64_t first_end = t0 + 1000 * kSecond / 48'000;
  // 42 output samples at 62,500 ns each: 2,625,000 ns. Stamps are moved back by this much to make
  // up for the resampler's delay.
  constexpr uint64_t delay_ns = 42 * kSecond / 16'000;
  struct Case {
    uint64_t late_ns;
    bool breaks;
  };
  // One gap on each side of the 20 ms limit.
  for (const Case& c : {Case{25'000'000, true}, Case{15'000'000, false}}) {
    auto stager = Stager::create(48'000);
    ASSERT_TRUE(stager);
    const uint64_t t1 = first_end + c.late_ns;
    // The first block is 24 samples short of a 1,024-sample chunk, so it gives no output by
    // itself. With a break it is flushed and the second block fills a chunk of its own: two calls.
    // Without one the two are joined.
    const auto calls = push_all(*stager, {{t0, tone(440, 48'000, 1000)}, {t1, tone(440, 48'000, 1024)}});
    if (c.breaks) {
      ASSERT_EQ(calls.size(), 2u);
      // The flush of the old run: at most the delay plus the pending samples' worth.
      EXPECT_EQ(calls[0].stamp, t0 - delay_ns);
      // At most 42 + 333 = 375 samples. The lower bound below shows that the pending input really
      // came out and wasn't discarded.
      EXPECT_LE(calls[0].samples, 42u + 1000u * 16'000 / 48'000);
      EXPECT_GT(calls[0].samples, 300u);
      // The new run is anchored at the late block's own time.
      EXPECT_EQ(calls[1].stamp, t1 - delay_ns);
    } else {
      ASSERT_EQ(calls.size(), 1u);  // 2,024 samples: one chunk, and the run goes on
      EXPECT_EQ(calls[0].stamp, t0 - delay_ns);
    }
  }
}

// A callback that came late, then one on time: the second block's own stamp
// lies before the end of what was handed on, and the stamps still go forward.
TEST(Stager, ABlockStampedBeforeTheAudioHandedOnNeverStepsTimeBack) {
  struct Case {
    uint32_t rate;
    size_t first;
  };
  // Both first blocks last 100 ms. The 16 kHz case covers the path that skips the resampler.
  for (const Case& c : {Case{48'000, 4'800}, Case{16'000, 1'600}}) {
    SCOPED_TRACE(c.rate);
    auto stager = Stager::create(c.rate);
    ASSERT_TRUE(stager);
    constexpr uint64_t t0 = 10 * kSecond;
    const uint64_t first_end = t0 + c.first * kSecond / c.rate;
    // The second block is stamped at t0 + 70 ms, though audio up to t0 + 100 ms was already
    // pushed. Being 30 ms off, it is past the 20 ms limit, so the run breaks; anchoring the new
    // run at that stamp would step back over audio already handed on.
    const uint64_t early = first_end - 30'000'000;
    const auto calls = push_all(*stager, {{t0, tone(440, c.rate, c.first)},
                                          {early, tone(440, c.rate, 2'048)},
                                          {early + 2'048 * kSecond / c.rate, tone(440, c.rate, 2'048)}});
    ASSERT_GE(calls.size(), 3u);
    uint64_t end = 0;
    for (const auto& call : calls) {
      EXPECT_GE(call.stamp, end) << "a stamp before the end of the samples handed on";
      // Each output sample lasts 62,500 ns, so this is where the call's audio ends. The next stamp
      // may equal it or leave a gap, but not come before it.
      end = call.stamp + call.samples * kSecond / 16'000;
    }
  }
}

TEST(Stager, ChunkStampsFollowTheOutputCount) {
  auto stager = Stager::create(48'000);
  ASSERT_TRUE(stager);
  constexpr uint64_t t0 = 5 * kSecond;
  std::vector<std::pair<uint64_t, std::vector<float>>> blocks;
  // 480 samples at 48 kHz are exactly 10 ms, so the blocks touch and the run isn't broken. They
  // don't line up with the 1,024-sample chunks: 14 chunks come out of 14,400 samples and 64 stay
  // pending.
  for (int i = 0; i < 30; ++i) blocks.push_back({t0 + uint64_t(i) * 10'000'000, tone(440, 48'000, 480)});
  const auto calls = push_all(*stager, blocks);
  ASSERT_GE(calls.size(), 10u);
  uint64_t given = 0;
  for (const auto& call : calls) {
    // The stamp comes from the run's start and the samples given so far, not from the latest
    // block's time. After 341 samples, for example, it is t0 + 21,312,500 - 2,625,000 ns.
    EXPECT_EQ(call.stamp, t0 + given * kSecond / 16'000 - 42 * kSecond / 16'000);
    given += call.samples;
  }
  // 14,336 of the 14,400 input samples were resampled: a third as many out, give or take one per chunk.
  EXPECT_NEAR(double(given), 14'336.0 / 3.0, 14.0);
}

TEST(Stager, A16kHzSourceIsRoundedNotResampled) {
  auto stager = Stager::create(16'000);
  ASSERT_TRUE(stager);
  std::vector<int16_t> got;
  uint64_t stamp = 0;
  // Values beyond ±1 are clamped and scaled by 32767, so the lowest output is -32767, not -32768.
  // NaN becomes silence. The last value scales to about half a step and must round up to 1, where
  // truncation would give 0.
  const std::vector<float> in{1.5f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f / 32767.0f};
  stager->push(77, in, [&](uint64_t t, std::span<const int16_t> pcm) {
    stamp = t;
    got.assign(pcm.begin(), pcm.end());
  });
  // With no delay to take off, the stamp passes through unchanged, and four samples come out at
  // once without waiting for a chunk.
  EXPECT_EQ(stamp, 77u);
  EXPECT_EQ(got, (std::vector<int16_t>{32767, -32767, 0, 1}));
}

// ---- Reader ----

class ReaderTest : public ::testing::Test {
 protected:
  // Call before opening: it sets the format that the default input will report.
  void script(uint32_t rate, uint32_t channels = 1) {
    audio.script_source(SourceChoice::default_input(), SourceFormat{rate, SampleKind::F32, channels}, "Desk Mic");
  }
  // Opens and starts a reader wired to `seen` and `clock`. It returns a value, so it can't use
  // ASSERT; a failed open is recorded and gives null.
  std::unique_ptr<Reader> open(bool skip_stall = false) {
    auto r = Reader::open(audio, SourceChoice::default_input(), skip_stall, seen.sink(), seen.lost(), clock.timing());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().describe());
    if (!r) return nullptr;
    EXPECT_TRUE((*r)->start().has_value());
    return std::move(*r);
  }
  // Plays one device callback on the source opened last. The vector holds interleaved samples, so
  // its size is frames times channels. Without `input_ns` the block is dated from `now_ns`.
  bool deliver(const std::vector<float>& samples, std::optional<uint64_t> input_ns, uint64_t now_ns = 0) {
    return audio.last_opened()->deliver_interleaved(samples.data(), static_cast<uint32_t>(samples.size() * 4),
                                                    input_ns, now_ns);
  }

  // Readers are locals of the test bodies, so they are destroyed before these members, which their
  // callbacks and source depend on.
  platform::sim::SimSystemAudio audio;
  Seen seen;
  SteppedClock clock;
};

TEST_F(ReaderTest, RatesOutsideTheRangeDoNotOpenAndCloseTheirSource) {
  for (uint32_t rate : {7'999u, 8'000u, 384'000u, 384'001u}) {
    script(rate);
    auto r = Reader::open(audio, SourceChoice::default_input(), false, seen.sink(), seen.lost(), clock.timing());
    const bool in_range = rate >= 8'000 && rate <= 384'000;
    EXPECT_EQ(r.has_value(), in_range) << rate;
    if (!r) {
      EXPECT_EQ(r.error(), OpenError::format());
      // No Reader is returned that could do it later, so open itself has to close the source.
      EXPECT_TRUE(audio.last_opened()->closed());
    }
  }
}

TEST_F(ReaderTest, OpenFailuresCarryTheirStepAndReleaseTheCallbacksUncalled) {
  using Kind = platform::SourceError::Kind;
  struct Case {
    platform::SourceError error;
    OpenError expected;
  };
  const Case cases[] = {
      {{Kind::Os, "connect", 111, "pulse server unix:/x: Connection refused"},
       OpenError::os("connect", 111, "pulse server unix:/x: Connection refused")},
      {{Kind::NoDevice, {}, 0, "no input named \"USB\""}, OpenError::no_device("no input named \"USB\"")},
      {{Kind::Format, {}, 0, {}}, OpenError::format()},
  };
  for (const auto& c : cases) {
    audio.fail_next_open(c.error);
    // Both callbacks hold a copy of the token. Once the test drops its own, the weak pointer
    // expires only if the failed open has destroyed both.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto r = Reader::open(
        audio, SourceChoice::default_input(), false, [token](uint64_t, std::span<const int16_t>) { FAIL(); },
        [token](Lost) { FAIL(); }, clock.timing());
    token.reset();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_TRUE(watch.expired());
  }
  // A start failure is separate from an open failure: open succeeds here and the error comes out
  // of start(), with its step, code and text intact.
  audio.fail_next_start({Kind::Os, "start", 5, "refused"});
  auto r = Reader::open(audio, SourceChoice::default_input(), false, seen.sink(), seen.lost(), clock.timing());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->start().error(), OpenError::os("start", 5, "refused"));
}

TEST_F(ReaderTest, BlocksAreStampedByTheirInputTimeElseNowLessTheirLength) {
  script(16'000);
  auto reader = open();
  ASSERT_TRUE(deliver(std::vector<float>(160, 0.25f), 3 * kSecond));
  ASSERT_TRUE(deliver(std::vector<float>(160, 0.25f), std::nullopt, 4 * kSecond));
  ASSERT_TRUE(seen.wait([](Seen& s) { return s.audio.size() == 2; }));
  // Read without the lock: both delivered blocks have arrived, so nothing adds to the vector any
  // more.
  EXPECT_EQ(seen.audio[0].first, 3 * kSecond);
  // 160 samples at 16 kHz last 10 ms, so a block that ended at 4 s began at 3.99 s.
  EXPECT_EQ(seen.audio[1].first, 4 * kSecond - 10'000'000);
  EXPECT_EQ(seen.audio[0].second, std::vector<int16_t>(160, 8192));  // 0.25 × 32767, rounded
}

TEST_F(ReaderTest, StereoIsMixedBeforeTheDrain) {
  script(16'000, 2);
  auto reader = open();
  // The frames average to 0.5 and -0.5, which scale to ±16383.5 and round to ±16384.
  const std::vector<float> lr{1.0f, 0.0f, -0.5f, -0.5f};
  ASSERT_TRUE(deliver(lr, 0));
  ASSERT_TRUE(seen.wait([](Seen& s) { return !s.audio.empty(); }));
  EXPECT_EQ(seen.audio[0].second, (std::vector<int16_t>{16384, -16384}));
}

TEST_F(ReaderTest, ALiveSourceThatNeverDeliversStallsAfter15s) {
  script(16'000);
  auto reader = open();
  auto source = audio.last_opened();
  // The reader opened at time 0, so the clock value is the time waited. Exactly 15 s is still
  // within the limit; one nanosecond more is a stall.
  clock.now->store(15 * kSecond);
  let_drain_look(*source);
  EXPECT_TRUE(seen.losses_now().empty());
  clock.now->store(15 * kSecond + 1);
  ASSERT_TRUE(seen.wait([](Seen& s) { return !s.losses.empty(); }));
  // Lets the thread poll again while still stalled, so that a repeated report would show up.
  let_drain_look(*source);
  EXPECT_EQ(seen.losses_now(), std::vector<Lost>{Lost::Stalled});  // once
}

TEST_F(ReaderTest, StallsFiveSecondsAfterTheLastBlockThenGoneButNeverStalledAfterGone) {
  script(16'000);
  auto reader = open();
  auto source = audio.last_opened();
  clock.now->store(100 * kSecond);
  ASSERT_TRUE(deliver(std::vector<float>(160, 0.0f), 0));
  // Wait for the block before moving the clock, or it might count as arriving at the later time.
  ASSERT_TRUE(seen.wait([](Seen& s) { return s.audio.size() == 1; }));
  // After a first block the limit is 5 s, measured on the stepped clock and not from the block's
  // own stamp, which is 0 here. Again the exact limit doesn't count as a stall.
  clock.now->store(105 * kSecond);
  let_drain_look(*source);
  EXPECT_TRUE(seen.losses_now().empty());
  clock.now->store(105 * kSecond + 1);
  ASSERT_TRUE(seen.wait([](Seen& s) { return s.losses.size() == 1; }));
  source->set_alive(false);
  ASSERT_TRUE(seen.wait([](Seen& s) { return s.losses.size() == 2; }));
  source->set_alive(true);  // alive again but silent: a stall, which may not follow Gone
  let_drain_look(*source, 3);
  EXPECT_EQ(seen.losses_now(), (std::vector<Lost>{Lost::Stalled, Lost::Gone}));
  // Blocks again: the losses are forgotten, and a new stall is told.
  ASSERT_TRUE(deliver(std::vector<float>(160, 0.0f), 0));
  ASSERT_TRUE(seen.wait([](Seen& s) { return s.audio.size() == 2; }));
  clock.now->store(200 * kSecond);
  // `seen` keeps the two earlier losses, so the new stall is the third entry.
  ASSERT_TRUE(seen.wait([](Seen& s) { return s.losses.size() == 3; }));
  EXPECT_EQ(seen.losses_now().back(), Lost::Stalled);
}

TEST_F(ReaderTest, WithoutTheStallCheckOnlyGoneIsToldAndAnUnreadableLivenessIsGone) {
  script(16'000);
  auto reader = open(/*skip_stall=*/true);
  auto source = audio.last_opened();
  // Far past both stall limits, so silence here shows that the check is off and not merely not yet
  // due.
  clock.now->store(1'000 * kSecond);
  let_drain_look(*source, 3);
  EXPECT_TRUE(seen.losses_now().empty());
  // An empty answer means the liveness could not be read, and it is reported just like a dead
  // source.
  source->set_alive(std::nullopt);
  ASSERT_TRUE(seen.wait([](Seen& s) { return !s.losses.empty(); }));
  let_drain_look(*source);
  EXPECT_EQ(seen.losses_now(), std::vector<Lost>{Lost::Gone});
}

TEST_F(ReaderTest, AFullBlockChannelDropsWithoutBlockingTheCallback) {
  script(16'000);
  std::mutex gate;
  // Taken before the reader exists, so the first block is sure to get stuck in the sink.
  std::unique_lock hold(gate);
  std::atomic<int> entered{0};
  std::atomic<size_t> handed{0};
  auto r = Reader::open(
      audio, SourceChoice::default_input(), false,
      [&](uint64_t, std::span<const int16_t>) {
        // Only the first call waits, and it counts itself first so the test can tell that it has
        // arrived.
        if (entered.fetch_add(1) == 0) std::lock_guard wait_for_test(gate);
        handed.fetch_add(1);
      },
      seen.lost(), clock.timing());
  ASSERT_TRUE(r && (*r)->start());
  ASSERT_TRUE(deliver(std::vector<float>(16, 0.1f), 0));
  // The first block must have left the channel before the flood starts. If it still took up a
  // slot, the total would be kBlockChannel, not one more.
  if (!eventually([&] { return entered.load() > 0; })) {
    // Release the gate before leaving the test: `r` is destroyed before `hold`, and its teardown
    // would wait for a thread stuck on this mutex.
    hold.unlock();
    FAIL() << "the block consumer was not handed the first block";
  }
  // The count must exceed kBlockChannel for blocks to be dropped. A dropped block still returns
  // true from the callback; just the audio is lost.
  for (int i = 0; i < 400; ++i) {
    if (deliver(std::vector<float>(16, 0.1f), 0)) continue;
    hold.unlock();
    FAIL() << "the callback refused block " << i << " while the channel was full";
  }
  hold.unlock();
  EXPECT_TRUE(eventually([&] { return handed.load() >= 1 + kBlockChannel; }))
      << "handed " << handed.load() << " of " << 1 + kBlockChannel;
  // Teardown waits for the drain thread, so the count is final afterwards and the exact check can
  // catch a block too many.
  r->reset();
  EXPECT_EQ(handed.load(), 1 + kBlockChannel);
}

TEST_F(ReaderTest, TeardownClosesTheSourceAndReleasesTheCallbacks) {
  script(16'000);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  auto r = Reader::open(
      audio, SourceChoice::default_input(), false, [token](uint64_t, std::span<const int16_t>) {},
      [token](Lost) {}, clock.timing());
  token.reset();
  ASSERT_TRUE(r && (*r)->start());
  // Keep the source before the reset, to ask it about its state once the reader is gone.
  auto source = audio.last_opened();
  r->reset();
  EXPECT_TRUE(source->closed());
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(deliver(std::vector<float>(16, 0.1f), 0));
}

TEST_F(ReaderTest, ADroppedReaderOnItsOwnDrainThreadDoesNotWaitForItself) {
  script(16'000);
  std::unique_ptr<Reader> reader;
  std::atomic<bool> dropped{false};
  auto r = Reader::open(
      audio, SourceChoice::default_input(), false, [](uint64_t, std::span<const int16_t>) {},
      [&](Lost) {
        // This runs on the drain thread, inside the reader being destroyed. A destructor that
        // joined its own thread here would deadlock or throw.
        reader.reset();
        dropped = true;
      },
      clock.timing());
  ASSERT_TRUE(r && (*r)->start());
  // Must come before the source is marked dead, since that sets off the callback that resets
  // `reader`.
  reader = std::move(*r);
  auto source = audio.last_opened();
  source->set_alive(false);
  EXPECT_TRUE(eventually([&] { return dropped.load(); }));
  EXPECT_TRUE(source->closed());
}

TEST_F(ReaderTest, ACloseThatFailsKeepsTheContextAndWarns) {
  testing::LogCapture logs;
  script(16'000);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  auto r = Reader::open(
      audio, SourceChoice::default_input(), false, [token](uint64_t, std::span<const int16_t>) {},
      [token](Lost) {}, clock.timing());
  token.reset();
  ASSERT_TRUE(r && (*r)->start());
  // When the stop fails, the device may still call back, and freeing the context would leave that
  // call with a dangling pointer. The memory is kept instead, so unlike in an ordinary teardown
  // the token survives.
  audio.last_opened()->fail_close({-1, 0});
  r->reset();
  EXPECT_FALSE(watch.expired());  // the drain thread's callbacks stay (the thread ends on its own)
  const auto lines = logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "recordings: a device's callback did not close (stop -1, destroy 0); its memory is kept"),
            lines.end());
}

// ---- route and flags ----

TEST(Route, AWatchReportsChangesOnlyAndNothingAfterStop) {
  platform::sim::SimOutputRoute routes;
  routes.set_route(platform::RouteKind::BuiltInSpeakers);
  EXPECT_EQ(route::current(routes), model::OutputRoute::BuiltInSpeakers);
  std::vector<model::OutputRoute> told;
  auto watch = route::watch(routes, [&](model::OutputRoute r) { told.push_back(r); });
  // Equal to the route when the watch began, so it shows that neither the starting route nor a
  // repeat is reported.
  routes.set_route(platform::RouteKind::BuiltInSpeakers);  // unchanged
  routes.set_route(platform::RouteKind::Headphones);
  routes.set_route(platform::RouteKind::Headphones);
  routes.set_route(platform::RouteKind::Other);
  watch->stop();
  // Differs from the last route, Other, so a watch still running would have reported it.
  routes.set_route(platform::RouteKind::Headphones);
  EXPECT_EQ(told, (std::vector<model::OutputRoute>{model::OutputRoute::Headphones, model::OutputRoute::Other}));
  EXPECT_EQ(routes.watches_running(), 0u);
}

TEST(AggregateFlags, TapAutostartOnlyWhenAsked) {
  // The comparison covers order too: "private" is present in both cases and comes first.
  EXPECT_EQ(aggregate_flags(false), (std::vector<std::string_view>{"private"}));
  EXPECT_EQ(aggregate_flags(true), (std::vector<std::string_view>{"private", "tapautostart"}));
}

}  // namespace
}  // namespace brindor::recordings::system_audio
