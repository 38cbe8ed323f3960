/*
 * Checks the arithmetic behind cutting a recording. quietest_window() looks for a place to cut,
 * cut_step() gives the frame step a cut can follow, and copy_range() and split_runs() treat a list
 * of runs as one continuous sequence of samples.
 */
#include "audio/cut.h"

#include <cmath>

#include <gtest/gtest.h>

namespace brindor::audio {
namespace {

TEST(QuietestWindow, NoWindowFitsWhenTheAudioOrTheWindowIsTooShort) {
  struct Case {
    size_t frames;
    uint64_t rate;
    uint64_t window_ms;
  };
  // 100 ms at 1 kHz is 100 frames; 100 ms at 9 Hz is under one frame.
  for (const Case& c : {Case{99, 1000, 100}, Case{0, 48000, 100}, Case{50, 9, 100}}) {
    const QuietWindow w = quietest_window(std::vector<float>(c.frames, 0.1f), 1, c.rate, c.window_ms);
    EXPECT_FALSE(w.level.has_value()) << c.frames << " frames at " << c.rate;
    // Without a fitting window the offset is the end of the audio.
    EXPECT_EQ(w.offset, c.frames);
  }
}

TEST(QuietestWindow, FindsTheQuietStretchAndReportsItsMiddle) {
  // 1 kHz, 10 ms hop: a quiet 100 ms stretch starting at frame 600 in loud audio.
  std::vector<float> samples(2000, 0.5f);
  for (size_t i = 600; i < 700; ++i) samples[i] = 0.01f;
  const QuietWindow w = quietest_window(samples, 1, 1000, 100);
  ASSERT_TRUE(w.level.has_value());
  EXPECT_NEAR(*w.level, 0.01f, 1e-6);
  // The window starts at 600 and its middle lies 100 / 2 frames further on.
  EXPECT_EQ(w.offset, 650u);
}

TEST(QuietestWindow, CountsFramesAcrossChannels) {
  std::vector<float> stereo(2 * 2000, 0.5f);
  for (size_t f = 300; f < 400; ++f) stereo[2 * f] = stereo[2 * f + 1] = 0.0f;
  const QuietWindow w = quietest_window(stereo, 2, 1000, 100);
  ASSERT_TRUE(w.level.has_value());
  EXPECT_EQ(*w.level, 0.0f);
  // The offset is in frames; counted in interleaved samples it would be 700.
  EXPECT_EQ(w.offset, 350u);
}

TEST(QuietestWindow, EqualWindowsResolveToTheLatestOne) {
  const QuietWindow w = quietest_window(std::vector<float>(1234, 0.0f), 1, 1000, 100);
  ASSERT_TRUE(w.level.has_value());
  EXPECT_EQ(*w.level, 0.0f);
  EXPECT_EQ(w.offset, 1234u - 100 + 50);  // the last possible window, off the 10 ms grid
}

TEST(QuietestWindow, TheLastWindowOffTheGridIsConsidered) {
  std::vector<float> samples(1234, 0.5f);
  // On the 10-frame grid the last start is 1130, whose window still holds four loud frames. Only
  // the extra try at 1134 is fully silent.
  for (size_t i = 1134; i < 1234; ++i) samples[i] = 0.0f;
  const QuietWindow w = quietest_window(samples, 1, 1000, 100);
  EXPECT_EQ(*w.level, 0.0f);
  EXPECT_EQ(w.offset, 1184u);
}

TEST(CutStep, IsAWholeNumberOfPeriodsAtBothRates) {
  // The expected step is the rate divided by its greatest common divisor with 16000: 44100 / 100 =
  // 441 frames, exactly 160 frames at 16 kHz. A rate of 0 gives 1, so the step is never zero.
  const std::pair<uint64_t, uint64_t> cases[] = {{48000, 3}, {44100, 441}, {16000, 1}, {8000, 1},
                                                 {22050, 441}, {96000, 6}, {0, 1}, {44101, 44101}};
  for (auto [rate, step] : cases) EXPECT_EQ(cut_step(rate), step) << rate;
}

TEST(CopyRange, ReadsAcrossRunsAndStopsAtTheEnd) {
  // Positions count across all runs and the end is exclusive: 2 to 5 gives 3, 4, 5, passing over
  // the empty run.
  const Runs runs = {{1, 2, 3}, {}, {4, 5}, {6}};
  EXPECT_EQ(copy_range(runs, 2, 5), (std::vector<float>{3, 4, 5}));
  EXPECT_EQ(copy_range(runs, 4, 100), (std::vector<float>{5, 6}));
  EXPECT_TRUE(copy_range(runs, 6, 9).empty());
  EXPECT_TRUE(copy_range(runs, 3, 3).empty());
}

TEST(SplitRuns, CopiesOnlyTheRunHoldingTheCut) {
  struct Case {
    uint64_t cut;
    Runs head;
    Runs tail;
  };
  // Cut 4 falls inside {4, 5} and divides it. Cuts on a boundary, at 0 or at the end leave no
  // empty run on either side.
  const Case cases[] = {
      {4, {{1, 2, 3}, {4}}, {{5}, {6, 7}}},
      {3, {{1, 2, 3}}, {{4, 5}, {6, 7}}},
      {0, {}, {{1, 2, 3}, {4, 5}, {6, 7}}},
      {7, {{1, 2, 3}, {4, 5}, {6, 7}}, {}},
  };
  for (const auto& c : cases) {
    RunSplit s = split_runs({{1, 2, 3}, {4, 5}, {6, 7}}, c.cut);
    EXPECT_EQ(s.head, c.head) << c.cut;
    EXPECT_EQ(s.tail, c.tail) << c.cut;
    EXPECT_EQ(s.head_samples, c.cut);
    EXPECT_EQ(s.tail_samples, 7 - c.cut);
  }
}

}  // namespace
}  // namespace brindor::audio
