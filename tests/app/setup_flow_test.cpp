// First-run setup through the real launch, the real sidecar and its model
// library: the pending model downloaded, activated and served; a download
// that cannot land; the reconcile lock; the settings reset and the cloud key's
// removal through the headless shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/commands/table.h"
#include "app/startup/launch.h"
#include "app/hosts/onboarding_host.h"
#include "app/startup/run_events.h"
#include "app/startup/startup_steps.h"
#include "app/settings/terms.h"
#include "app/startup/wiring.h"
#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/long_recording.h"
#include "dictation/transcript_handler.h"
#include "dictionary/route.h"
#include "history/history.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "models/downloads.h"
#include "platform/sim/sim_login_item.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "telemetry/stats.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fast-tier model the sidecar installs by copying the shipped files.
constexpr std::string_view kKey = "parakeet-tdt_ctc-110m";
// Compared with the event's text as a whole, so the field order and the explicit null are part of
// the match.
constexpr std::string_view kRunning = R"({"status":"running","message":null})";

// Returns 1 so that a scenario can write `return fail(...)`; that value becomes the child
// process's exit code, and the test's ExitedWithCode(0) then fails. The captured log is printed
// first when a sink is passed.
int fail(std::string_view step, const util::log::CaptureSink* log = nullptr) {
  if (log) {
    for (const auto& m : log->messages()) std::cerr << m << "\n";
  }
  std::cerr << "step failed: " << step << std::endl;
  return 1;
}

using brindor::testing::eventually;

// The setup page chose the fast tier's model; the settings name it as the
// engine's model too, so the sidecar starts without serving anything.
bool store_choice(bool completed) {
  return core::secrets::update([completed](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
           d.onboarding.completed = completed;
           d.onboarding.pending_model_key = std::string(kKey);
           d.model.tier = "fast";
           d.model.key = std::string(kKey);
           return {};
         })
      .has_value();
}

// The application as the launch builds it, over the sim platform and the real sidecar.
struct Rig {
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<platform::Platform> platform;
  // Held as a member, not a temporary, so the lease lasts as long as the sidecar that was given
  // its number.
  testing::PortLease port = testing::reserve_port();
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>();
  std::shared_ptr<AppContext> ctx = std::make_shared<AppContext>();
  std::shared_ptr<models::downloads::Library> library = std::make_shared<models::downloads::Library>();
  std::shared_ptr<startup::HotkeyParts> hotkeys = std::make_shared<startup::HotkeyParts>();
  shell::test::RunningShell shell;
  // Guards `statuses` and `phases`: the shell's listeners append to them while the scenario's
  // thread reads.
  std::mutex mu;
  std::vector<std::string> statuses;
  std::vector<std::string> phases;

  // Needs core::paths::init to have run, because the history path below comes from the app data
  // folder; each scenario calls it before making a Rig. The capture sink goes in first, so
  // whatever the later steps log is kept for `fail`.
  Rig() {
    util::log::install({log});
    platform = platform::Platform::make_sim();
    // A raw pointer into `platform`, which keeps ownership, so the platform has to stay alive
    // while settings are in use.
    core::secrets::install_keychain(platform->keychain.get());
    ctx->state = std::make_shared<core::state::AppState>();
    ctx->audio = audio::AudioController::spawn(*platform->audio_host);
    ctx->transcript_handler = std::make_shared<dictation::PasteIntoActiveApp>(platform);
    ctx->sidecar = std::make_shared<inference::InferenceProcess>(testing::build_dir() / "bin" / "voice-server",
                                                                 "127.0.0.1", port.port());
    ctx->history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl");
    ctx->stats = telemetry::stats::Stats::load();
    ctx->unstored_segments = std::make_shared<dictation::long_recording::UnstoredSegments>();
    ctx->segment_turns = std::make_shared<dictation::long_recording::SegmentTurns>();
    ctx->held_transcripts = std::make_shared<dictation::long_recording::HeldTranscripts>();
    ctx->chord_stamps = std::make_shared<hotkey::shortcuts::ChordStampBoard>();
  }
  // The sidecar holds this process's standard error: it ends before the scenario does.
  ~Rig() { ctx->sidecar->shutdown(); }

