// A take with the application's HUD host: the HUD page is played by a
// listener that reports the mode the page would compute from the recorder's
// state, and the controller shadow follows the same events on a model clock
// the test steps.
#include <gtest/gtest.h>

#include <map>

#include "app/hosts/hud_hosts.h"
#include "hud/shadow.h"
#include "hud/twin_waiting.h"
#include "hud/window.h"
#include "platform/sim/sim_hud_panel.h"
#include "support/stepped_timing.h"
#include "take_rig.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::dictation::test {
namespace {

namespace shadow = hud::controller::shadow;

using brindor::testing::SteppedTiming;

std::string page_mode(const std::string& state) { return state == "idle" ? "mini" : "record"; }

TEST(HudTake, ThePagesRecordReportFiresThePrewarmAndTheShadowFollowsTheTake) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  // Everything the shell's threads reach outlives the rig, which ends them.
  SteppedTiming clock;
  platform::sim::SimHudPanel panel;
  panel.set_pointer(platform::PanelPoint{1430, 890});  // away from the HUD: the page shows mini
  std::atomic<bool> page_lags{false};
  std::mutex page_mu;
  std::optional<std::string> lagging;
  TakeRig rig;
  auto hud_shadow = std::make_shared<shadow::Shadow>(clock.timing());
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &panel,
      .workspace = nullptr,
      .shadow = hud_shadow,
      .host = std::make_shared<app::hosts::AppHudWindowHost>(rig.ctx->state, nullptr, rig.trace),
      .runtime = rig.runtime,
  });
  rig.services->hud = std::make_shared<app::hosts::AppHudHost>(window);
  rig.start();
  auto app = rig.shell.handle();
  hud_shadow->install(app, std::nullopt, true);
  app.listen("state_changed", [&page_lags, &page_mu, &lagging, window, app](const shell::Event& event) {
    const std::string mode = page_mode(event.payload.value().value("state", "idle"));
    if (page_lags.load()) {
      std::lock_guard lock(page_mu);
      lagging = mode;
      return;
    }
    (void)window->set_hud_mode(app, mode);
  });
  ASSERT_TRUE(window->set_hud_mode(app, "mini"));

  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  EXPECT_EQ(window->record_generation(), 1u);
  EXPECT_TRUE(eventually([&] {
    auto spans = rig.trace->spans();
    return std::find(spans.begin(), spans.end(), "prewarm_sent") != spans.end();
  }));
  clock.advance(400);
  ASSERT_TRUE(rig.feed(tone(300)));
  page_lags = true;
  ASSERT_TRUE(rig.invoke("stop_recording").has_value());
  ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  // The state's event follows the state: the page and the shadow hear it a moment later.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(page_mu);
    return lagging == "mini";
  }));
  ASSERT_TRUE(eventually([&] { return hud_shadow->scene()->surface == hud::controller::Surface::Mini; }))
      << hud::controller::surface_name(hud_shadow->scene()->surface);
  clock.advance(400);  // the check finds the page still on record
  ASSERT_TRUE(window->set_hud_mode(app, "mini"));
  clock.advance(30'000);

  EXPECT_TRUE(sink->contains("hud controller led the webview by 400 ms: mini"));
  EXPECT_FALSE(sink->contains("disagrees")) << ::testing::PrintToString(sink->messages());
  EXPECT_TRUE(sink->contains("hud: set_hud_mode(record) gen=2"));
  const auto counts = hud_shadow->counts();
  EXPECT_EQ(counts.led, 1u);
  EXPECT_EQ(counts.disagreements, 0u);
  util::log::install({});
}


// The take's own HUD state, whichever draws the pill: the page hears the
// levels only while the native pill is off, the take starts in the record
// mode after the shadow's check, and a take stopped while the microphone was
// still waiting leaves no waiting glyph to the next one.
struct PillCase {
  const char* name;
  bool native_pill;
};

class HudTakePill : public ::testing::TestWithParam<PillCase> {};

TEST_P(HudTakePill, LevelsReachThePageOnlyWithoutTheNativePillAndTheWaitingMarkEndsWithTheTake) {
  const bool native = GetParam().native_pill;
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  util::log::set_max_level(util::log::Level::Trace);
  platform::sim::SimHudPanel panel;
  TakeRig rig;
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &panel,
      .workspace = nullptr,
      .shadow = nullptr,
      .host = std::make_shared<app::hosts::AppHudWindowHost>(rig.ctx->state, nullptr, rig.trace),
      .runtime = rig.runtime,
  });
  rig.services->hud = std::make_shared<app::hosts::AppHudHost>(window, [native] { return native; });
  rig.start();

  for (int take = 0; take < 2; ++take) {
    hud::twin_waiting::TWIN_WAITING.store(hud::twin_waiting::kWaitingWireless);  // what the last take's cue left
    ASSERT_TRUE(rig.invoke("start_recording").has_value());
    EXPECT_EQ(hud::twin_waiting::TWIN_WAITING.load(), hud::twin_waiting::kWaitingNone) << "take " << take;
    EXPECT_EQ(window->current_mode(), "record");
    ASSERT_TRUE(rig.feed(tone(300)));
    hud::twin_waiting::TWIN_WAITING.store(hud::twin_waiting::kWaitingNoSound);  // the microphone is still waiting at the stop
    ASSERT_TRUE(rig.invoke("stop_recording").has_value());
    ASSERT_TRUE(eventually([&] { return rig.idle(); }));
    EXPECT_TRUE(eventually([&] { return hud::twin_waiting::TWIN_WAITING.load() == hud::twin_waiting::kWaitingNone; }))
        << "take " << take;
  }
  rig.shell.settle();
  EXPECT_EQ(rig.payloads("audio_level").empty(), native);
  EXPECT_TRUE(sink->contains("hud shadow reducer agrees (native-expand): record"));
  util::log::install({});
}

INSTANTIATE_TEST_SUITE_P(Pills, HudTakePill,
                         ::testing::Values(PillCase{"WebPill", false}, PillCase{"NativePill", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindor::dictation::test
