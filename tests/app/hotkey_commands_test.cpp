// The hotkey commands through the dispatcher of a launched application on
// the sim platform: a new recording hotkey is saved, registered with the
// desktop and starts a take when pressed; a refused one changes nothing; a
// new paste chord reaches the HUD; the calling window's recorder hold.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/app_context.h"
#include "app/commands/table.h"
#include "app/startup/launch.h"
#include "app/startup/run_events.h"
#include "app/startup/startup_steps.h"
#include "app/settings/terms.h"
#include "app/startup/wiring.h"
#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/transcript_handler.h"
#include "dictionary/route.h"
#include "history/history.h"
#include "inference/inference_process.h"
#include "dictation/long_recording.h"
#include "platform/key_synth.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_status_menu.h"
#include "secrets/secrets_fixture.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "telemetry/stats.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app {
namespace {

using brindor::testing::eventually;

// The form in which the desktop must receive the chord saved below as "Control+Option+Space".
const platform::Shortcut kControlOptionSpace{platform::kFlagControl | platform::kFlagOption, 49};

// Reads in binary mode so that comparing two results compares the file byte for byte. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A failed step names itself on standard error; the parent shows it.
int fail(std::string_view step) {
  std::cerr << "step failed: " << step << std::endl;
  return 1;
}

// Runs in a child process and reports through its return value, 0 or 1, so its checks return
// fail(...) instead of using the test macros. The steps build on each other: the recording chord
// saved first is the one later refused as a paste chord.
int run_scenario() {
  // The bundle id must be set before app_data_dir is asked for, which the next line does.
  core::paths::init(std::string(core::bundle::kDeveloperId));
  testing::write_accepted_terms(core::paths::app_data_dir());
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  // The keychain is passed as a raw pointer, so platform must stay alive while secrets are used.
  core::secrets::install_keychain(platform->keychain.get());
  // The cast is unchecked and holds because make_sim built the platform. The status menu below is
  // cast on the same ground.
  auto& shortcuts = static_cast<platform::sim::SimGlobalShortcuts&>(*platform->global_shortcuts);
  auto runtime = std::make_shared<util::Runtime>();
  auto ctx = std::make_shared<AppContext>();
  ctx->state = std::make_shared<core::state::AppState>();
  ctx->audio = audio::AudioController::spawn(*platform->audio_host);
  ctx->transcript_handler = std::make_shared<dictation::PasteIntoActiveApp>(platform);
  // The placeholder path names no real engine, which is why the take started further down ends as
  // engine_dead.
  ctx->sidecar =
      std::make_shared<inference::InferenceProcess>(std::string(inference::kMissingBinPlaceholder), "127.0.0.1", 1);
  ctx->history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl");
  ctx->stats = telemetry::stats::Stats::load();
  ctx->unstored_segments = std::make_shared<dictation::long_recording::UnstoredSegments>();
  ctx->segment_turns = std::make_shared<dictation::long_recording::SegmentTurns>();
  ctx->held_transcripts = std::make_shared<dictation::long_recording::HeldTranscripts>();
  ctx->chord_stamps = std::make_shared<hotkey::shortcuts::ChordStampBoard>();
  auto hotkeys = std::make_shared<startup::HotkeyParts>();
  auto route = std::make_shared<dictionary::route::Route>();
  auto run_events = std::make_shared<startup::RunEvents>(startup::make_exit_host());
  shell::Builder builder;
  builder.manage(ctx);
  builder.manage(hotkeys);
  // The command table gets the same platform and route objects as the launch parts below, so
  // commands act on what the launch set up.
  builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(app::commands::build_command_table({platform, route}), runtime));
  // The closure owns copies of run_events and of the shared pointers in parts, so they last until
  // the shell runs the setup step.
  builder.setup([run_events, parts = startup::LaunchParts{platform, runtime, ctx, hotkeys, route, settings::terms::Terms::in_data_folder()}](shell::AppHandle app) {
    return startup::launch(app, *run_events, parts);
  });
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  shell.settle();
  // Calls come from the window labelled "settings" and wait for the reply. The recorder hold at
  // the end belongs to that window.
  auto call = [&](std::string name, util::Json args) {
    return shell.handle().invoke("settings", std::move(name), std::move(args)).get();
  };

  // The spaces around the value are part of the test: every later read expects the trimmed text.
  auto saved = call("set_recording_hotkey", {{"value", "  Control+Option+Space "}});
  if (!saved || !saved->value().is_null()) return fail("set_recording_hotkey answers null");
  shell.settle();
  // Comparing the whole list also fails if a previously registered chord were left beside the new
  // one.
  if (shortcuts.registered() != std::vector{kControlOptionSpace}) {
    for (const auto& m : log->messages()) std::cerr << m << "\n";
    return fail("the chord is registered");
  }
  const auto file = core::secrets::settings_path();
  const auto view = core::secrets::testing::python_view(file);
  // The hotkey is stored in two tables, [hotkeys] recording and [client] hotkey, and both must
  // agree. They are read through a separate TOML view, not through the settings code under test.
  if (view["hotkeys"]["recording"] != "Control+Option+Space") return fail("tomllib reads [hotkeys] recording");
  if (view["client"]["hotkey"] != "Control+Option+Space") return fail("tomllib reads [client] hotkey");
  if (!log->contains("main hotkey hot-reloaded to Control+Option+Space")) return fail("the hot-reload line");
  if (call("get_hotkey", util::Json::object())->value() != "Control+Option+Space") return fail("get_hotkey");

