// The inference status brings the idle HUD forward: the supervisor's host,
// with the HUD step the wiring attaches, shows the hidden HUD window of a
// running shell when the recorder is idle, setup is done and the setup window
// is not in front; the settings file and the windows are real.
#include <gtest/gtest.h>

#include "app/hosts/app_hosts.h"
#include "app/hosts/hud_hosts.h"
#include "core/state.h"
#include "hud/window.h"
#include "platform/sim/sim_hud_panel.h"
#include "secrets/secrets_fixture.h"
#include "shell_fixture.h"
#include "util/runtime.h"

namespace brindor::app {
namespace {

// Starts the window hidden, so a later visible state can be put down to a show call.
shell::WindowConfig hidden(std::string label) {
  shell::WindowConfig config;
  config.label = std::move(label);
  config.visible = false;
  config.size = {56, 14};
  return config;
}

// One situation: the status word reported, the settings file's text, whether a take runs, whether
// setup is on screen, and whether the HUD should appear.
struct ForwardCase {
  const char* name;
  const char* status;
  const char* settings;  // nullptr: no file
  bool listening;
  bool setup_shown;
  bool shows;
};

constexpr const char* kDone = "[onboarding]\ncompleted = true\n";
constexpr const char* kNotDone = "[onboarding]\ncompleted = false\n";
// Has no [onboarding] table, so if setup counts as done, the key alone is the reason.
constexpr const char* kCloudKey = "[cohere]\napi_key = \"k-123\"\n";

// The rows after the status words change one condition at a time. Unreadable settings do not block
// the HUD, whereas a file that does not exist does: "not [valid toml" shows it and nullptr leaves
// it hidden.
const ForwardCase kCases[] = {
    {"RunningAfterSetup", "running", kDone, false, false, true},
    {"StartingAfterSetup", "starting", kDone, false, false, true},
    {"DownAfterSetup", "down", kDone, false, false, true},
    {"ASavedCloudKeyCountsAsSetupDone", "running", kCloudKey, false, false, true},
    {"AnUnreadableFileLeavesOnlyTheRecorderAndTheWindow", "running", "not [valid toml", false, false, true},
    {"AnotherStatusWord", "stopping", kDone, false, false, false},
    {"DownDuringARecording", "down", kDone, true, false, false},
    {"SetupInFront", "running", kDone, false, true, false},
    {"SetupNotDone", "running", kNotDone, false, false, false},
    {"NoSettingsYet", "running", nullptr, false, false, false},
};

class HudForwardTest : public core::secrets::testing::SecretsTest, public ::testing::WithParamInterface<ForwardCase> {
 protected:
  void SetUp() override {
    shell::Builder builder;
    running.build(builder, shell::BuildContext{"com.brindor.client", "Brindor", "0.3.11",
                                               {hidden("hud"), hidden("setup")}});
    running.start();
    running.drain();
    // One screen of 1440 by 900, whose second rectangle starts at 25 and is 875 high, so it ends
    // at the same 900. The pointer at 700, 400 lies inside both.
    panel.set_screens({{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
    panel.set_pointer(platform::PanelPoint{700, 400});
    window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
        .panel = &panel,
        .workspace = nullptr,
        .shadow = nullptr,
        .host = std::make_shared<hosts::AppHudWindowHost>(state, nullptr, nullptr),
        .runtime = runtime});
  }
  // Stops the runtime while the window and the shell, both destroyed later with the fixture, still
  // exist.
  void TearDown() override { runtime->shutdown(); }

  // Showing may be posted to the main loop, so the loop is settled before the flag is read. The
  // window must exist, as the result is dereferenced unchecked.
  bool hud_visible() {
    running.settle();
    return running.front.window("hud")->visible;
  }

  // The HUD window keeps a raw pointer to the panel. Being declared before it, the panel is
  // destroyed after it.
  platform::sim::SimHudPanel panel;
  shell::test::RunningShell running;
  std::shared_ptr<core::state::AppState> state = std::make_shared<core::state::AppState>();
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>();
  std::shared_ptr<hud::HudWindow> window;
};

TEST_P(HudForwardTest, TheStatusBringsTheHudForwardOnlyWhenTheUserIsNotBusyElsewhere) {
  const auto& c = GetParam();
  if (c.settings) write(c.settings);
  auto app = running.handle();
  if (c.listening) {
    // A started take is what makes the recorder busy. It is never finished, so it lasts through
    // both status reports.
    ASSERT_TRUE(state->try_start());
  }
  if (c.setup_shown) {
    ASSERT_TRUE(app.window("setup")->show());
  }
  hosts::AppSupervisorHost host(nullptr, {});
  host.inference_status_shown(c.status, std::nullopt);
  // The control half of the test: the status alone shows nothing, so a HUD visible later comes
  // from the attached step.
  ASSERT_FALSE(hud_visible()) << "no HUD step is attached yet";
  host.attach_hud_forward(hosts::hud_forward(app, state, window));
  // The same status is sent a second time, so the step must act on a repeated word and not just on
  // a change.
  host.inference_status_shown(c.status, std::nullopt);
  EXPECT_EQ(hud_visible(), c.shows);
  // Shown, it sits at the idle pill's place: the page has reported nothing yet.
  if (c.shows) {
    EXPECT_TRUE(window->pill_frame().visible);
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, HudForwardTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindor::app
