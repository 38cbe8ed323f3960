/*
 * Runs a Shadow on a started shell with a clock stepped by hand, and judges it by its surface, its
 * counters and the log lines it leaves. Tests send two streams: bus events, which go through the
 * shell and move the controller's model, and webview_reported calls, which say what the page
 * shows. Advancing the clock fires the model's timers and the delayed checks that compare both
 * sides. Clicks matched by position need targets published after the latest page report, since a
 * report empties them.
 */
#include "hud/shadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "shell_fixture.h"
#include "support/stepped_timing.h"
#include "util/log.h"

namespace brindor::hud::controller::shadow {
namespace {

using brindor::testing::SteppedTiming;

class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink goes in before the shadow is installed, because tests count the line that the
    // install writes. The Debug level keeps low-level lines from being dropped.
    util::log::install({sink});
    util::log::set_max_level(util::log::Level::Debug);
    shell::Builder builder;
    running.build(builder, shell::BuildContext{"com.brindor.client", "Brindor", "0.3.11", {}});
    running.start();
    running.drain();
    shadow = std::make_shared<Shadow>(clock.timing());
    shadow->install(running.handle(), std::nullopt, true);
  }
  void TearDown() override { util::log::install({}); }

  void emit(std::string_view name, std::string payload) {
    // The text must parse, as the result is dereferenced at once. settle() comes before the
    // return, so a test can read the outcome on its next line.
    running.handle().emit(name, *shell::Payload::from_text(payload));
    running.settle();
  }
  void state(std::string_view word) {
    emit("state_changed", fmt::format(R"({{"state":"{}","session_id":"s1"}})", word));
  }
  std::vector<std::string> lines_with(std::string_view needle) const {
    std::vector<std::string> out;
    for (const auto& m : sink->messages()) {
      if (m.find(needle) != std::string::npos) out.push_back(m);
    }
    return out;
  }
  Surface shown() const { return shadow->scene()->surface; }

  std::shared_ptr<util::log::CaptureSink> sink = std::make_shared<util::log::CaptureSink>();
  SteppedTiming clock;
  shell::test::RunningShell running;
  // Declared last and so destroyed first: the fixture lets go of the shadow before the shell and
  // the clock it was built on.
  std::shared_ptr<Shadow> shadow;
};

