// The input level forwarder's handling of each level: the native pill's
// clamped level and the voice check, with the arrival times given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation/level_forward.h"

namespace brindor::dictation::level_forward {
namespace {

using namespace std::chrono_literals;

TEST(LevelForward, ThePillIsClampedAndANonNumberDrivesItAtZero) {
  EXPECT_EQ(pill_level(1.7f), 1.0f);
  EXPECT_EQ(pill_level(-0.2f), 0.0f);
  EXPECT_EQ(pill_level(0.4f), 0.4f);
  EXPECT_EQ(pill_level(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  // Infinity must give 0, not the 1.0 that 1.7 clamps to, so a value that is not finite has to be
  // told apart before the clamp.
  EXPECT_EQ(pill_level(std::numeric_limits<float>::infinity()), 0.0f);
}

struct Arrival {
  int at_ms;
  float level;
};

struct Case {
  const char* name;
  std::vector<Arrival> levels;
  std::optional<int> voiced_at_ms;  // the arrival that voices the take, none when none does
};

class VoiceCheckTable : public ::testing::TestWithParam<Case> {};

TEST_P(VoiceCheckTable, VoicesOnceAtTheLevelThatCompletesTheRun) {
  const auto& c = GetParam();
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  VoiceCheck check;
  std::vector<int> voiced;
  for (const auto& a : c.levels) {
    // Every arrival answered with true is collected, so a second true would fail the comparison as
    // surely as one at the wrong time.
    if (check.offer(a.level, start + std::chrono::milliseconds(a.at_ms))) voiced.push_back(a.at_ms);
  }
  if (c.voiced_at_ms) {
    EXPECT_EQ(voiced, std::vector<int>{*c.voiced_at_ms});
  } else {
    EXPECT_TRUE(voiced.empty());
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The run is measured by elapsed time, not by a number of levels: loud levels 120 ms apart do not
// voice the take, while two levels 150 ms apart do. After the quiet level at 120, the run begins
// again at 180, so 300 is too early (120 ms) and 360 completes it (180 ms).
INSTANTIATE_TEST_SUITE_P(
    Levels, VoiceCheckTable,
    ::testing::Values(
        Case{"FourthOfEvery60ms", {{0, 0.5f}, {60, 0.5f}, {120, 0.5f}, {180, 0.5f}, {240, 0.5f}}, 180},
        Case{"ThreeAreNotEnough", {{0, 0.5f}, {60, 0.5f}, {120, 0.5f}}, std::nullopt},
        Case{"AQuietLevelStartsTheCountAgain",
             {{0, 0.5f}, {60, 0.5f}, {120, 0.01f}, {180, 0.5f}, {240, 0.5f}, {300, 0.5f}, {360, 0.5f}}, 360},
        Case{"ANonNumberEndsTheRun", {{0, 0.5f}, {60, 0.5f}, {120, kNaN}, {180, 0.5f}, {300, 0.5f}}, std::nullopt},
        Case{"TheThresholdItselfIsNotVoice", {{0, 0.02f}, {100, 0.02f}, {200, 0.02f}}, std::nullopt},
        Case{"OnlyOnceHoweverLong", {{0, 1.7f}, {150, 1.7f}, {300, 1.7f}, {450, 0.9f}}, 150}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindor::dictation::level_forward
