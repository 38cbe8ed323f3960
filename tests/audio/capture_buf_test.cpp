/*
 * Exercises CaptureBuf, which turns incoming blocks into floats and stores them in runs, with a
 * spare run ready for when the current one is full. The tests also follow the mirror, which reads
 * the same samples by absolute position, and the level and error channels. Code touching the
 * buffer directly holds buf.mu, while top_up(), note_stream_error() and the attached pull are
 * called without it.
 */
#include "audio/capture_buf.h"

#include <cmath>

#include <gtest/gtest.h>

#include "test_mirror.h"

namespace brindor::audio {
namespace {

using testing::MirrorLog;
using testing::TestFeed;

std::vector<float> held_samples(CaptureBuf& buf) {
  std::vector<float> out;
  buf.copy_held(0, buf.held(), out);
  return out;
}

TEST(CaptureBuf, ConvertsEachSampleFormatToFloat) {
  CaptureBuf buf(16000, 1, 100, {}, {});
  std::lock_guard lock(buf.mu);
  buf.push(std::vector<int16_t>{-32768, 16384, 0}, 0.0f);
  buf.push(std::vector<uint16_t>{0, 32768, 49152, 65535}, 0.0f);
  buf.push(std::vector<float>{0.25f}, 0.0f);
  // Signed samples are divided by 32768; unsigned ones first have 32768 subtracted. So 49152
  // becomes 16384 / 32768 = 0.5, and 65535 ends just below 1.
  EXPECT_EQ(held_samples(buf), (std::vector<float>{-1.0f, 0.5f, 0.0f, -1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f, 0.25f}));
  EXPECT_EQ(buf.total, 8u);
}

TEST(CaptureBuf, UnsignedMidpointCountsAsExactZero) {
  CaptureBuf buf(16000, 1, 100, {}, {});
  std::lock_guard lock(buf.mu);
  buf.push(std::vector<uint16_t>(10, 32768), 0.0f);
  EXPECT_EQ(buf.zero_state, ZeroState::Watching);
  EXPECT_EQ(buf.zero_samples, 10u);
  // One step above the midpoint is already sound and ends the watch for silence.
  buf.push(std::vector<uint16_t>{32769}, 0.0f);
  EXPECT_EQ(buf.zero_state, ZeroState::Heard);
}

TEST(CaptureBuf, BlockLevelIsTheRootMeanSquareAfterConversion) {
  // (0.36 + 0.64) / 2 = 0.5, and the level is its root. An empty block gives 0 instead of a
  // division by zero.
  EXPECT_FLOAT_EQ(block_level(std::vector<float>{0.6f, -0.8f}), std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(block_level(std::vector<int16_t>{16384, -16384}), 0.5f);
  EXPECT_FLOAT_EQ(block_level(std::vector<uint16_t>{49152, 16384}), 0.5f);
  EXPECT_EQ(block_level(std::vector<float>{}), 0.0f);
}

TEST(CaptureBuf, LevelsAreOfferedAndDroppedWhenTheChannelIsFull) {
  auto [tx, rx] = util::make_bounded<float>(2);
  CaptureBuf buf(16000, 1, 100, tx, {});
  {
    std::lock_guard lock(buf.mu);
    // The channel holds two levels, so 0.3 is dropped without blocking, yet its sample is stored
    // and total reaches 3.
    for (float lv : {0.1f, 0.2f, 0.3f}) buf.push(std::vector<float>{lv}, lv);
  }
  EXPECT_EQ(rx.try_recv(), 0.1f);
  EXPECT_EQ(rx.try_recv(), 0.2f);
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_EQ(buf.total, 3u);
}

TEST(CaptureBuf, AFullRunContinuesInTheSpareWithoutAllocating) {
  CaptureBuf buf(1, 1, 8, {}, {});
  std::lock_guard lock(buf.mu);
  // Comparing addresses later proves that the spare's own memory became the current run.
  const float* spare = buf.spare.data();
  buf.push(std::vector<float>{1, 2, 3, 4, 5}, 0.0f);
  // Five more samples would make 10 in a run of 8. The block is not split: the run closes with 5
  // and the whole block goes into the spare.
  buf.push(std::vector<float>{6, 7, 8, 9, 10}, 0.0f);
  EXPECT_EQ(buf.current.data(), spare);
  ASSERT_EQ(buf.runs.size(), 1u);
  EXPECT_EQ(buf.runs[0], (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(held_samples(buf), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(CaptureBuf, WithTopUpsBetweenRunsTheCallbackNeverAllocatesARun) {
  CaptureBuf buf(1, 1, 8, {}, {});
  for (int block = 0; block < 40; ++block) {
    {
      // Two blocks of 6 do not fit a run of 8, so each block after the first uses up the spare,
      // and top_up() has to replace it in between.
      std::lock_guard lock(buf.mu);
      buf.push(std::vector<float>(6, float(block)), 0.0f);
    }
    top_up(buf);
  }
  std::lock_guard lock(buf.mu);
  EXPECT_EQ(buf.unplanned_runs, 0u);
  EXPECT_EQ(buf.total, 240u);
  EXPECT_GE(buf.spare.capacity(), 8u);
}

TEST(CaptureBuf, WithoutATopUpTheSecondRunChangeAllocates) {
  CaptureBuf buf(1, 1, 8, {}, {});
  std::lock_guard lock(buf.mu);
  // The first block fills the current run, the second takes the spare, and the third finds no
  // spare and must allocate.
  for (int block = 0; block < 3; ++block) buf.push(std::vector<float>(6, 0.5f), 0.0f);
  EXPECT_EQ(buf.unplanned_runs, 1u);
  EXPECT_EQ(buf.runs.size(), 2u);
}

TEST(CaptureBuf, ABlockLargerThanARunGetsARunOfItsOwn) {
  CaptureBuf buf(1, 1, 4, {}, {});
  std::lock_guard lock(buf.mu);
  std::vector<float> big(11);
  for (size_t i = 0; i < big.size(); ++i) big[i] = float(i);
  buf.push(std::vector<float>{-1}, 0.0f);
  buf.push(big, 0.0f);
  std::vector<float> expected = {-1};
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(held_samples(buf), expected);
}

TEST(CaptureBuf, TheMirrorDrainsInCappedPiecesWithAbsoluteStarts) {
  // 1000 samples over the cap force a second pull, whose returned start is where the first one
  // ended.
  const size_t n = kMirrorPullMax + 1000;
  CaptureBuf buf(48000, 1, n, {}, {});
  std::lock_guard lock(buf.mu);
  std::vector<float> ramp(n);
  for (size_t i = 0; i < n; ++i) ramp[i] = float(i % 1000) / 1000.0f;
  buf.push(ramp, 0.0f);
  std::vector<float> first, second, third;
  EXPECT_EQ(buf.drain_mirror(first), 0u);
  EXPECT_EQ(first.size(), kMirrorPullMax);
  EXPECT_EQ(buf.drain_mirror(second), kMirrorPullMax);
  EXPECT_EQ(second.size(), 1000u);
  EXPECT_FALSE(buf.drain_mirror(third).has_value());
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, ramp);
}

TEST(CaptureBuf, FlushHandsBackWhatAFullMirrorQueueRefuses) {
  auto log = std::make_shared<MirrorLog>();
  log->queue_full = true;
  CaptureBuf buf(16000, 1, 100, {}, {});
  std::lock_guard lock(buf.mu);
  buf.mirror = std::make_shared<TestFeed>(log);
  buf.push(std::vector<float>{1, 2, 3}, 0.0f);
  std::vector<float> pulled;
  // This pull moves the mirror's position to 3, so only the two samples pushed afterwards are left
  // over, with start 3.
  EXPECT_EQ(buf.drain_mirror(pulled), 0u);
  buf.push(std::vector<float>{4, 5}, 0.0f);
  auto leftovers = buf.flush_mirror();
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_EQ(leftovers[0].start, 3u);
  EXPECT_EQ(leftovers[0].samples, (std::vector<float>{4, 5}));
  EXPECT_TRUE(buf.flush_mirror().empty());
}

TEST(CaptureBuf, ThePullFindsNothingOnceTheCaptureIsFinished) {
  auto buf = std::make_shared<CaptureBuf>(16000, 1, 100, LevelSender{}, SilentSender{});
  auto pull = attach_mirror(buf);
  {
    std::lock_guard lock(buf->mu);
    buf->push(std::vector<float>{1, 2}, 0.0f);
  }
  std::vector<float> out;
  EXPECT_EQ(pull(out), 0u);
  {
    std::lock_guard lock(buf->mu);
    buf->push(std::vector<float>{3}, 0.0f);
    // Sample 3 has not been pulled yet, but finished alone makes the pull return nothing.
    buf->finished = true;
  }
  EXPECT_FALSE(pull(out).has_value());
}

TEST(CaptureBuf, OnlyTheFirstStreamErrorIsKeptAndTold) {
  // There is room for four messages, so a single one received means the second error was not sent,
  // not that it was dropped.
  auto [tx, rx] = util::make_bounded<std::monostate>(4);
  CaptureBuf buf(16000, 1, 100, {}, tx);
  note_stream_error(buf, "overrun");
  note_stream_error(buf, "device gone");
  EXPECT_EQ(buf.stream_error, "overrun");
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.try_recv().has_value());
}

}  // namespace
}  // namespace brindor::audio
