/*
 * Exercises the steps a launch goes through: preparing the process for its flavour, handing the
 * saved microphone to the audio controller, sweeping up temporary files of dead writers and
 * claiming the single instance. The preparation and audio cases run in child processes that report
 * through their exit status, because they change state for the whole process or leave threads
 * running. The sweep and the instance claim run in the test process itself, under a scoped bundle
 * id and a temporary HOME.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/startup/startup.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup_steps.h"
#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "support/child_checks.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::app {
namespace {

using testing::TempHome;
using brindor::testing::eventually;

startup::ContextBuilder builder_for(std::string_view id) {
  // The id is copied into the closure, as a string_view would dangle if the builder outlived the
  // text it points to.
  return [id = std::string(id)] { return webui::generate_context(id); };
}

// Start-up is single-shot per process, so each case runs in a death-test child.
TEST(PrepareProcess, ScrubByFlavourBeforeTheConfigurationIsRead) {
  TempHome home;
  struct Case {
    std::string_view id;
    bool keeps_server;
    bool keeps_audit_tab;
  };
  // Production drops both variables, the developer build keeps only the server, and the audit
  // build keeps both.
  for (const auto& c : {Case{core::bundle::kProductionId, false, false}, Case{core::bundle::kDeveloperId, true, false},
                        Case{core::bundle::kAuditId, true, true}}) {
    // The variables are set inside the child, so the parent and the next flavour never see them.
    // The configuration is read after prepare_process, which is what makes a scrubbed server
    // address show up as a changed server_url.
    EXPECT_EXIT(
        {
          ::setenv("MERLOW_SERVER", "ws://127.0.0.1:1/custom", 1);
          ::setenv("BRINDOR_UI_AUDIT_TAB", "dictionary", 1);
          auto prepared = startup::prepare_process(builder_for(c.id));
          auto config = core::config::ClientConfig::from_env();
          bool server_kept = config.server_url == "ws://127.0.0.1:1/custom";
          bool tab_kept = std::getenv("BRINDOR_UI_AUDIT_TAB") != nullptr;
          std::exit(prepared.context && server_kept == c.keeps_server && tab_kept == c.keeps_audit_tab ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.id;
  }
}

TEST(PrepareProcess, ProductionDefaultsUseTheFlavourPort) {
  TempHome home;
  // The address from the environment must be gone, leaving the production default with its port
  // 8765.
  EXPECT_EXIT(
      {
        ::setenv("MERLOW_SERVER", "ws://elsewhere", 1);
        startup::prepare_process(builder_for(core::bundle::kProductionId));
        std::exit(core::config::ClientConfig::from_env().server_url == "ws://127.0.0.1:8765/ws/transcribe" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PrepareProcess, AFailingContextBuilderExits101) {
  TempHome home;
  // The exception must not escape: prepare_process turns it into a status that the child exits
  // with, and the message is matched against the child's standard error.
  EXPECT_EXIT(
      {
        auto prepared = startup::prepare_process([]() -> webui::EmbeddedContext { throw std::runtime_error("bad bundle"); });
        std::exit(prepared.exit_status);
      },
      ::testing::ExitedWithCode(101), "generated application context failed during creation");
}

TEST(PrepareProcess, EmptyHomePassesAndMissingHomeExits2) {
  TempHome home;
  // An empty HOME counts as present, and the data folder must still come out as an absolute path.
  EXPECT_EXIT(
      {
        ::setenv("HOME", "", 1);
        auto prepared = startup::prepare_process(builder_for(core::bundle::kDeveloperId));
        std::exit(prepared.context && core::paths::app_data_dir().is_absolute() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The bytes ff fe are not valid UTF-8. Such a HOME is answered like a missing one, with status 2
  // and the same message.
  EXPECT_EXIT(
      {
        ::setenv("HOME", "\xff\xfe", 1);  // not Unicode
        std::exit(startup::prepare_process(builder_for(core::bundle::kDeveloperId)).exit_status);
      },
      ::testing::ExitedWithCode(2), "HOME env var is not set");
}

// Runs in a child, which prints each case that fails: the audio threads it starts outlive it.
bool saved_devices_reach_the_controller_as_stored() {
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  platform::sim::SimKeychain keychain;
  core::secrets::install_keychain(&keychain);
  struct Case {
    std::string saved;
    std::string preferred;
  };
  // The first three are blank, the third through a no-break space, and hand over an empty name.
  // The last keeps its outer spaces: trimming serves only to decide whether a name is blank, and
  // the device is passed on exactly as saved.
  const Case cases[] = {{"", ""}, {" \t ", ""}, {"\u00a0", ""}, {" USB Mic ", " USB Mic "}};
  std::vector<std::shared_ptr<platform::Platform>> platforms;  // each outlives its audio thread
  testing::ChildChecks check;
  for (const auto& c : cases) {
    // Each case overwrites the device saved by the one before, and start_audio then picks it up
    // from the settings.
    check(core::secrets::update([&](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
            doc.audio.input_device = c.saved;
            return {};
          }).has_value(),
          "saving \"" + c.saved + "\"");
    platforms.push_back(platform::Platform::make_sim());
    // The controller is asked directly, so this checks what start_audio handed over and not merely
    // what was saved.
    const auto preferred = startup::start_audio(*platforms.back()).controller->preferred_device();
    check(preferred == c.preferred, "saved \"" + c.saved + "\" hands over \"" + preferred + "\"");
  }
  return check.ok();
}

TEST(StartAudio, OnlyANonBlankSavedDeviceIsHandedOverUntrimmed) {
  TempHome home;
  EXPECT_EXIT(std::exit(saved_devices_reach_the_controller_as_stored() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Leftovers of a dead writer go from the data folder and the stores below it;
// the stored files stay.
TEST(SweepStoreTemporaries, LeftoversOfADeadWriterGoFromEveryStoreFolder) {
  TempHome home;
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  // Yields a process id whose owner has ended. The waitpid matters, since an unreaped child still
  // occupies its id, and _exit keeps the child from running the exit handlers and flushing the
  // buffers it inherited from the test.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const auto root = core::paths::app_data_dir();
  const std::filesystem::path stores[] = {root, root / "pending", root / "pending" / "recordings", root / "in-flight"};
  for (const auto& dir : stores) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "kept.json") << "{}";
    // The name of a temporary file carries the id of the process that wrote it, here the one that
    // has just ended.
    std::ofstream(dir / fmt::format(".kept.json.tmp-{}-00000000deadbeef", dead)) << "{";
  }
  startup::sweep_store_temporaries();
  for (const auto& dir : stores) EXPECT_TRUE(std::filesystem::exists(dir / "kept.json")) << dir;
  // The loop above shows that the real files survived; this walk shows that no other file is left
  // in any folder below the root.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().filename(), "kept.json") << entry.path();
    }
  }
}

}  // namespace
}  // namespace brindor::app

namespace brindor::app {
namespace {

// A second launch on the same data folder hands over to the running copy
// whether it shares that copy's runtime folder or has one of its own.
void second_launches_hand_over() {
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  struct Case {
    std::string name;
    bool own_runtime_folder;
  };
  for (const Case& c : {Case{"same runtime folder", false}, Case{"own runtime folder", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    testing::TempDir first_run, second_run;
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    // Kept as an optional so that an unset variable can be unset again at the end instead of
    // becoming empty.
    const std::optional<std::string> saved = old_runtime ? std::optional<std::string>(old_runtime) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", first_run.path().c_str(), 1);
    // A claim without an exit status means that this launch goes on running, and its lock lives as
    // long as the claim object does.
    auto first = startup::claim_single_instance("Brindor");
    ASSERT_FALSE(first.exit_status.has_value());
    ASSERT_TRUE(first.lock.has_value());
    // The counter is atomic because the callback can run on another thread than the one polling
    // it.
    std::atomic<int> reopened{0};
    // The socket sits in the first copy's runtime folder under the bundle id. It has to listen
    // before the second launch, which otherwise would have nobody to hand over to.
    auto listener = platform::posix::ReopenListener::start(first_run.path() / (core::paths::bundle_id() + ".sock"),
                                                           [&] { ++reopened; });
    ASSERT_TRUE(listener.has_value()) << listener.error().message;

    // Only the runtime folder changes; the data folder stays shared. The second launch must
    // therefore still find the first copy, although its own runtime folder holds no socket.
    if (c.own_runtime_folder) ::setenv("XDG_RUNTIME_DIR", second_run.path().c_str(), 1);
    auto second = startup::claim_single_instance("Brindor");
    // Status 0 means that the launch handed over and should end as a success. It must hold neither
    // lock, or it would stand in the way of the running copy.
    EXPECT_EQ(second.exit_status, std::optional<int>(0));
    EXPECT_FALSE(second.lock.has_value());
    EXPECT_FALSE(second.data_lock.has_value());
    EXPECT_TRUE(eventually([&] { return reopened.load() != 0; }, std::chrono::seconds(30)));
    // The wait ends at the first notice, and one launch must have caused exactly one.
    EXPECT_EQ(reopened.load(), 1);

    // Once the first copy is gone, a launch runs on its own again.
    (*listener)->stop();
    // Assigning an empty claim destroys the old one and so releases its locks; while they are
    // held, a new launch cannot become the running copy.
    first = startup::InstanceClaim{};
    auto third = startup::claim_single_instance("Brindor");
    EXPECT_FALSE(third.exit_status.has_value());
    EXPECT_TRUE(third.lock.has_value());
    if (saved) {
      ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
}

TEST(SingleInstance, ASecondLaunchOnOneDataFolderHandsOverWhateverItsRuntimeFolder) { second_launches_hand_over(); }

}  // namespace
}  // namespace brindor::app
