// The mirror behind the real audio thread: what the sim host delivered comes
// back from disk, segment by segment, sample for sample.
#include <cstdlib>

#include <gtest/gtest.h>

#include "audio/audio_controller.h"
#include "audio/fake_source.h"
#include "mirror/finished.h"
#include "mirror/movers.h"
#include "mirror/port.h"
#include "mirror/readers.h"
#include "mirror/writer.h"
#include "mirror_fixture.h"
#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"

namespace brindor::mirror {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::StreamConfig;
using testing::MirrorTest;
using testing::signal;
using brindor::testing::eventually;

constexpr platform::AudioDeviceId kMic = 1;
// Scaled by the test support code; an upper limit for the waits, not a fixed delay.
const auto kWait = brindor::testing::scaled(10s);
const std::string kId = "20260301-140509.123Z";

// Segments are read back in chunks whose sizes the tests do not rely on, so they are joined before
// comparing.
std::vector<float> joined(const std::vector<std::vector<float>>& chunks) {
  std::vector<float> out;
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Runs an audio controller against a simulated host with one 48 kHz stereo float input. A test
// calls start, feeds samples, then stops or cancels, and checks what the mirror left in its
// stores.
class CaptureMirrorTest : public MirrorTest {
 public:
  void SetUp() override {
    MirrorTest::SetUp();
    ::unsetenv(std::string(audio::kFakeInputWavVar).c_str());
    set_mirror_tuning({.idle_wait = 5ms});
    host_.add_input({.id = kMic, .name = "USB Mic", .transport = platform::kTransportUsb,
                     .config = StreamConfig{48'000, 2, SampleFormat::F32}});
    host_.set_default_input(kMic);
  }
  void TearDown() override {
    // The controller is let go before the base fixture tears down the environment it records into.
    audio_.reset();
    MirrorTest::TearDown();
  }

  void start() {
    auto handle = audio_->start_async({}, {}, mirror_start(StoreLayout::for_recording(kId), clock_));
    auto ack = std::move(handle).wait();
    ASSERT_TRUE(ack.has_value()) << ack.error().display();
    ASSERT_TRUE(host_.wait_playing(kMic, kWait));
    // The audio thread opens the mirror just after it acknowledges the start.
    ASSERT_TRUE(eventually([&] { return mover_active_in(cancelled(), kId); }, kWait));
  }

  // Feeds in 10 ms stereo blocks and waits until the stream has delivered them.
  void feed(const std::vector<float>& samples) {
    // 960 interleaved samples are 480 stereo frames, or 10 ms at 48 kHz. The last block may be
    // shorter.
    for (size_t at = 0; at < samples.size(); at += 960) {
      const size_t n = std::min<size_t>(960, samples.size() - at);
      host_.feed(kMic, std::vector<float>(samples.begin() + at, samples.begin() + at + n));
    }
    ASSERT_TRUE(host_.wait_drained(kMic, kWait));
  }

  // Must be declared before audio_, which is spawned on it: members are built in this order and
  // destroyed in reverse.
  platform::sim::SimAudioHost host_;
  std::shared_ptr<audio::AudioController> audio_ = audio::AudioController::spawn(host_);
};

TEST_F(CaptureMirrorTest, AStoppedTakeWithACutReadsBackSegmentBySegmentAsTheHostProducedIt) {
  start();
  const auto first = signal(11, 0, 2 * 48'000 * 3);   // 3 s before the cut
  const auto second = signal(12, 0, 2 * 48'000 * 2);  // 2 s after it
  feed(first);
  auto head = audio_->request_cut().wait();
  ASSERT_TRUE(head.has_value()) << head.error().display();
  feed(second);
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // Takes over the mirror from the stop result; a null result would mean that no real mirror ran.
  std::unique_ptr<Finished> finished = Finished::from(std::move(out->mirror));
  ASSERT_NE(finished, nullptr);

  auto report = std::move(*finished).retain(clock_);  // kept as failed: read back from the rescue store
  ASSERT_TRUE(report.has_value()) << report.error().message;
  const MirrorMeta& meta = report->meta;
  std::vector<float> produced = first;
  produced.insert(produced.end(), second.begin(), second.end());
  // Frames count stereo pairs: 288'000 + 192'000 samples give 240'000 frames.
  EXPECT_EQ(meta.frames, produced.size() / 2);
  EXPECT_EQ(meta.dropped_samples, 0u);
  ASSERT_EQ(meta.segment_boundaries.size(), 1u);
  // Boundaries are in frames and head_samples in single samples, hence the factor of two for
  // stereo.
  EXPECT_EQ(meta.segment_boundaries[0] * 2, head->head_samples);
  EXPECT_EQ(meta.device, "USB Mic");
  EXPECT_EQ(meta.source_rate, 48'000u);
  EXPECT_EQ(meta.channels, 2u);

  auto seg0 = read_cancelled_segment(kId, meta, 0);
  auto seg1 = read_cancelled_segment(kId, meta, 1);
  ASSERT_TRUE(seg0.has_value() && seg1.has_value());
  const auto a = joined(*seg0);
  const auto b = joined(*seg1);
  // Measured against the length the cut reported, not against the first feed; the joined halves
  // must then equal everything fed, with nothing lost or doubled at the cut.
  EXPECT_EQ(a.size(), head->head_samples);
  std::vector<float> back = a;
  back.insert(back.end(), b.begin(), b.end());
  EXPECT_EQ(back, produced);
}

TEST_F(CaptureMirrorTest, ACancelledTakeLandsInTheCancelledStoreWholeAndCanBeRecovered) {
  start();
  const auto produced = signal(13, 0, 2 * 48'000 * 2);
  feed(produced);
  audio_->cancel();
  // Claimed before waiting, since the sweep leaves a take alone while a reader holds it.
  ReaderGuard reader = claim_reader(kId);
  // Cancelling returns no result to wait on, so the test waits for the take to land in the store.
  auto meta = wait_for_cancelled(kId, kWait);
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  EXPECT_EQ(meta->disposition, Disposition::Cancelled);
  EXPECT_TRUE(meta->complete);
  EXPECT_EQ(meta->retained_at, 1'750'000'000);
  auto seg = read_cancelled_segment(kId, *meta, 0);
  ASSERT_TRUE(seg.has_value());
  EXPECT_EQ(joined(*seg), produced);
  const auto rows = list_cancelled();
  ASSERT_EQ(rows.size(), 1u);
  // 192'000 samples are 96'000 stereo frames, which last 2'000 ms at 48 kHz.
  EXPECT_EQ(rows[0].duration_ms, 2'000u);
}

TEST_F(CaptureMirrorTest, AReleasedTakeLeavesNothingBehind) {
  start();
  feed(signal(14, 0, 2 * 4'800));
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  auto finished = Finished::from(std::move(out->mirror));
  ASSERT_NE(finished, nullptr);
  // Discarding consumes the finished take and must remove both its data and its meta from the
  // in-flight store.
  ASSERT_TRUE(std::move(*finished).discard().has_value());
  EXPECT_FALSE(fs::exists(data_path(in_flight(), kId)));
  EXPECT_FALSE(fs::exists(meta_path(in_flight(), kId)));
}

// The base FinishedMirror has no recording behind it, so it gives null just as a null pointer
// does, and callers need a single check for both.
TEST(FinishedFromTest, TheDiscardingMirrorIsNoRealOne) {
  EXPECT_EQ(Finished::from(std::make_unique<audio::FinishedMirror>()), nullptr);
  EXPECT_EQ(Finished::from(nullptr), nullptr);
}

}  // namespace
}  // namespace brindor::mirror
