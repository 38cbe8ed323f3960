// The launch sequence over the sim platform: what it logs and wires.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <vector>

#include "app/app_context.h"
#include "app/settings/terms.h"
#include "app/startup/launch.h"
#include "app/startup/launch_sequence.h"
#include "app/startup/startup_steps.h"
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
#include "app/degraded.h"
#include "app/hud_native.h"
#include "recordings/gate/gate.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_keyboard_tap.h"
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
  ctx->state = std::make_shared<core::state::AppState>();
  ctx->audio = audio::AudioController::spawn(*platform->audio_host);
  ctx->transcript_handler = std::make_shared<dictation::PasteIntoActiveApp>(platform);
  ctx->sidecar =
      std::make_shared<inference::InferenceProcess>(std::string(inference::kMissingBinPlaceholder), "127.0.0.1", 1);
  ctx->history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl");
  ctx->stats = telemetry::stats::Stats::load();
  ctx->unstored_segments = std::make_shared<dictation::long_recording::UnstoredSegments>();
  ctx->segment_turns = std::make_shared<dictation::long_recording::SegmentTurns>();
  ctx->held_transcripts = std::make_shared<dictation::long_recording::HeldTranscripts>();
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
                     const std::function<void(AppContext&)>& trim = {}, shell::BuildContext context = {},
                     const std::function<void(platform::Platform&)>& script = {}) {
  core::paths::init(std::string(core::bundle::kDeveloperId));
  Launched out;
  util::log::install({out.log});
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  out.platform = platform;
  core::secrets::install_keychain(platform->keychain.get());
  static_cast<platform::sim::SimAccessibility&>(*platform->accessibility).set_trusted(trusted);
  if (script) script(*platform);
  auto runtime = std::make_shared<util::Runtime>();
  out.ctx = started_context(platform);
  if (trim) trim(*out.ctx);
  auto run_events = std::make_shared<startup::RunEvents>(startup::make_exit_host());
  shell::Builder builder;
  builder.manage(out.ctx);
  builder.setup([run_events, parts = startup::LaunchParts{platform, runtime, out.ctx, std::make_shared<startup::HotkeyParts>(), std::make_shared<dictionary::route::Route>(), settings::terms::Terms::in_data_folder()}](shell::AppHandle app) {
    return startup::launch(app, *run_events, parts);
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
        core::paths::init(std::string(core::bundle::kDeveloperId));
        history::History history(core::paths::app_data_dir() / "history.jsonl");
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
        auto& menu = static_cast<platform::sim::SimStatusMenu&>(*launched.platform->status_menu);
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

void write_settings(std::string_view text) {
  std::filesystem::create_directories(core::secrets::settings_path().parent_path());
  std::ofstream(core::secrets::settings_path()) << text;
}

void accept_current_terms() {
  std::ofstream(core::paths::app_data_dir() / "terms.toml")
      << "version = \"" << settings::terms::kCurrentVersion << "\"\naccepted_at = \"2026-11-21T10:00:00Z\"\n";
}

// With the developer build's own embedded context, the declared windows exist
// hidden, and the launch shows and focuses "setup" while setup is incomplete
// or, once set up, while the terms want a new acceptance; the HUD stays
// behind the setup window.
TEST(Launch, ShowsTheDeclaredSetupWindowForSetupOrTheTermsOnly) {
  struct Case {
    bool complete;
    bool terms;
    bool shown;
  };
  for (const auto c : {Case{false, false, true}, Case{false, true, true}, Case{true, false, true},
                       Case{true, true, false}}) {
    testing::TempHome home;
    EXPECT_EXIT(
        {
          core::paths::init(std::string(core::bundle::kDeveloperId));
          if (c.complete) write_settings("[onboarding]\ncompleted = true\n");
          if (c.terms) accept_current_terms();
          shell::test::RunningShell shell;
          auto launched =
              launch_with(true, shell, {}, startup::shell_context(webui::generate_context(std::string(core::bundle::kDeveloperId))));
          const auto hud = shell.front.window("hud");
          const auto setup = shell.front.window("setup");
          const auto updater = shell.front.window("updater");
          const bool shown = setup && setup->visible && setup->focused;
          // Once set up, the recogniser's status may bring the idle HUD forward; never over setup.
          const bool declared = hud && setup && updater && !updater->visible && (!shown || !hud->visible);
          const bool reprompt = launched.log->contains("opening setup window for terms re-prompt");
          std::_Exit(declared && shown == c.shown && reprompt == (c.complete && !c.terms) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "setup complete: " << c.complete << ", terms current: " << c.terms;
  }
}

// The call log of a real launch over the sim platform: every step in order,
// the ones whose owner is not built marked, and the gates of a developer
// build that is not set up.
// The exit status of the check: 0 when the log matches.
int check_call_log() {
  using startup::launch_sequence::Outcome;
  shell::test::RunningShell shell;
  auto launched = launch_with(false, shell);
  auto log = shell.handle().try_state<startup::launch_sequence::CallLog>();
  if (!log) return 2;
  const std::vector<std::tuple<std::string, Outcome>> expected{
      {"1", Outcome::Ran},      {"2", Outcome::Ran},      {"3", Outcome::Ran},      {"reopen", Outcome::Ran},
      {"wire", Outcome::Ran},   {"4", Outcome::Ran},      {"5", Outcome::Ran},      {"6.1", Outcome::Ran},
      {"6.2", Outcome::Ran},    {"6.3", Outcome::Ran},    {"6.4", Outcome::Ran},    {"7", Outcome::Ran},
      {"8", Outcome::Ran},      {"9", Outcome::Ran},      {"10", Outcome::Ran},     {"11", Outcome::Ran},
      {"12", Outcome::Ran},     {"13", Outcome::Ran},     {"13", Outcome::Ran},     {"14", Outcome::Ran},
      {"14.4", Outcome::Ran}, {"15", Outcome::Ran},    {"16", Outcome::Ran},     {"17", Outcome::Ran},
      {"18", Outcome::Ran},     {"19", Outcome::Ran},     {"20.1", Outcome::Ran},   {"20.2", Outcome::Ran},
      {"20.3", Outcome::Ran},   {"20.4", Outcome::Ran},   {"21", Outcome::Ran},     {"22", Outcome::Ran},
      {"23", Outcome::Ran},     {"24", Outcome::Ran},     {"25", Outcome::Ran},     {"26", Outcome::Ran},
      {"27", Outcome::Ran},     {"28", Outcome::Ran},     {"29", Outcome::Ran},     {"30", Outcome::Ran},
      {"31", Outcome::Ran},     {"32", Outcome::Ran},     {"33", Outcome::Ran},     {"34", Outcome::Ran},
      {"34", Outcome::Skipped}, {"35", Outcome::Skipped}, {"36.1", Outcome::Skipped}, {"36.2", Outcome::Ran},
      {"36.3", Outcome::Ran},   {"36.4", Outcome::Ran}, {"scripted", Outcome::Ran},
  };
  const auto entries = log->entries();
  std::vector<std::tuple<std::string, Outcome>> got;
  for (const auto& e : entries) got.emplace_back(e.number, e.outcome);
  if (got != expected) {
    for (const auto& e : entries) std::cerr << e.number << " " << e.name << " " << outcome_word(e.outcome) << "\n";
    return 1;
  }
  // Setup incomplete: no sidecar.
  const bool no_sidecar =
      !launched.log->contains("secrets present; spawning inference") && !launched.ctx->sidecar->child_pid();
  // Untrusted but not set up: the ready line only, no warning.
  const bool no_warning = !launched.log->contains("is NOT available to this binary");
  if (!no_sidecar || !no_warning) return 3;
  // Every step has its owner: none is reported missing, and a missing HUD window is no warning.
  for (const auto& line : launched.log->messages()) {
    if (line.find("not built") != std::string::npos || line.find("swizzle skipped") != std::string::npos) {
      std::cerr << line << "\n";
      return 4;
    }
  }
  return 0;
}

// The call log of a real launch over the sim platform: every step in order,
// the ones whose owner is not built marked, and the gates of a developer
// build that is not set up.
TEST(Launch, TheCallLogHoldsEveryStepInOrder) {
  testing::TempHome home;
  EXPECT_EXIT(std::_Exit(check_call_log()), ::testing::ExitedWithCode(0), "");
}

// Set up but untrusted: the ready line, then the warning that names the binary.
TEST(Launch, AnUntrustedSetUpRunIsWarnedThatPastesFail) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        core::paths::init(std::string(core::bundle::kDeveloperId));
        write_settings("[onboarding]\ncompleted = true\n");
        accept_current_terms();
        shell::test::RunningShell shell;
        auto launched = launch_with(false, shell);
        const size_t ready = first_line_with(*launched.log, "brindor client ready.");
        const size_t warning = first_line_with(*launched.log, "is NOT available to this binary");
        const size_t count = launched.log->messages().size();
        const bool named = warning < count && launched.log->messages()[warning].find("test_app") != std::string::npos;
        std::_Exit(ready < warning && warning < count && named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A saved recording hotkey that does not parse: the default is used and said so.
TEST(Launch, AnUnparsedRecordingHotkeyFallsBackToTheDefault) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        core::paths::init(std::string(core::bundle::kDeveloperId));
        write_settings("[hotkeys]\nrecording = \"K\"\n");
        shell::test::RunningShell shell;
        auto launched = launch_with(true, shell);
        std::_Exit(launched.log->contains("saved hotkey \"K\" did not parse: ") &&
                           launched.log->contains("; falling back to ")
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A tap the desktop refuses: the degraded state the menu and the HUD read
// sees the tap guard's failure, since the guard exists before that state.
TEST(Launch, ARefusedTapReachesTheDegradedState) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        shell::test::RunningShell shell;
        auto launched = launch_with(true, shell, [](AppContext&) {}, {}, [](platform::Platform& p) {
          static_cast<platform::sim::SimKeyboardTap&>(*p.keyboard_tap).refuse_taps(true);
        });
        auto state = shell.handle().try_state<degraded::DegradedState>();
        if (!state) std::_Exit(2);
        const auto kind = state->compute();
        if (!kind) std::_Exit(3);
        std::cerr << "degraded: " << *kind << "\n";
        std::_Exit(std::string(*kind) == "accessibility_restart" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The click tap is for the panel modes that pass the pointer through: unset,
// "nokey" and any other word. "off" converts nothing and taps nothing; a
// keyable panel takes the pointer itself; without a HUD window there is nothing to tap.
TEST(Launch, TheClickTapFollowsThePanelMode) {
  struct Case {
    std::optional<std::string> mode;
    bool hud_window;
    bool tapped;
    std::string_view line;
  };
  const Case cases[] = {
      {std::nullopt, true, true, "hud: panel swizzle applied mode=nokey"},
      {"nokey", true, true, "hud: panel swizzle applied mode=nokey"},
      {"sideways", true, true, "hud: panel swizzle applied mode=nokey"},
      {"keyable", true, false, "hud: panel swizzle applied mode=keyable"},
      {"off", true, false, "hud: panel swizzle OFF (env)"},
      {std::nullopt, false, false, ""},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    EXPECT_EXIT(
        {
          if (c.mode) ::setenv("MERLOW_HUD_PANEL_MODE", c.mode->c_str(), 1);
          else ::unsetenv("MERLOW_HUD_PANEL_MODE");
          core::paths::init(std::string(core::bundle::kDeveloperId));
          shell::test::RunningShell shell;
          auto context = c.hud_window ? startup::shell_context(webui::generate_context(std::string(core::bundle::kDeveloperId)))
                                      : shell::BuildContext{};
          auto launched = launch_with(true, shell, {}, std::move(context));
          shell.settle();
          auto native = shell.handle().try_state<hud_native::HudNative>();
          const bool tapped = native && native->tap != nullptr;
          const bool line = c.line.empty() || launched.log->contains(c.line);
          const bool quiet = !launched.log->contains("swizzle skipped");
          if (tapped != c.tapped) std::cerr << "tapped: " << tapped << "\n";
          if (!line) std::cerr << "no line: " << c.line << "\n";
          if (!quiet) std::cerr << "a skipped panel was reported\n";
          std::_Exit(tapped == c.tapped && line && quiet ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.mode.value_or("(unset)") << (c.hud_window ? "" : ", no hud window");
  }
}

// The launch fills the meeting gate's terms hooks: while the terms in force
// are not current a recording start is refused with terms_not_agreed and the
// setup window comes back for the re-prompt; under the current terms it passes.
TEST(Launch, AMeetingStartWaitsForTheCurrentTerms) {
  struct Case {
    std::optional<std::string_view> version;  // of terms.toml; none: never accepted
    bool allowed;
  };
  const Case cases[] = {{std::nullopt, false}, {"2026-01-01-1", false}, {"2026-11-08-2", true},
                        {settings::terms::kCurrentVersion, true}};
  for (const auto& c : cases) {
    testing::TempHome home;
    EXPECT_EXIT(
        {
          core::paths::init(std::string(core::bundle::kDeveloperId));
          write_settings("[onboarding]\ncompleted = true\n");
          if (c.version) {
            std::ofstream(core::paths::app_data_dir() / "terms.toml")
                << "version = \"" << *c.version << "\"\naccepted_at = \"2026-11-21T10:00:00Z\"\n";
          }
          shell::test::RunningShell shell;
          (void)launch_with(true, shell, {}, startup::shell_context(webui::generate_context(std::string(core::bundle::kDeveloperId))));
          auto setup = shell.handle().window("setup");
          if (!setup) std::_Exit(2);
          (void)setup->hide();
          shell.settle();
          const auto answer = recordings::gate::require_terms();
          shell.settle();
          const auto seen = shell.front.window("setup");
          const bool shown = seen && seen->visible && seen->focused;
          const bool refused_right =
              answer.has_value() ||
              answer.error() == recordings::model::RecError(recordings::model::ErrorCode::TermsNotAgreed, "terms");
          std::cerr << "allowed " << answer.has_value() << ", setup shown " << shown << "\n";
          std::_Exit(answer.has_value() == c.allowed && shown == !c.allowed && refused_right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.version.value_or("(no acceptance)");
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