  // Call it after the settings are stored: the launch runs inside the shell's setup step and acts
  // on what it finds there. The context, hotkey parts and library handed over here are the Rig's
  // own objects, so a scenario can look at them directly to see what a command or the launch did.
  void start() {
    auto route = std::make_shared<dictionary::route::Route>();
    auto run_events = std::make_shared<startup::RunEvents>(startup::make_exit_host());
    shell::Builder builder;
    builder.manage(ctx);
    builder.manage(hotkeys);
    builder.manage(library);
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(
        app::commands::build_command_table(
            {.platform = platform, .dictionary_route = route, .model_library = library}),
        runtime));
    // The closure holds shared ownership of `run_events` and the launch parts, because both would
    // otherwise end with this function's locals.
    builder.setup([run_events, parts = startup::LaunchParts{platform, runtime, ctx, hotkeys, route,
                                                    settings::terms::Terms::in_data_folder()}](shell::AppHandle app) {
      return startup::launch(app, *run_events, parts);
    });
    shell.build(builder);
    shell.start();
    // The listeners capture `this`, so the Rig has to stay where it was built; its mutex member
    // already rules out copying or moving it.
    shell.handle().listen(std::string(inference::kInferenceStatusEvent), [this](const shell::Event& e) {
      std::lock_guard lock(mu);
      statuses.push_back(e.payload.text());
    });
    shell.handle().listen("onboarding_model_status", [this](const shell::Event& e) {
      std::lock_guard lock(mu);
      // Only the phase is kept, in arrival order, which lets a scenario check a passing phase such
      // as "downloading" after it is over.
      phases.push_back(util::Json::parse(e.payload.text()).at("phase").get<std::string>());
    });
  }
  // Returns a copy made under the lock, so the caller can search it while new events arrive.
  std::vector<std::string> seen_phases() {
    std::lock_guard lock(mu);
    return phases;
  }
  // An empty string means that no status has been recorded yet.
  std::string last_status() {
    std::lock_guard lock(mu);
    return statuses.empty() ? std::string() : statuses.back();
  }
  // Asks through the command path as the setup window would, and blocks for the reply. A refused
  // call gives a null Json, which does not equal the idle object a scenario expects.
  util::Json status_now() {
    auto reply = shell.handle().invoke("setup", "onboarding_model_status", util::Json::object()).get();
    return reply ? util::Json::parse(reply->value().dump()) : util::Json();
  }
};