  // Snapshot taken after the good save, so the two refusals below can be shown to write nothing.
  const auto before = file_bytes(file);
  auto refused = call("set_recording_hotkey", {{"value", "Shift+KeyA"}});
  // Position 0 is required, so the message must begin with "Shift+letter", not just contain it.
  if (refused || refused.error().value().get<std::string>().find("Shift+letter") != 0) return fail("Shift+KeyA refused");
  if (file_bytes(file) != before) return fail("a refused value leaves the file as it was");
  // No paste chord has been saved yet, so this clashes with the default one, Control+Cmd+KeyV.
  auto clash = call("set_recording_hotkey", {{"value", "Control+Cmd+KeyV"}});
  if (clash) return fail("the paste chord refused as a recording hotkey");
  if (file_bytes(file) != before) return fail("a clash leaves the file as it was");

  // Without this check an earlier aborted take could be mistaken for the result of the press.
  if (log->contains("outcome=aborted")) return fail("no take before the press");
  if (!shortcuts.press(kControlOptionSpace)) return fail("the sim delivers the press");
  (void)shortcuts.release(kControlOptionSpace);
  // No sidecar runs here, so the take the press starts ends at its engine
  // check; its trace line shows the press reached it.
  if (!eventually([&] { return log->contains("case=live outcome=aborted:engine_dead"); })) {
    for (const auto& m : log->messages()) std::cerr << m << "\n";
    return fail("the press starts a take");
  }
  // The paste chord: refused texts, then a new chord and the default, each sent to the HUD.
  shell::WindowConfig hud;
  hud.label = "hud";
  hud.visible = false;
  // The window must exist before the paste chord changes, since the events sent to it are counted
  // below.
  if (!shell.handle().create_window(hud)) return fail("a hud window");
  auto two = call("set_paste_hotkey", {{"value", "Cmd+KeyV"}});
  if (two || two.error().value().get<std::string>().find("at least 2 modifiers") == std::string::npos) {
    return fail("a one-modifier paste chord refused");
  }
  // The same chord as the saved recording hotkey with its modifiers swapped. It is still refused,
  // so the clash is judged on the parsed chord and not on the text.
  if (call("set_paste_hotkey", {{"value", "Option+Control+Space"}})) return fail("the recording chord refused as paste");
  auto& menu = static_cast<platform::sim::SimStatusMenu&>(*platform->status_menu);
  if (!call("set_paste_hotkey", {{"value", "Control+Option+KeyP"}})) return fail("a new paste chord");
  shell.settle();
  // The menu has its own spelling: Control becomes Ctrl, Option becomes Alt and KeyP becomes P.
  if (menu.accelerator("paste_last") != "Ctrl+Alt+P") return fail("the tray shows the new chord");
  if (!call("set_paste_hotkey", {{"value", " "}})) return fail("the default paste chord");
  shell.settle();
  if (menu.accelerator("paste_last") != "Ctrl+Cmd+V") return fail("a blank chord shows the default");
  const auto paste_view = core::secrets::testing::python_view(file);
  // A blank value is stored as empty, not as the default's text, while the menu and the event
  // carry the default in force.
  if (paste_view["hotkeys"]["paste"] != "") return fail("an empty value stores an empty [hotkeys] paste");
  std::vector<std::string> sent;
  for (const auto& e : shell.front.events_named("hud", "paste_hotkey_changed")) sent.push_back(e.value().get<std::string>());
  // Exactly two events: the refused chords sent none, and the blank one arrives as
  // Control+Cmd+KeyV.
  if (sent != std::vector<std::string>{"Control+Option+KeyP", "Control+Cmd+KeyV"}) {
    for (const auto& text : sent) std::cerr << text << "\n";
    return fail("paste_hotkey_changed carries each effective chord to the hud");
  }
  if (!log->contains("paste hotkey hot-reloaded to Control+Cmd+KeyV")) return fail("the paste hot-reload line");

  // The calling window's recorder hold.
  auto hotkey_parts = shell.handle().try_state<startup::HotkeyParts>();
  // Setting and clearing come from the same window, so the count goes from 1 back to 0.
  if (!call("set_hotkey_record_hold", {{"hold", true}}) || hotkey_parts->holds.count() != 1) return fail("hold set");
  if (!call("set_hotkey_record_hold", {{"hold", false}}) || hotkey_parts->holds.count() != 0) return fail("hold cleared");
  if (!call("globe_key_usage", util::Json::object())->value().is_null()) return fail("globe_key_usage answers null");
  shell.stop();
  return 0;
}

TEST(HotkeyCommands, ANewRecordingHotkeyIsSavedRegisteredAndItsPressReachesTheTake) {
  testing::TempHome home;
  // The scenario sets the process-wide bundle id, log sink and keychain, and a child process keeps
  // these from other tests. _Exit ends the child without running exit handlers or the destructors
  // of this test's own locals.
  EXPECT_EXIT(std::_Exit(run_scenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::app
