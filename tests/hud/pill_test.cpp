// The natively drawn pill through the recording pill view: the picture of
// every kind at rest, the bars following the level and the waiting glyph,
// the "Still working" row re-centred, the everyday pill's and the parity
// twin's kind choices and the twin's frame above the HUD.
#include <gtest/gtest.h>

#include "hud/native_pill.h"
#include "hud/pill.h"
#include "platform/sim/sim_pill_view.h"

namespace brindor::hud {
namespace {

using stage::PillKind;
using Phase = controller::HudPhase;

TEST(PillPicture, EveryKindAtRestHasItsLookAndParts) {
  const platform::PillLabelSize label{72, 13};
  EXPECT_FALSE(pill::rest_picture(PillKind::None, {}, label));
  struct Case {
    PillKind kind;
    double radius, border, fill;
  };
  for (const Case& c : {Case{PillKind::Mini, 4, 0.38, 0.85}, Case{PillKind::Active, 14, 0.24, 1},
                        Case{PillKind::Record, 15, 0.24, 1}, Case{PillKind::Transcribing, 15, 0.24, 1}}) {
    const auto p = pill::rest_picture(c.kind, pill::own_capsule(c.kind), label);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, static_cast<uint8_t>(c.kind));
    EXPECT_EQ(p->radius, c.radius);
    EXPECT_EQ(p->border_alpha, c.border);
    EXPECT_EQ(p->fill_alpha, c.fill);
  }
  const auto record = pill::rest_picture(PillKind::Record, {0, 0, 130, 30}, label);
  EXPECT_TRUE(record->bars_shown);
  // Bars 0 to 13 are 3 wide at a pitch of 5, so the group spans 13 x 5 + 3 = 68 and starts at (130
  // - 68) / 2 = 31; bar 13 lands at 31 + 65 = 96. A resting bar is 2 high, which puts its top at
  // (30 - 2) / 2 = 14.
  EXPECT_EQ(record->bars[0], (platform::PillPart{31, 14, 3, 2, 0.4}));
  EXPECT_EQ(record->bars[13], (platform::PillPart{96, 14, 3, 2, 0.4}));
  const auto transcribing = pill::rest_picture(PillKind::Transcribing, {0, 0, 130, 30}, label);
  // The dots and the 72-wide label as one row: (130 - (72 + 33)) / 2 = 12.5.
  EXPECT_EQ(transcribing->label, "Transcribing");
  EXPECT_EQ(transcribing->label_frame, (platform::PillPart{45.5, 8.5, 72, 13, 1}));
  // Dots are compared by their centre, so the check holds whatever size a dot is drawn at. The
  // third centre lies 23 after the start of the row, and the label starts 33 after it.
  EXPECT_NEAR(transcribing->dots[2].x + transcribing->dots[2].width / 2, 12.5 + 20 + 3, 1e-9);
  EXPECT_EQ(pill::own_capsule(PillKind::Mini), (platform::ViewRect{0, 0, 42, 8}));
}

TEST(PillDrawing, BarsFollowTheLevelAndAWaitingMicShowsItsGlyphPulsing) {
  platform::sim::SimPillView view;
  pill::Pill pill(view);
  pill.apply(PillKind::Record, {163, 226, 130, 30}, 0);
  ASSERT_TRUE(view.picture);
  EXPECT_EQ(view.picture->capsule, (platform::ViewRect{163, 226, 130, 30}));
  for (uint64_t t = 0; t <= 560; t += 33) pill.tick(t, 0.5f, 0);
  const auto& loud = view.picture->bars[13];
  EXPECT_GT(loud.height, 12);  // near the envelope's ceiling of 0.82 x 14 + 2
  // A bar grows both ways from the middle: it is centred in a 16-high band that starts at 7, so
  // its centre stays at 15, half the capsule's height. With a height of 2 the same formula gives
  // the resting y of 14.
  EXPECT_NEAR(loud.y, (16 - loud.height) * 0.5 + 7, 1e-9);
  EXPECT_GT(loud.opacity, 0.85);
  EXPECT_TRUE(view.picture->bars_shown);

  pill.tick(600, 0.5f, 2);
  EXPECT_EQ(view.picture->glyph, platform::PillGlyph::Mic);
  EXPECT_FALSE(view.picture->bars_shown);
  pill.tick(1300, 0.5f, 2);  // half a pulse: the lowest alpha
  EXPECT_NEAR(view.picture->glyph_alpha, 0.35, 1e-9);
  view.less_motion = true;
  // The time is the same as on the tick before, so the jump from 0.35 to 1 comes from less_motion
  // alone.
  pill.tick(1300, 0.5f, 2);
  EXPECT_EQ(view.picture->glyph_alpha, 1);

  view.mic_glyph = false;  // a theme without the glyph: live bars again
  pill.tick(1400, 0.5f, 2);
  EXPECT_EQ(view.picture->glyph, platform::PillGlyph::None);
  EXPECT_TRUE(view.picture->bars_shown);
  pill.tick(1450, 0.5f, 3);
  // A last argument of 3 puts the bars back at their resting height though the level is still 0.5,
  // and dims them from 0.4 to 0.14. Bar 4 sits at 31 + 4 x 5 = 51, measured from the capsule and
  // not from the window.
  EXPECT_EQ(view.picture->bars[4], (platform::PillPart{51, 14, 3, 2, 0.14}));

  pill.apply(PillKind::None, {}, 1500);
  EXPECT_FALSE(view.picture);
}

TEST(PillDrawing, StillWorkingAfterFiveSecondsRecentresTheRow) {
  platform::sim::SimPillView view;
  pill::Pill pill(view);
  pill.apply(PillKind::Transcribing, {0, 0, 130, 30}, 10'000);
  // The five seconds run from the apply at 10'000, so 14'990 is still too early and 15'000 is the
  // first moment that counts.
  pill.tick(14'990, 0, 0);
  EXPECT_EQ(view.picture->label, "Transcribing");
  pill.tick(15'000, 0, 0);
  EXPECT_EQ(view.picture->label, "Still working");
  // 13 characters of 6 points: (130 - (78 + 33)) / 2 = 9.5.
  EXPECT_EQ(view.picture->label_frame.x, 9.5 + 33);
  const auto& first = view.picture->dots[0];
  EXPECT_NEAR(first.x + first.width / 2, 9.5 + 3, 1e-9);
}

TEST(NativePillKinds, TheEverydayPillAndTheTwinChooseAsTheHudStands) {
  struct Case {
    native_pill::Inputs in;
    bool force;
    native_pill::Choice everyday;
    // The twin differs from the everyday pill in two rows: with the last input set while idle it
    // still shows Mini, and it is not given force, so the forced row stays None for it while the
    // everyday pill turns to Record.
    PillKind twin;
  };
  const std::vector<Case> cases{
      {{Phase::Idle, false, false, false}, false, {PillKind::Mini, false}, PillKind::Mini},
      {{Phase::Idle, true, false, false}, false, {PillKind::Active, false}, PillKind::Active},
      {{Phase::Listening, false, false, false}, false, {PillKind::Record, true}, PillKind::Record},
      {{Phase::Transcribing, false, false, false}, false, {PillKind::Transcribing, true}, PillKind::Transcribing},
      {{Phase::Idle, false, true, false}, false, {PillKind::None, false}, PillKind::None},
      {{Phase::Idle, false, false, true}, false, {PillKind::None, false}, PillKind::Mini},
      {{Phase::Listening, false, false, true}, false, {PillKind::Record, true}, PillKind::Record},
      {{Phase::Idle, false, true, false}, true, {PillKind::Record, true}, PillKind::None},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(native_pill::choose_kind(cases[i].in, cases[i].force), cases[i].everyday) << "case " << i;
    EXPECT_EQ(native_pill::twin_kind(cases[i].in), cases[i].twin) << "case " << i;
  }
  // Centred over the HUD: 100 + (456 - 130) / 2 = 263. The bottom edge ends 8 above the HUD's top:
  // 500 - 8 - 30 = 462. None gives an empty rectangle.
  EXPECT_EQ(native_pill::twin_frame({100, 500, 456, 256}, PillKind::Record), (platform::ViewRect{263, 462, 130, 30}));
  EXPECT_EQ(native_pill::twin_frame({100, 500, 42, 8}, PillKind::None), (platform::ViewRect{}));
}

}  // namespace
}  // namespace brindor::hud