// One Rig carries the whole scenario, and each part starts from the state the one before it left:
// the model served at launch is what the lock, key-removal and restart checks rely on. Moving a
// part means setting up its starting state again.
int download_activate_serve() {
  core::paths::init(std::string(core::bundle::kDeveloperId));
  Rig rig;
  if (!store_choice(true)) return fail("the stored choice");
  rig.start();
  auto& log = *rig.log;
  // The settings are written before the line is logged: wait for the line.
  if (!eventually([&] { return log.contains("onboarding: intent cleared (served)"); }, 180s)) {
    return fail("the launch's reconcile settles the intent", &log);
  }
  if (!eventually([&] { return rig.last_status() == kRunning; }, 60s)) return fail("the sidecar runs", &log);
  const auto key = std::string(kKey);
  // Presence is checked, not order. The first two lines and the restart line stop at an open
  // parenthesis so that the reason after it can vary without failing the test.
  for (const auto& line : {fmt::format("onboarding: launch: {} -> Download (", key),
                           fmt::format("onboarding: download_finished: {} -> Activate (", key),
                           fmt::format("onboarding: loading {} (tier fast)", key),
                           fmt::format("onboarding: restart: {} -> Clear(served) (", key),
                           std::string("onboarding: intent cleared (served)")}) {
    if (!log.contains(line)) return fail(line, &log);
  }
  if (!core::secrets::load().onboarding.pending_model_key.empty()) return fail("the intent is gone");
  // The status event travels separately from the log line, so it is polled for. The empty check
  // comes first because back() on an empty vector is undefined.
  if (!eventually([&] { auto p = rig.seen_phases(); return !p.empty() && p.back() == "idle"; }, 5s)) {
    return fail("the status ends idle", &log);
  }
  // Taken after the idle phase has arrived, so the earlier phases are already in the list.
  // "downloading" has passed by now and could not be seen by asking for the current status.
  const auto phases = rig.seen_phases();
  if (std::find(phases.begin(), phases.end(), "downloading") == phases.end()) return fail("a downloading status");
  if (!fs::is_directory(core::paths::app_data_dir() / "models" / key)) return fail("the model's folder");
  if (rig.ctx->sidecar->env_value("MERLOW_MODEL_KEY") != key) return fail("the sidecar runs the chosen model");
  // The whole object is compared: a key left out instead of sent as null would fail.
  if (rig.status_now() != util::Json{{"key", nullptr}, {"phase", "idle"}, {"pct", nullptr}, {"message", nullptr}}) {
    return fail("onboarding_model_status answers idle");
  }

  // A run asked for while one holds the lock waits for it.
  if (!store_choice(true)) return fail("a second choice");
  {
    // The scenario takes the library's own lock, so the run spawned next has to wait. The reason
    // "hotkey" starts that run's log line and tells it from the launch's run. Leaving this block
    // frees the lock.
    std::unique_lock held(rig.library->reconcile);
    rig.library->spawn_onboarding_reconcile("hotkey");
    std::this_thread::sleep_for(500ms);
    if (log.contains("onboarding: hotkey:")) return fail("the run waits for the lock", &log);
  }
  // The model is already installed and served, so this run goes straight to Clear(served), with no
  // Download or Activate step.
  if (!eventually([&] { return log.contains(fmt::format("onboarding: hotkey: {} -> Clear(served)", key)); }, 30s)) {
    return fail("the waiting run runs once the lock is free", &log);
  }

  // The cloud key removed: the cloud engine switched, the model table kept, dictation restarted.
  if (!core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
        // The model table is left alone here, so the check that `after.model.key` is still the
        // chosen key shows that clear_api_key kept it.
        d.backend.selected = "cohere_api";
        d.cohere.api_key = "k-1";
        return {};
      })) {
    return fail("a cloud choice");
  }
  // Read before the command so the two process ids can be compared. Nothing waits between the
  // reply and that comparison, so the sidecar must have changed by the time clear_api_key answers.
  const auto pid = rig.ctx->sidecar->child_pid();
  auto cleared = rig.shell.handle().invoke("settings", "clear_api_key", util::Json::object()).get();
  if (!cleared || !cleared->value().is_null()) return fail("clear_api_key answers null", &log);
  const auto after = core::secrets::load();
  if (!after.cohere.api_key.empty() || after.backend.selected != "mlx_local" || after.model.key != key) {
    return fail("the key gone, the on-device engine, the model kept");
  }
  if (!log.contains("api key cleared via Settings; cloud was selected, switched to on-device")) return fail("the line");
  if (rig.ctx->sidecar->child_pid() == pid) return fail("a restarted sidecar");

  // The try-it flag, and a closed setup window never leaves it set.
  auto try_it = [&](bool on) {
    // The return value says only that the command was accepted. The flag itself is read from
    // `rig.hotkeys`, the same object the shell manages.
    return rig.shell.handle().invoke("setup", "set_setup_try_it", util::Json{{"active", on}}).get().has_value();
  };
  if (!try_it(true) || !rig.hotkeys->try_it_showing.load()) return fail("the try-it flag on");
  if (!try_it(false) || rig.hotkeys->try_it_showing.load()) return fail("the try-it flag off");

  // The reset: default settings, launch at login off, setup shown in its reset mode.
  auto& login = static_cast<platform::sim::SimLoginItem&>(*rig.platform->login_item);
  // Set to Enabled first, so that NotRegistered afterwards is the reset's doing.
  login.set_status(platform::login_item::Status::Enabled);
  auto reset = rig.shell.handle().invoke("settings", "reset_setup", util::Json::object()).get();
  if (!reset || !reset->value().is_null()) return fail("reset_setup answers null", &log);
  // Compares the whole document with a default one, so a field the reset forgets fails here even
  // if no other check names it.
  if (core::secrets::load() != core::secrets::Secrets{}) return fail("the settings are the defaults");
  if (login.status() != platform::login_item::Status::NotRegistered) return fail("launch at login is off");
  auto setup = rig.shell.handle().window("setup");
  if (!setup || setup->url().value_or("") != "index.html?window=setup&reset=1") return fail("the setup window, reset");
  if (!setup->is_visible().value_or(false)) return fail("the setup window shows");
  if (!log.contains("setup reset (full wipe) via Settings")) return fail("the reset line");
  rig.shell.settle();
  // The settle before this count lets events from the first reset arrive. The second reset must
  // then add exactly one: with n events before, n + 1 after.
  const auto shown_before = rig.shell.front.events_named("setup", "show_setup").size();
  auto again = rig.shell.handle().invoke("settings", "reset_setup", util::Json::object()).get();
  if (!again) return fail("a second reset", &log);
  rig.shell.settle();
  if (rig.shell.front.events_named("setup", "show_setup").size() != shown_before + 1) {
    return fail("an open setup window is told show_setup");
  }

  // A failing step is named in the reply; the wipe stands.
  login.set_status(platform::login_item::Status::Enabled);
  // Makes the sim's unregister fail with this text, which should turn up both in the reply and in
  // the warning line.
  login.set_script({.unregister_error = std::string("denied")});
  // The settings are the defaults after the earlier resets. Storing a choice again gives this
  // reset something to wipe, so the comparison below means something.
  if (!store_choice(true)) return fail("a third choice");
  auto partial = rig.shell.handle().invoke("settings", "reset_setup", util::Json::object()).get();
  // The success test comes first because error() may be read only when the reply holds one.
  if (partial || partial.error().value().get<std::string>().find("launch at login (denied)") == std::string::npos) {
    return fail("the failed step is the reply");
  }
  if (core::secrets::load() != core::secrets::Secrets{}) return fail("the wipe stands");
  if (!log.contains("reset: launch at login not turned off: denied")) return fail("the warn line", &log);
  rig.shell.stop();
  return 0;
}

