// The launch sequence over the sim platform: what it logs and wires.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "app/app_context.h"
#include "app/terms.h"
#include "app/launch.h"
#include "app/startup_steps.h"
#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictionary/route.h"
#include "dictation/held_delete.h"
#include "dictation/long_recording.h"
#include "dictation/take_context.h"
#include "dictation/transcript_handler.h"
#include "history/history.h"
#include "inference/inference_process.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_status_menu.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "telemetry/stats.h"
#include "hotkey/shortcuts.h"
#include "util/log.h"
#include "util/runtime.h"
#include "webui/context.h"

namespace brindor::app {
namespace {

// What start-up builds before the shell, over the sim platform.
std::shared_ptr<AppContext> started_context(const std::shared_ptr<platform::Platform>& platform) {
  auto ctx = std::make_shared<AppContext>();
  ctx->state = std::make_shared<state::AppState>();
  ctx->audio = audio::AudioController::spawn(*platform->audio_host);
  ctx->transcript_handler = std::make_shared<dictation::PasteIntoActiveApp>(platform);
  ctx->sidecar =
      std::make_shared<inference::InferenceProcess>(std::string(inference::kMissingBinPlaceholder), "127.0.0.1", 1);
  ctx->history = std::make_shared<history::History>(paths::app_data_dir() / "history.jsonl");
  ctx->stats = telemetry::stats::Stats::load();
  ctx->unstored_segments = std::make_shared<long_recording::UnstoredSegments>();
  ctx->segment_turns = std::make_shared<long_recording::SegmentTurns>();
  ctx->held_transcripts = std::make_shared<long_recording::HeldTranscripts>();
  ctx->chord_stamps = std::make_shared<hotkey::shortcuts::ChordStampBoard>();
  return ctx;
}

struct Launched {
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<AppContext> ctx;
  std::shared_ptr<platform::Platform> platform;
};

// Runs the launch with the Accessibility facility answering `trusted`; `trim`
// may take a part out of what start-up built.
Launched launch_with(bool trusted, shell::test::RunningShell& shell,
                     const std::function<void(AppContext&)>& trim = {}, shell::BuildContext context = {}) {
  paths::init(std::string(bundle::kDeveloperId));
  Launched out;
  util::log::install({out.log});
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  out.platform = platform;
  secrets::install_keychain(platform->keychain.get());
  static_cast<platform::SimAccessibility&>(*platform->accessibility).set_trusted(trusted);
  auto runtime = std::make_shared<util::Runtime>();
  out.ctx = started_context(platform);
  if (trim) trim(*out.ctx);
  auto run_events = std::make_shared<RunEvents>(make_exit_host());
  shell::Builder builder;
  builder.manage(out.ctx);
  builder.setup([run_events, parts = LaunchParts{platform, runtime, out.ctx, std::make_shared<HotkeyParts>(), std::make_shared<dictionary::route::Route>(), terms::Terms::in_data_folder()}](shell::AppHandle app) {
    return launch(app, *run_events, parts);
  });
  shell.build(builder, std::move(context));
  shell.start();
  shell.settle();
  return out;
}

// The index of the first message containing `needle`; the count when none does.
size_t first_line_with(const util::log::CaptureSink& log, std::string_view needle) {
  const auto messages = log.messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].find(needle) != std::string::npos) return i;
  }
  return messages.size();
}

