// Where a piece of a long stream is cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recordings/chunker/chunker.h"

namespace brindor::recordings::chunker {
namespace {

constexpr size_t kSecond = 16'000;

// Steady noise at `amplitude` (a deterministic generator, so runs repeat).
std::vector<int16_t> noise(size_t n, int amplitude) {
  std::vector<int16_t> out(n);
  uint32_t state = 12345;
  for (auto& s : out) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % (2 * amplitude + 1) - amplitude);
  }
  return out;
}

void scale(std::vector<int16_t>& samples, size_t from, size_t count, double factor) {
  for (size_t i = from; i < from + count; ++i) samples[i] = static_cast<int16_t>(samples[i] * factor);
}

TEST(NextCut, the_last_piece_is_taken_whole_and_an_empty_read_has_no_cut) {
  EXPECT_EQ(next_cut(noise(10 * kSecond, 8000), false), 10 * kSecond);
  EXPECT_EQ(next_cut(noise(30 * kSecond, 8000), false), 30 * kSecond);
  EXPECT_EQ(next_cut({}, false), std::nullopt);
}

TEST(NextCut, a_short_read_with_more_to_come_has_no_cut) {
  EXPECT_EQ(next_cut(noise(12 * kSecond, 8000), true), std::nullopt);
  EXPECT_EQ(next_cut(std::vector<int16_t>(15 * kSecond + 100, 0), true), std::nullopt);  // region under 300 ms
}

TEST(NextCut, a_full_read_is_cut_at_its_quietest_100_ms_after_15_s_even_without_a_pause) {
  auto samples = noise(30 * kSecond, 8000);
  scale(samples, 20 * kSecond, 1600, 0.8);  // slightly softer, still speech
  EXPECT_EQ(next_cut(samples, true), 20 * kSecond + 800);
  // More than 30 s read (no more after it): the same search, never past 30 s.
  auto longer = samples;
  longer.resize(31 * kSecond, 8000);
  EXPECT_EQ(next_cut(longer, false), 20 * kSecond + 800);
}

TEST(NextCut, a_partial_read_is_cut_only_inside_a_pause) {
  auto samples = noise(20 * kSecond, 8000);
  auto paused = samples;
  scale(paused, 18 * kSecond, 300 * 16, 0.05);  // a tenth of the region's level and less
  const auto cut = next_cut(paused, true);
  ASSERT_TRUE(cut);
  EXPECT_GE(*cut, 18 * kSecond);
  EXPECT_LE(*cut, 18 * kSecond + 300 * 16);

  auto soft = samples;
  scale(soft, 18 * kSecond, 300 * 16, 0.5);  // softer, but no pause
  EXPECT_EQ(next_cut(soft, true), std::nullopt);
  EXPECT_EQ(next_cut(samples, true), std::nullopt);
}

TEST(NextCut, digital_silence_is_a_pause_cut_800_samples_before_the_end) {
  EXPECT_EQ(next_cut(std::vector<int16_t>(20 * kSecond, 0), true), 20 * kSecond - 800);
}

}  // namespace
}  // namespace brindor::recordings::chunker