TEST(SetupFlow, ThePendingModelIsDownloadedActivatedAndServedThenResetWipesIt) {
  testing::TempHome home;
  // EXPECT_EXIT runs the scenario in a child process, so the paths, log sinks and keychain it
  // installs globally do not reach other tests. The Rig is a local of the scenario and is
  // destroyed before std::_Exit, which itself runs no static destructors.
  EXPECT_EXIT(std::_Exit(download_activate_serve()), ::testing::ExitedWithCode(0), "");
}

// A models folder that cannot hold the model: the download fails, no
// placeholder stays and the status says failed.
int download_fails() {
  core::paths::init(std::string(core::bundle::kDeveloperId));
  Rig rig;
  if (!store_choice(true)) return fail("the stored choice");
  // The parent folder has to exist first, since an ofstream does not create folders. A regular
  // file then takes the name "models", so no folder can be made there.
  fs::create_directories(core::paths::app_data_dir());
  std::ofstream(core::paths::app_data_dir() / "models") << "not a folder";
  rig.start();
  auto& log = *rig.log;
  if (!eventually([&] { return rig.status_now().value("phase", "") == "failed"; }, 120s)) {
    return fail("the status says failed", &log);
  }
  if (!rig.library->downloads.snapshot().empty()) return fail("no placeholder stays");
  if (!log.contains(fmt::format("onboarding: download of {} failed: ", kKey))) return fail("the failure line", &log);
  // Unlike a served model, a failed download leaves the pending key stored.
  if (core::secrets::load().onboarding.pending_model_key != kKey) return fail("the intent stays");

  // A download task the runtime drops unstarted takes its placeholder with it.
  auto stopped = std::make_shared<util::Runtime>();
  // Shut down before the host gets it, so the download task handed over below is never started.
  stopped->shutdown();
  {
    hosts::AppOnboardingHost host(rig.shell.handle(), rig.ctx, rig.library, stopped);
    host.reserve_download("parakeet-tdt-0.6b-v3");
    // The reservation alone already counts as running, before start_download is called.
    if (!host.download_running("parakeet-tdt-0.6b-v3")) return fail("the placeholder is reserved");
    host.start_download("parakeet-tdt-0.6b-v3");
  }
  // The host shares this runtime and has ended with the block above. Dropping the scenario's own
  // reference as well comes before the check, so a task still held by the runtime has gone with
  // its placeholder.
  stopped.reset();
  if (!rig.library->downloads.snapshot().empty()) return fail("a dropped task leaves no placeholder");
  rig.shell.stop();
  return 0;
}