TEST_F(ShadowTest, ATakeWalksMiniRecordTranscribingAndBackWithAgreeAndLedLines) {
  shadow->webview_reported("mini");
  clock.advance(1'000);
  state("listening");
  EXPECT_EQ(shown(), Surface::Record);
  clock.advance(100);
  shadow->webview_reported("record");  // within 300 ms: agreement, no line
  clock.advance(400);
  state("transcribing");
  EXPECT_EQ(shown(), Surface::Transcribing);
  clock.advance(400);  // the page still says record, which transcribing also is
  state("idle");
  EXPECT_EQ(shown(), Surface::Mini);
  clock.advance(400);  // the check finds the page behind
  // Counted from the first report, the change to idle came at 1900 and this report comes at 2300,
  // hence the 400 ms in the line below.
  shadow->webview_reported("mini");
  clock.advance(30'000);

  const auto led = lines_with("hud controller led the webview by");
  ASSERT_EQ(led.size(), 1u);
  EXPECT_NE(led[0].find("led the webview by 400 ms: mini"), std::string::npos) << led[0];
  EXPECT_TRUE(lines_with("disagrees").empty());
  shadow->log_summary();
  const Counts counts = shadow->counts();
  EXPECT_EQ(counts.led, 1u);
  EXPECT_EQ(counts.disagreements, 0u);
  EXPECT_EQ(lines_with("hud controller: 14 events").size() + lines_with("shadow installed (14 events)").size(), 1u);
  EXPECT_EQ(lines_with(fmt::format("hud controller: {} checks, 0 disagreements (1 times the controller led the webview)",
                                   counts.checks))
                .size(),
            1u);
}

TEST_F(ShadowTest, AnErrorBannerTimesOutAtTenSecondsOnTheModelClock) {
  emit("voice_error", R"({"code":"no_microphone"})");
  EXPECT_EQ(shown(), Surface::Banner);
  clock.advance(9'999);
  EXPECT_EQ(shown(), Surface::Banner);
  clock.advance(1);
  EXPECT_EQ(shown(), Surface::Mini);
}

TEST_F(ShadowTest, APageThatNeverCatchesUpGivesOneWarnLineAfterTheCeiling) {
  shadow->webview_reported("mini");
  clock.advance(100);
  state("listening");
  clock.advance(20'299);
  EXPECT_TRUE(lines_with("disagrees").empty());
  // The last millisecond makes 20'300 since the change: the 300 ms before the check plus 20'000 of
  // waiting. The line is not repeated in the minute that follows.
  clock.advance(1);
  const auto warned = lines_with("hud controller disagrees (possibly late): webview mini with no new report");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("controller record (Record), generation"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("20300 ms after the controller moved"), std::string::npos) << warned[0];
  clock.advance(60'000);
  EXPECT_EQ(lines_with("disagrees").size(), 1u);
}

TEST_F(ShadowTest, ABurstOfChangesRunsOnlyTheLastCheck) {
  shadow->webview_reported("mini");
  clock.advance(400);
  const uint64_t before = shadow->counts().checks;
  // Ten changes come 10 ms apart, well inside the 300 ms delay, so each one replaces the check of
  // the one before. The 400 ms above let a check from the setup finish before the baseline was
  // read.
  for (int i = 0; i < 5; ++i) {
    state("listening");
    clock.advance(10);
    state("idle");
    clock.advance(10);
  }
  clock.advance(1'000);
  EXPECT_EQ(shadow->counts().checks, before + 1);
}

TEST_F(ShadowTest, AClickAtAPublishedTargetPressesItsButtonOnce) {
  emit("voice_error", R"({"code":"no_microphone"})");
  shadow->webview_reported("banner");
  const Scene banner = *shadow->scene();
  ASSERT_FALSE(banner.buttons.empty());
  std::vector<Rect> rects;
  for (size_t i = 0; i < banner.buttons.size(); ++i) rects.push_back({10.0 + 40.0 * i, 10, 30, 20});
  shadow->targets_published(rects);
  const auto dismiss = std::find(banner.buttons.begin(), banner.buttons.end(), ButtonId::BannerDismiss);
  ASSERT_NE(dismiss, banner.buttons.end());
  const size_t at = static_cast<size_t>(dismiss - banner.buttons.begin());

  emit("hud_click", R"({"x":1000,"y":1000})");
  EXPECT_EQ(shown(), Surface::Banner);
  EXPECT_EQ(lines_with("hud controller: click at 1000,1000 maps to no button").size(), 1u)
      << ::testing::PrintToString(sink->messages());

  // Button i covers 10 + 40i to 40 + 40i across and 10 to 30 down, so this point falls inside
  // BannerDismiss. It works because the rectangles were published in the order of the buttons.
  emit("hud_click", fmt::format(R"({{"x":{},"y":20}})", 20.0 + 40.0 * at));
  EXPECT_EQ(shown(), Surface::Mini);
}

TEST_F(ShadowTest, ClicksAreSkippedWhileTheSidesDifferOrTheTargetsWereEmptied) {
  emit("voice_error", R"({"code":"no_microphone"})");
  shadow->webview_reported("banner");
  const Scene banner = *shadow->scene();
  std::vector<Rect> rects(banner.buttons.size(), Rect{0, 0, 500, 500});
  shadow->targets_published(rects);
  shadow->webview_reported("banner");  // a new report empties the targets
  emit("hud_click", R"({"x":10,"y":10})");
  EXPECT_EQ(shown(), Surface::Banner);
  shadow->targets_published(rects);
  shadow->webview_reported("mini");
  emit("hud_click", R"({"x":10,"y":10,"native":true,"button":"banner_dismiss"})");
  EXPECT_EQ(shown(), Surface::Banner);
  EXPECT_EQ(lines_with("click skipped, sides differ").size(), 1u);
  shadow->webview_reported("banner");
  // No targets were published after the last report and the point is negative, so the press rests
  // on the button's name alone.
  emit("hud_click", R"({"x":-5,"y":-5,"native":true,"button":"banner_dismiss"})");
  EXPECT_EQ(shown(), Surface::Mini);
}

TEST_F(ShadowTest, ASecondInstallStartsTheModelAgainWithoutSubscribingTwice) {
  int changes = 0;
  shadow->set_observer([&] { ++changes; });
  shadow->install(running.handle(), std::nullopt, true);
  // SetUp has already installed once. A doubled subscription would feed this event twice and give
  // 2 changes.
  state("listening");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(lines_with("shadow installed").size(), 1u);
}

TEST_F(ShadowTest, AnUndoReplyReportsExactlyOnceAndAbandonedWhenDropped) {
  int fed = 0;
  shadow->set_observer([&] { ++fed; });
  {
    // The blocks end the replies' lives before the counts are read, since the destructor takes
    // part: it stays silent after stored() and reports when nothing was stored.
    UndoReply reply(shadow, "r1");
    reply.stored(true);
    reply.stored(false);
  }
  EXPECT_EQ(fed, 1);
  { UndoReply dropped(shadow, "r2"); }
  EXPECT_EQ(fed, 2);
}

}  // namespace
}  // namespace brindor::hud::controller::shadow
