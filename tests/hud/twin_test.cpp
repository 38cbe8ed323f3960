// The native pill's motion on a stepped clock: the level curve and envelope,
// the 55 ms history, the waiting symbol's pulse and its start, the dimmed
// bars, the transcribing dots and "Still working" at 5 s.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hud/twin.h"

namespace brindor::hud::twin {
namespace {

using stage::PillKind;

TEST(PillMotion, LevelCurveEdges) {
  struct Case {
    double level;
    double target;
  };
  const std::vector<Case> cases{{0, 0},
                                {-0.5, 0},
                                {std::numeric_limits<double>::quiet_NaN(), 0},
                                {0.025, 0.1866524112},
                                {0.5, 0.8198366379},
                                {1, 1},
                                {3, 1}};
  for (const auto& c : cases) EXPECT_NEAR(level_target(c.level), c.target, 1e-9) << c.level;
}

TEST(PillMotion, LevelsInBarsOutOnAStepClock) {
  struct Tick {
    uint64_t at_ms;
    float level;
    double envelope;
  };
  // Rising takes 55% of the gap, falling 14%, each then x 0.985.
  const std::vector<Tick> ticks{{0, 0.5f, 0.4441464986},
                                {33, 0.5f, 0.6410144341},
                                {66, 0.0f, 0.5430033271},
                                {99, std::numeric_limits<float>::infinity(), 0.4599781184}};
  PillMotion motion;
  motion.enter(PillKind::Record, 0);
  std::optional<Motion> last;
  for (const auto& t : ticks) {
    last = motion.tick(t.at_ms, t.level, 0, false, {});
    ASSERT_TRUE(last);
    EXPECT_NEAR(motion.envelope(), t.envelope, 1e-9) << t.at_ms;
  }
  // The history moved at 0 and 66 ms only: 33 and 99 came under 55 ms after a move.
  const auto& h = motion.history();
  EXPECT_NEAR(h[12], 0.4441464986, 1e-9);
  EXPECT_NEAR(h[13], 0.5430033271, 1e-9);
  EXPECT_EQ(h[11], 0);
  EXPECT_EQ(last->presentation, Presentation::LiveBars);
  EXPECT_NEAR(last->bars[12].height, 8.2180509801, 1e-9);
  EXPECT_NEAR(last->bars[12].y, 10.8909745100, 1e-9);
  EXPECT_NEAR(last->bars[12].opacity, 0.6664878991, 1e-9);
  EXPECT_NEAR(last->bars[13].height, 9.6020465794, 1e-9);
  EXPECT_EQ(last->bars[13].x, 31 + 5 * 13);
  EXPECT_EQ(last->bars[0], (Frame{31, 14, 3, 2, 0.4}));
  // A bar never leaves its 2 to 16 point range.
  EXPECT_EQ(bar_frame(0, 7).height, 16);
  EXPECT_EQ(bar_frame(0, -1).height, 2);
}

TEST(PillMotion, WaitingSymbolPulsesFromWhenWaitingBeganAndDimmedBarsAreFlat) {
  PillMotion motion;
  motion.enter(PillKind::Record, 0);
  motion.tick(0, 0.8f, 0, false, {});
  auto m = motion.tick(1000, 0.8f, 2, false, {});
  EXPECT_EQ(m->presentation, Presentation::Mic);
  EXPECT_EQ(m->symbol_alpha, 1);
  m = motion.tick(1700, 0.8f, 2, false, {});
  EXPECT_NEAR(m->symbol_alpha, 0.35, 1e-9);
  // Moving to the other symbol keeps the pulse's start.
  m = motion.tick(2400, 0.8f, 1, false, {});
  EXPECT_EQ(m->presentation, Presentation::Headphones);
  EXPECT_NEAR(m->symbol_alpha, 1, 1e-9);
  m = motion.tick(3100, 0.8f, 1, true, {});
  EXPECT_EQ(m->symbol_alpha, 1);
  // A missing glyph shows live bars instead.
  m = motion.tick(3200, 0.8f, 1, false, {.headphones = false});
  EXPECT_EQ(m->presentation, Presentation::LiveBars);
  // Values above 3 are not waiting.
  EXPECT_EQ(motion.tick(3300, 0.8f, 9, false, {})->presentation, Presentation::LiveBars);
  m = motion.tick(3400, 0.8f, 3, false, {});
  EXPECT_EQ(m->presentation, Presentation::DimmedBars);
  EXPECT_EQ(motion.envelope(), 0);
  for (size_t i = 0; i < kBars; ++i) EXPECT_EQ(m->bars[i], (Frame{31 + 5.0 * i, 14, 3, 2, 0.14})) << i;
}

TEST(PillMotion, TranscribingSaysStillWorkingAtFiveSecondsUntilEnteredAgain) {
  PillMotion motion;
  motion.enter(PillKind::Transcribing, 10'000);
  const auto row = layout_transcribing(70, 15);
  EXPECT_EQ(row.dots_x, 13.5);
  EXPECT_EQ(row.label, (Frame{46.5, 7.5, 70, 15, 1}));
  EXPECT_EQ(layout_transcribing(200, 15).dots_x, 2);
  motion.set_dots_x(row.dots_x);

  auto m = motion.tick(14'999, 0, 0, false, {});
  EXPECT_EQ(m->label, kTranscribing);
  EXPECT_FALSE(m->relayout);
  m = motion.tick(15'000, 0, 0, false, {});
  EXPECT_EQ(m->label, kStillWorking);
  EXPECT_TRUE(m->relayout);
  EXPECT_FALSE(motion.tick(15'033, 0, 0, false, {})->relayout);
  // At a whole second the first dot is smallest and faintest; a half second on, largest.
  EXPECT_NEAR(m->dots[0].x, 13.5 + 3 - 1.8, 1e-9);
  EXPECT_NEAR(m->dots[0].y, 13.2, 1e-9);
  EXPECT_NEAR(m->dots[0].width, 3.6, 1e-9);
  EXPECT_NEAR(m->dots[0].opacity, 0.4, 1e-9);
  m = motion.tick(15'500, 0, 0, false, {});
  EXPECT_NEAR(m->dots[0].width, 6, 1e-9);
  EXPECT_NEAR(m->dots[0].opacity, 1, 1e-9);

  motion.enter(PillKind::Transcribing, 20'000);
  EXPECT_TRUE(motion.still_working());
  motion.enter(PillKind::Record, 20'000);
  motion.enter(PillKind::Transcribing, 20'000);
  EXPECT_EQ(motion.tick(20'100, 0, 0, false, {})->label, kTranscribing);
  motion.enter(PillKind::Mini, 20'200);
  EXPECT_FALSE(motion.tick(20'300, 0, 0, false, {}));
}

}  // namespace
}  // namespace brindor::hud::twin