TEST(SetupFlow, ADownloadThatCannotLandLeavesNoPlaceholder) {
  testing::TempHome home;
  EXPECT_EXIT(std::_Exit(download_fails()), ::testing::ExitedWithCode(0), "");
}

// Setup not complete: the sidecar stays down with the setup text.
int setup_incomplete() {
  core::paths::init(std::string(core::bundle::kDeveloperId));
  Rig rig;
  // The model choice is the same as in the other scenarios; only `completed` is false, so that
  // flag alone keeps the sidecar down.
  if (!store_choice(false)) return fail("the stored choice");
  rig.start();
  rig.shell.settle();
  // The check is that something does not happen, so there is no event to wait for; the pause gives
  // a wrongly started sidecar time to show itself.
  std::this_thread::sleep_for(500ms);
  if (rig.last_status() != R"({"status":"down","message":"On-device model not set up yet. Finish setup to start."})") {
    return fail("down with the setup text", rig.log.get());
  }
  if (rig.ctx->sidecar->child_pid()) return fail("no sidecar");
  rig.shell.stop();
  return 0;
}

TEST(SetupFlow, IncompleteSetupStartsNoSidecar) {
  testing::TempHome home;
  EXPECT_EXIT(std::_Exit(setup_incomplete()), ::testing::ExitedWithCode(0), "");
}

// Outside developer builds the launch switches a saved cloud choice to the
// on-device engine before anything reads the settings.
int cloud_retired_at_launch() {
  // The production id takes the place of the developer id used by the other scenarios, and the
  // retirement depends on it.
  core::paths::init(std::string(core::bundle::kProductionId));
  Rig rig;
  if (!core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
        d.backend.selected = "cohere_api";
        // Both model values differ from what is expected afterwards: "fast" must become "balanced"
        // and "x" must become empty, so leaving them untouched cannot pass.
        d.model.tier = "fast";
        d.model.key = "x";
        return {};
      })) {
    return fail("a cloud choice");
  }
  rig.start();
  rig.shell.settle();
  const auto doc = core::secrets::load();
  if (doc.backend.selected != "mlx_local" || doc.model.tier != "balanced" || !doc.model.key.empty()) {
    return fail("the on-device engine's default", rig.log.get());
  }
  // `completed` was never set, so it must still be false: changing the engine does not count as
  // finishing setup.
  if (doc.onboarding.completed) return fail("completed unchanged");
  if (!rig.log->contains(
          "cloud retirement: saved cloud key deleted; cloud backend switched to the default on-device model")) {
    return fail("the retirement line", rig.log.get());
  }
  rig.shell.stop();
  return 0;
}

TEST(SetupFlow, TheLaunchRetiresTheCloudOptionOutsideDeveloperBuilds) {
  testing::TempHome home;
  EXPECT_EXIT(std::_Exit(cloud_retired_at_launch()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::app
