// The page's banner and cue sizes under the native stage: the native layout
// of the controller's scene is logged beside them, and a native surface on
// screen keeps its own size, so the report is stored and moves nothing.
#include <gtest/gtest.h>

#include <atomic>

#include "app/hud_native.h"
#include "hud/model.h"
#include "hud/native_pill.h"
#include "hud/window.h"
#include "platform/sim/sim_hud_panel.h"
#include "platform/sim/sim_text_measure.h"
#include "shell_fixture.h"
#include "support/hud_window.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::hud_native {
namespace {

hud::switches::Switches switches(bool stage, bool banners, hud::switches::KnownBad bad = hud::switches::KnownBad::None) {
  hud::switches::Switches s;
  s.pill.on = true;
  s.stage.on = stage;
  s.banners.on = banners;
  s.known_bad = bad;
  return s;
}

struct ReportCase {
  const char* name;
  hud::switches::Switches switches;
  bool published;
  std::optional<uint64_t> kept;
  bool logged;
};

TEST(NativeSizeReport, TheStageLogsItsLayoutAndKeepsItsSizeOnlyUnderAPublishedNativeSurface) {
  using hud::switches::KnownBad;
  const ReportCase cases[] = {
      {"stage and banners on, a surface shown", switches(true, true), true, 7, true},
      {"no native surface shown", switches(true, true), false, std::nullopt, true},
      {"native banners off", switches(true, false), true, std::nullopt, true},
      {"the measured-resize workaround", switches(true, true, KnownBad::MeasuredResize), true, std::nullopt, true},
      {"the stage off", switches(false, true), true, std::nullopt, false},
  };
  platform::sim::SimTextMeasure measure;
  // A degraded state's banner, the controller's scene while idle.
  const auto scene = hud::controller::scene(hud::controller::HudModel::initial(true, std::string("microphone")));
  ASSERT_EQ(scene.surface, hud::controller::Surface::Banner);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
    hud::surfaces::PublishedSurface published;
    if (c.published) {
      auto content = hud::surfaces::content_for(scene, "banner");
      ASSERT_TRUE(content);
      published.publish(hud::surfaces::layout(*content, measure));
    }
    SizeReportParts parts{.switches = &c.switches, .published = &published, .scene = scene, .measure = &measure,
                          .stage_frames = 7};
    EXPECT_EQ(native_size_report(parts, "banner", {300, 100}), c.kept);
    EXPECT_EQ(log->contains("hud_text: banner native "), c.logged) << ::testing::PrintToString(log->messages());
    EXPECT_EQ(log->contains(" vs webview 300x100 (dw "), c.logged);
    util::log::install({});
  }
}

TEST(NativeSizeReport, AKeptSizeIsStoredAndMovesNothingWhileThePagesSizeMovesTheWindow) {
  shell::test::RunningShell running;
  shell::Builder builder;
  shell::WindowConfig config;
  config.label = "hud";
  config.visible = false;
  config.size = {56, 14};
  running.build(builder, shell::BuildContext{"com.brindor.client", "Brindor", "0.3.11", {config}});
  running.start();
  running.drain();
  platform::sim::SimHudPanel panel;
  panel.set_screens({{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
  panel.set_pointer(platform::PanelPoint{700, 400});
  auto runtime = std::make_shared<util::Runtime>();
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &panel, .workspace = nullptr, .shadow = nullptr, .host = brindor::testing::idle_host(),
      .runtime = runtime});
  auto app = running.handle();
  ASSERT_TRUE(window->set_hud_mode(app, "banner"));
  running.settle();
  auto size = [&] {
    running.settle();
    return running.front.window("hud")->size;
  };
  const auto placed = size();
  std::optional<uint64_t> keep = 4;
  window->set_native_size_report([&keep](const std::string&, hud::HudSize) { return keep; });
  ASSERT_TRUE(window->set_hud_banner_size(app, 330, 120, std::nullopt));
  EXPECT_EQ(window->hud_mode_size("banner"), (hud::HudSize{330, 120}));
  EXPECT_EQ(size(), placed) << "a kept size moves nothing";
  keep.reset();
  ASSERT_TRUE(window->set_hud_banner_size(app, 350, 130, std::nullopt));
  EXPECT_EQ(window->hud_mode_size("banner"), (hud::HudSize{350, 130}));
  EXPECT_EQ(size().width, 350);
  EXPECT_EQ(size().height, 130);
  runtime->shutdown();
}

// A pill step the main thread no longer takes is logged, not lost in silence.
TEST(ApplyNativePill, ADispatchTheEndedLoopRefusesIsLogged) {
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  shell::Builder builder;
  shell::test::RunningShell running;
  running.build(builder);
  running.start();
  auto app = running.handle();
  auto native = std::make_shared<HudNative>();
  native->switches.pill.on = true;
  auto pill =
      std::make_shared<hud::native_pill::NativePill>(hud::native_pill::Parts{.app = shell::WeakAppHandle(app)});
  native->set_pill(pill);
  app.manage(native);
  running.stop();
  apply_native_pill(app, true);
  EXPECT_TRUE(capture->contains("hud: native pill apply dispatch failed: the main loop has ended"));
  util::log::install({});
}

// Set when the shell lets go of what it manages.
struct Freed {
  explicit Freed(std::shared_ptr<std::atomic<bool>> flag) : flag(std::move(flag)) {}
  ~Freed() { flag->store(true); }
  std::shared_ptr<std::atomic<bool>> flag;
};

// The shell keeps the pill, so the pill must not keep the shell: once the
// shell ends, what it manages is destroyed (a destructor that joins a thread
// or closes a file runs), pill or no pill.
TEST(NativePillLifetime, TheShellAndWhatItManagesAreFreedAfterThePillStarted) {
  auto freed = std::make_shared<std::atomic<bool>>(false);
  {
    shell::Builder builder;
    shell::test::RunningShell running;
    running.build(builder);
    running.start();
    auto app = running.handle();
    app.manage(std::make_shared<Freed>(freed));
    auto native = std::make_shared<HudNative>();
    native->set_pill(
        std::make_shared<hud::native_pill::NativePill>(hud::native_pill::Parts{.app = shell::WeakAppHandle(app)}));
    app.manage(native);
    running.stop();
  }
  EXPECT_TRUE(freed->load()) << "the shell outlived its end: something it manages holds it";
}

}  // namespace
}  // namespace brindor::app::hud_native