// Each launch runs in a child of its own: the launch's listeners are once per process.
TEST(Launch, TheReadyLineCarriesTheAccessibilityAnswer) {
  testing::TempHome home;
  for (const bool trusted : {true, false}) {
    EXPECT_EXIT(
        {
          shell::test::RunningShell shell;
          auto launched = launch_with(trusted, shell);
          const std::string expected = fmt::format("| accessibility_trusted={}", trusted);
          std::_Exit(launched.log->contains(expected) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "trusted=" << trusted;
  }
}

TEST(Launch, TheReadyLineFollowsTheStoreSweepsAndPrecedesTheFirstRunGate) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        shell::test::RunningShell shell;
        auto launched = launch_with(true, shell);
        const size_t ready = first_line_with(*launched.log, "brindor client ready.");
        const size_t gate = first_line_with(*launched.log, "onboarding incomplete");
        const size_t count = launched.log->messages().size();
        std::_Exit(ready < count && gate < count && ready < gate ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A run that ended inside an undo window left its delete held: the next
// launch carries it out after the sweeps and removes the record.
TEST(Launch, CompletesTheDeletesALastRunLeftHeld) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        paths::init(std::string(bundle::kDeveloperId));
        history::History history(paths::app_data_dir() / "history.jsonl");
        history::HistoryEntry row;
        row.ts = 42;
        row.text = "kept too long";
        row.backend = "fake";
        const bool appended = history.append(row).has_value();
        dictation::held_delete::HeldDelete held;
        held.key = "k";
        held.history_ts = 42;
        const bool saved = dictation::held_delete::hold(held).has_value();
        shell::test::RunningShell shell;
        auto launched = launch_with(true, shell);
        const bool logged = first_line_with(*launched.log, "held history deletes completed: 1") <
                            launched.log->messages().size();
        const bool gone = !std::filesystem::exists(dictation::held_delete::default_path());
        const bool moved = launched.ctx->history->list(std::nullopt).empty();
        std::_Exit(appended && saved && logged && gone && moved ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Launch, WiresTheTakeContext) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        shell::test::RunningShell shell;
        auto launched = launch_with(true, shell);
        std::_Exit(launched.ctx->takes && launched.ctx->supervisor ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The launch builds the menu over the platform's menu, and its clicks reach
// the wired targets on the main thread.
TEST(Launch, BuildsTheMenuAndItsClicksReachTheirTargets) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        shell::test::RunningShell shell;
        auto launched = launch_with(true, shell);
        auto& menu = static_cast<platform::SimStatusMenu&>(*launched.platform->status_menu);
        auto fail = [](const char* what) {
          std::cerr << what << "\n";
          std::_Exit(1);
        };
        if (menu.status_item_id() != "merlow-tray") fail("the status item");
        const auto rows = menu.rows();
        if (rows.empty() || rows.front().id != "version" || rows.back().id != "quit") fail("the rows");
        if (!menu.row("recordings_open") || !menu.row("parity_twin")) fail("the developer rows");
        if (menu.submenu("mic_menu").empty()) fail("the microphone submenu");
        std::atomic<int> checks{0};
        shell.handle().listen("check_updates", [&](const shell::Event& e) {
          if (e.payload.text() == R"({"manual":true})") checks.fetch_add(1);
        });
        const auto click = [&](std::string id) {
          (void)shell.handle().run_on_main_thread([&menu, id] { menu.click(id); });
          shell.settle();
        };
        click("check_updates");
        click("audio_dev:");
        click("paste_last");  // disabled: nothing dictated yet
        if (checks.load() != 1) fail("check_updates emitted once with manual true");
        if (!launched.log->contains("updater: Check for Updates pressed")) fail("the updater line");
        if (!launched.log->contains("tray mic select: switched to \"\"")) fail("the microphone choice");
        if (launched.log->contains("paste_hotkey")) fail("a disabled paste row does nothing");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With the developer build's own embedded context, the declared windows exist
// hidden, and the launch shows and focuses "setup" while setup is incomplete.
TEST(Launch, ShowsTheDeclaredSetupWindowOnlyWhileSetupIsIncomplete) {
  for (const bool complete : {false, true}) {
    testing::TempHome home;
    EXPECT_EXIT(
        {
          paths::init(std::string(bundle::kDeveloperId));
          if (complete) {
            std::filesystem::create_directories(secrets::settings_path().parent_path());
            std::ofstream(secrets::settings_path()) << "[onboarding]\ncompleted = true\n";
          }
          shell::test::RunningShell shell;
          (void)launch_with(true, shell, {}, shell_context(webui::generate_context(std::string(bundle::kDeveloperId))));
          const auto hud = shell.front.window("hud");
          const auto setup = shell.front.window("setup");
          const auto updater = shell.front.window("updater");
          const bool declared = hud && setup && updater && !hud->visible && !updater->visible;
          const bool shown = setup && setup->visible && setup->focused;
          std::_Exit(declared && shown == !complete ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "setup complete: " << complete;
  }
}

// A part start-up did not build stops the launch with its name, instead of a take that quietly does less.
TEST(Launch, AMissingPartIsAStartUpError) {
  testing::TempHome home;
  struct Case {
    std::function<void(AppContext&)> trim;
    std::string message;
  };
  const std::vector<Case> cases{
      {[](AppContext& c) { c.stats = nullptr; }, "start-up did not build the statistics"},
      {[](AppContext& c) { c.audio = nullptr; }, "built without its audio controller"},
      {[](AppContext& c) { c.unstored_segments = nullptr; }, "built without its long-dictation records"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          shell::test::RunningShell shell;
          (void)launch_with(true, shell, c.trim);
        },
        c.message);
  }
}

}  // namespace
}  // namespace brindor::app
