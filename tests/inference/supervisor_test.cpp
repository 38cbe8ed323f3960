/*
 * Drives the sidecar's supervisor against real child processes and checks the status events, host
 * calls, log lines and process ids that come out. The first tests take the restart deferral alone
 * and race requests against download ends, counting restarts instead of making them. The rest
 * share a fixture with a simulated platform, a running shell, a recording host and an idle
 * recorder; a test calls supervise() to get a supervisor and then starts, restarts, kills or quits
 * the child. Status changes arrive on other threads, so tests wait with eventually() before they
 * read lists that must match exactly. Where a restart must not happen, or not twice, a pause of
 * 300 to 500 ms gives an unwanted one time to show.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <thread>

#include "app/commands/dispatcher.h"
#include "app/app_context.h"
#include "app/commands/inference_commands.h"
#include "app/commands/models_commands.h"
#include "app/commands/table.h"
#include "core/events.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "inference/sidecar_token.h"
#include "voice-server/testkit/clients.h"
#include "inference/sidecar_env.h"
#include "inference/supervisor.h"
#include "models/backend_selection.h"
#include "recordings/engine_local/session.h"
#include "platform/platform.h"
#include "platform/sim/sim_system_facts.h"
#include "shell_fixture.h"
#include "support/scripted_http_server.h"
#include "sidecar_fixture.h"

namespace brindor::inference {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// --- the deferral alone ------------------------------------------------------

// What restart_inference_now and the end of a download do, with the restart
// itself counted instead of made.
struct DeferralRig {
  RestartDeferral deferral;
  // Makes the question to the deferral and the counted restart one step, so that two requests
  // cannot interleave between them.
  std::mutex sidecar_op;
  std::atomic<int> restarts{0};

  void request() {
    std::lock_guard op(sidecar_op);
    // True means restart now. False means a download is running and the deferral has noted that a
    // restart is owed.
    if (deferral.restart_now_or_defer()) ++restarts;
  }
  void end_download() {
    // True only when the last download ended with a restart owed. download_ended() is called
    // outside sidecar_op, so a request can slip in just before or after it, which is the race
    // tested below. The owed restart goes through request() again and so asks the deferral a
    // second time.
    if (deferral.download_ended()) request();  // the task the ending download starts
  }
};

// Both orders must give one restart. If the request comes first, it is deferred and the download's
// end makes it; if the end comes first, nothing is owed and the request restarts by itself. A
// count of 0 would be a lost restart, 2 a doubled one.
TEST(RestartDeferral, ARequestRacingTheLastDownloadEndRestartsExactlyOnce) {
  // Which thread wins is up to the scheduler, so many rounds are run, each on a fresh rig whose
  // counters start at zero.
  for (int round = 0; round < 3000; ++round) {
    DeferralRig rig;
    rig.deferral.download_started();
    std::latch go(2);
    std::thread requester([&] {
      go.arrive_and_wait();
      rig.request();
    });
    std::thread ender([&] {
      go.arrive_and_wait();
      rig.end_download();
    });
    requester.join();
    ender.join();
    ASSERT_EQ(rig.restarts.load(), 1) << "round " << round;
    ASSERT_FALSE(rig.deferral.restart_pending()) << "round " << round;
  }
}

TEST(RestartDeferral, RequestsDuringDownloadsCollapseIntoOneRestartAtTheLastEnd) {
  DeferralRig rig;
  constexpr int kDownloads = 4;
  constexpr int kRequesters = 24;
  for (int i = 0; i < kDownloads; ++i) rig.deferral.download_started();
  // One arrival for each thread started below: 24 requesters and 3 enders, 27 in all. A larger
  // count than threads would leave them waiting for good.
  std::latch go(kRequesters + kDownloads - 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequesters; ++i) threads.emplace_back([&] {
      go.arrive_and_wait();
      rig.request();
    });
  // Only three of the four downloads end here. The fourth keeps the count above zero, so however
  // the threads interleave, no request may restart yet.
  for (int i = 0; i < kDownloads - 1; ++i) threads.emplace_back([&] {
      go.arrive_and_wait();
      rig.end_download();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(rig.restarts.load(), 0) << "a restart while a download still ran";
  EXPECT_TRUE(rig.deferral.restart_pending());
  EXPECT_EQ(rig.deferral.active_downloads(), 1u);

  // The last end finds one owed restart, whatever the number of requests that were noted: 24
  // requests, 1 restart.
  rig.end_download();
  EXPECT_EQ(rig.restarts.load(), 1);
  // With no download active, a further end answers false, so it neither owes a restart nor
  // disturbs the count that the next request relies on.
  EXPECT_FALSE(rig.deferral.download_ended()) << "an end without a start";
  rig.request();
  EXPECT_EQ(rig.restarts.load(), 2) << "a later request restarts on its own";
}

// --- the supervisor with a real child ------------------------------------------

class RecordingHost final : public SupervisorHost {
 public:
  // Joins status and message into one string, "starting:null" for a status without a message, so
  // that a whole sequence can be matched at once.
  void inference_status_shown(std::string_view status, const std::optional<std::string>& message) override {
    std::lock_guard lock(mu_);
    shown_.push_back(std::string(status) + ":" + message.value_or("null"));
  }
  // The tests below see occasion 0 after a launch start, 1 after a requested restart and 2 after
  // an automatic recovery. A start that fails records none.
  void spawn_onboarding_reconcile(uint8_t occasion) override {
    std::lock_guard lock(mu_);
    reconciles_.push_back(occasion);
  }
  void remove_snippet_near_misses() override { ++removals; }

  std::vector<std::string> shown() const {
    // Returns a copy made under the lock, so the caller can go through it while the supervisor's
    // threads add more.
    std::lock_guard lock(mu_);
    return shown_;
  }
  std::vector<int> reconciles() const {
    std::lock_guard lock(mu_);
    return reconciles_;
  }
  std::atomic<int> removals{0};

 private:
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
  // Held as int because the test framework prints a uint8_t as a character, which would make a
  // failed match hard to read.
  std::vector<int> reconciles_;
};

// Supplies the shell, platform, host and recorder a supervisor needs, and collects the text of
// each status event. The base class supplies the port, the log capture, the runtime and the
// handles to shut down.
class SupervisorTest : public test::SidecarTest {
 protected:
  void SetUp() override {
    platform = std::shared_ptr<platform::Platform>(platform::Platform::make_sim());
    shell::Builder builder;
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_inference_commands(*table, app::commands::Services{platform});
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
    // Attached before any test makes a supervisor, so the first "starting" event is already
    // caught. The callback can run on another thread than the test's, hence the lock.
    shell.handle().listen(std::string(kInferenceStatusEvent), [this](const shell::Event& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e.payload.text());
    });
  }
  void TearDown() override {
    // A test may have stopped the shell and reset the app itself; then there is nothing left to
    // stop. TearDown runs while the fixture's members still exist, which the listener needs
    // because it holds `this`.
    if (shell.app) shell.stop();
  }

  // A supervisor over a sidecar of `bin`, managed where the commands find it.
  std::shared_ptr<Supervisor> supervise(const std::filesystem::path& bin, EnvList child_env = {}, bool managed = true) {
    // Replaces the fixture's `sidecar`, so after a second call the tests look at the newest
    // handle. sidecar_options must be set before this call to have an effect.
    sidecar = make(bin, sidecar_options);
    auto supervisor = std::make_shared<Supervisor>(
        shell.handle(), sidecar, runtime, host,
        [this, child_env] {
          // The supervisor gets a function, not a finished list, so each start can pick up
          // settings saved since the last one. The counter shows how often it was asked.
          ++env_builds;
          EnvList env = build_inference_env(*platform->system_facts);
          // Adds the stub's steering variables behind the application's own environment.
          env.insert(env.end(), child_env.begin(), child_env.end());
          return env;
        },
        recorder);
    // An unmanaged supervisor is out of the commands' reach and lives only as long as the test
    // holds it, which suits tests that make several in a loop.
    if (managed) shell.handle().manage(supervisor);
    return supervisor;
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  size_t count_event(std::string_view payload) const {
    auto all = events();
    // Compares the whole payload text, so a "down" event with another message is not counted.
    return static_cast<size_t>(std::count(all.begin(), all.end(), payload));
  }
  shell::InvokeReply invoke(std::string command, util::Json args = util::Json::object()) {
    // Blocks until the command has answered, so what the command does before its reply can be
    // checked right after.
    return shell.handle().invoke("settings", std::move(command), std::move(args)).get();
  }

  static constexpr std::string_view kStarting = R"({"status":"starting","message":null})";
  // The status is "starting" here as well; only the message tells a restart from a launch.
  // Counting this text therefore counts restarts alone.
  static constexpr std::string_view kRestarting = R"({"status":"starting","message":"restarting"})";
  static constexpr std::string_view kRunning = R"({"status":"running","message":null})";

  std::shared_ptr<platform::Platform> platform;
  shell::test::RunningShell shell;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  // Idle unless a test starts a take on it.
  std::shared_ptr<core::state::AppState> recorder = std::make_shared<core::state::AppState>();
  std::shared_ptr<InferenceProcess> sidecar;
  InferenceProcess::Options sidecar_options;  // of the next supervise()
  std::atomic<int> env_builds{0};

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

std::string error_text(const shell::InvokeReply& reply) {
  // The "(ok) " prefix keeps a successful reply from passing for an error with the same text. An
  // error that is a JSON string comes back without its quotes, any other as JSON text.
  if (reply) return "(ok) " + reply->text();
  return reply.error().value().is_string() ? reply.error().value().get<std::string>() : reply.error().text();
}

TEST_F(SupervisorTest, TheLaunchStartReportsStartingThenRunning) {
  auto supervisor = supervise(test::stub_path());
  supervisor->start_inference_async();
  // The onboarding reconcile is the launch's last step: the event comes before
  // the host has shown the state.
  ASSERT_TRUE(test::eventually([&] { return !host->reconciles().empty(); })) << log.dump();
  // An exact match: an extra, missing or swapped event fails the test.
  EXPECT_THAT(events(), ElementsAre(kStarting, kRunning));
  EXPECT_THAT(host->shown(), ElementsAre("starting:null", "running:null"));
  EXPECT_THAT(host->reconciles(), ElementsAre(0));
  EXPECT_EQ(log.count("inference: ready, dictation enabled"), 1u);
  EXPECT_EQ(env_builds.load(), 1);
}

// A sidecar that answers only after its readiness wait gave up is watched on
// until it serves: the status turns to running and what a timely answer would
// have started runs then.
TEST_F(SupervisorTest, ASidecarLateForItsReadinessWaitIsWatchedUntilItServes) {
  // The stub begins to listen after 3 s, scaled, against a limit of 1 s, so the wait gives up
  // while the child is alive and well.
  sidecar_options.ready_limit = 1s;
  // Late even for the wait a test run stretches by its time scale.
  const auto late = std::to_string(brindor::testing::scaled(3s).count());
  auto supervisor = supervise(test::stub_path(), {{"STUB_LISTEN_DELAY_MS", late}});
  // Short pauses between the watch's looks, so that the late answer is noticed soon after the stub
  // starts to listen.
  supervisor->set_late_watch_pacing({20ms, 200ms});
  supervisor->start_inference_async();
  const std::string down =
      R"({"status":"down","message":"server did not become ready within 1s. Check 'View Logs' from the tray menu."})";
  // A meeting's final transcript waits on what the launch wires it to.
  recordings::engine_local::Session meeting;
  // Holds a shared pointer of its own, so the readiness question does not depend on the fixture's
  // `sidecar` staying the same.
  meeting.sidecar_ready = [s = sidecar] { return s->is_ready(); };
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; })) << log.dump();
  // "down" must come between the two others: the wait's failure is reported first and then
  // withdrawn by the late answer, with no second "starting".
  EXPECT_THAT(events(), ElementsAre(kStarting, down, kRunning));
  EXPECT_TRUE(sidecar->is_ready());
  EXPECT_TRUE(meeting.serves());
  EXPECT_EQ(log.count("inference: ready after the readiness wait gave up; dictation enabled"), 1u) << log.dump();
  EXPECT_EQ(log.count("inference: ready after ~"), 1u) << log.dump();
  // The reconcile follows the running event, so it needs a wait of its own.
  ASSERT_TRUE(test::eventually([&] { return !host->reconciles().empty(); }));
  EXPECT_THAT(host->reconciles(), ElementsAre(0));
}

// A late child that ends while it is watched is recovered as the exit monitor
// would recover it, and the watch stops.
TEST_F(SupervisorTest, ALateSidecarThatEndsWhileWatchedIsRecovered) {
  sidecar_options.ready_limit = 1s;
  // The child exits 2.5 s after its start, scaled, well after the 1 s limit, so it is the late
  // watch and not the readiness wait that sees it end. STUB_EXIT_CODE is not set, which gives the
  // Exited(0) in the log.
  const auto late = std::to_string(brindor::testing::scaled(2500ms).count());
  auto supervisor = supervise(test::stub_path(), {{"STUB_NO_LISTEN", "1"}, {"STUB_EXIT_AFTER_MS", late}});
  supervisor->set_late_watch_pacing({20ms, 50ms});
  supervisor->start_inference_async();
  // The replacement gets the same environment and does not listen either. Its own 1 s wait runs
  // out before it exits, so the recovery ends as "never became ready".
  ASSERT_TRUE(test::eventually([&] { return log.contains("auto-respawn after Exited(0) never became ready"); }))
      << log.dump();
  // One spawn for the launch and one for the recovery.
  EXPECT_EQ(log.count("inference: spawned pid="), 2u) << log.dump();
}

TEST_F(SupervisorTest, AManagedSupervisorIsFreedWithTheShell) {
  // The returned shared pointer is dropped at the end of this statement, so from here on only the
  // shell's hold keeps the supervisor alive.
  std::weak_ptr<Supervisor> weak = supervise(test::stub_path());
  ASSERT_FALSE(weak.expired());  // the shell holds it
  shell.stop();
  // Stopping is not enough: the app object that holds the supervisor has to go too.
  shell.app.reset();
  EXPECT_TRUE(weak.expired()) << "the supervisor and the shell hold each other";
}

TEST_F(SupervisorTest, ALaunchStartThatCannotSpawnReportsDown) {
  // The path names no existing file, so exec fails and the start ends before there is a child to
  // wait for.
  auto supervisor = supervise(std::string(kMissingBinPlaceholder));
  supervisor->start_inference_async();
  const std::string down =
      R"({"status":"down","message":"spawn failed: exec /__merlow-inference-bin-missing__: No such file or directory"})";
  ASSERT_TRUE(test::eventually([&] { return count_event(down) == 1; })) << log.dump();
  EXPECT_THAT(events(), ElementsAre(kStarting, down));
  // The reconcile belongs to a sidecar that serves; a failed start must not set it off.
  EXPECT_TRUE(host->reconciles().empty());
}

TEST_F(SupervisorTest, TheRestartCommandRestarts) {
  supervise(test::stub_path());
  // The command replies after the restart has finished, so the events can be matched below without
  // a wait.
  EXPECT_EQ(error_text(invoke("restart_inference")), "(ok) null") << log.dump();
  EXPECT_THAT(events(), ElementsAre(kRestarting, kRunning));
  EXPECT_THAT(host->reconciles(), ElementsAre(1));
}

TEST_F(SupervisorTest, TwoRestartsAtOnceRunOneAfterTheOther) {
  auto supervisor = supervise(test::stub_path());
  std::latch go(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) callers.emplace_back([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(supervisor->restart_inference_now().has_value());
    });
  for (auto& t : callers) t.join();
  // The order shows that the restarts do not overlap: the second "restarting" comes only after the
  // first has reached "running". With no download active the two are not joined either, so two
  // children are spawned.
  EXPECT_THAT(events(), ElementsAre(kRestarting, kRunning, kRestarting, kRunning)) << log.dump();
  EXPECT_EQ(log.count("inference: spawned pid="), 2u);
}

// Runs one restart for each ending: success, a program that cannot be started, and one that starts
// but does not listen. An empty `reply` stands for success.
TEST_F(SupervisorTest, ARestartAnswersWhatItFound) {
  struct Case {
    std::string name;
    std::filesystem::path bin;
    EnvList env;
    std::string reply;
    std::string last_event;
  };
  const std::vector<Case> cases = {
      {"restarted", test::stub_path(), {}, "", std::string(kRunning)},
      {"cannot_spawn", std::string(kMissingBinPlaceholder), {},
       "spawn: spawn failed: exec /__merlow-inference-bin-missing__: No such file or directory",
       R"({"status":"down","message":"spawn failed: exec /__merlow-inference-bin-missing__: No such file or directory"})"},
      {"never_ready", test::stub_path(), {{"STUB_NO_LISTEN", "1"}}, "not ready: server did not become ready within 10s",
       R"({"status":"down","message":"server did not become ready within 10s. Check 'View Logs' for details."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The event list grows across the cases, so each case looks only at what was added after this
    // point.
    const size_t before = events().size();
    auto supervisor = supervise(c.bin, c.env, /*managed=*/false);
    auto restarted = supervisor->restart_inference_now();
    EXPECT_EQ(restarted ? std::string() : restarted.error(), c.reply) << log.dump();
    auto all = events();
    // Two events whatever the ending: the restart is announced, then its result. A failure must
    // not leave the status at "starting".
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before], kRestarting);
    EXPECT_EQ(all[before + 1], c.last_event);
    // The restarting mark has to be cleared on the failure paths too.
    EXPECT_FALSE(sidecar->is_restarting());
    // The cases use the same port, so this child must be gone before the next case starts its own.
    sidecar->shutdown();
  }
  // Only the first of the three cases ended with a serving sidecar. The log line below is written
  // for all three, since it marks the request and not its result.
  EXPECT_THAT(host->reconciles(), ElementsAre(1));
  EXPECT_EQ(log.count("inference: user-requested restart"), 3u);
}

TEST_F(SupervisorTest, ARestartAskedForDuringDownloadsHappensOnceWhenTheLastEnds) {
  auto supervisor = supervise(test::stub_path());
  supervisor->start_inference_async();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; }));
  const auto first = sidecar->child_pid();

  constexpr int kDownloads = 3;
  constexpr int kRequesters = 16;
  for (int i = 0; i < kDownloads; ++i) supervisor->model_download_started();
  std::atomic<int> answered_ok{0};
  {
    std::latch go(kRequesters);
    std::vector<std::thread> requesters;
    for (int i = 0; i < kRequesters; ++i) requesters.emplace_back([&] {
        go.arrive_and_wait();
        if (supervisor->restart_inference_now()) ++answered_ok;
      });
    for (auto& t : requesters) t.join();
  }
  // A deferred request counts as a success: the caller gets its answer while the restart is still
  // owed.
  EXPECT_EQ(answered_ok.load(), kRequesters);
  EXPECT_EQ(count_event(kRestarting), 0u);
  EXPECT_EQ(log.count("inference: restart deferred until model download finishes"), size_t{kRequesters});

  {
    // All three ends race, and just one of them may find itself the last and run the owed restart.
    std::latch go(kDownloads);
    std::vector<std::thread> enders;
    for (int i = 0; i < kDownloads; ++i) enders.emplace_back([&] {
        go.arrive_and_wait();
        supervisor->model_download_ended();
      });
    for (auto& t : enders) t.join();
  }
  // The launch gave the first "running", so the second one marks the end of the deferred restart.
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 2; })) << log.dump();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_event(kRestarting), 1u);
  EXPECT_EQ(count_event(kRunning), 2u);
  EXPECT_EQ(log.count("inference: running restart deferred by model download"), 1u);
  // The 16 deferred requests do not log this line; it comes once, from the restart that was really
  // made.
  EXPECT_EQ(log.count("inference: user-requested restart"), 1u);
  EXPECT_NE(sidecar->child_pid(), first);
  EXPECT_FALSE(supervisor->deferral().restart_pending());
}

// Same three endings as for a plain restart, but through the settings save, which has its own
// messages and a follow-up that must run on failure as well.
TEST_F(SupervisorTest, TheSettingsSaveRestartAnswersWhatItFoundAndAlwaysRunsItsFollowUp) {
  struct Case {
    std::string name;
    std::filesystem::path bin;
    EnvList env;
    std::string reply;
    std::string last_event;
    std::string line;
  };
  const std::string no_bin = "spawn failed: exec /__merlow-inference-bin-missing__: No such file or directory";
  const std::vector<Case> cases = {
      {"restarted", test::stub_path(), {}, "", std::string(kRunning), "inference: ready after settings save"},
      {"cannot_spawn", std::string(kMissingBinPlaceholder), {}, "restart inference: " + no_bin,
       R"({"status":"down","message":")" + no_bin + R"("})", "inference spawn after save: " + no_bin},
      {"never_ready", test::stub_path(), {{"STUB_NO_LISTEN", "1"}},
       "inference did not become ready: server did not become ready within 10s",
       R"({"status":"down","message":"server did not become ready within 10s. Check 'View Logs' from the tray menu."})",
       "inference: not ready after save: server did not become ready within 10s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = events().size();
    auto supervisor = supervise(c.bin, c.env, /*managed=*/false);
    std::vector<std::string> follow_ups;
    // The follow-up notes the result it is handed, to be compared with the one returned to the
    // caller.
    auto restarted = supervisor->restart_for_settings_save([&](const Supervisor::RestartResult& r) {
      follow_ups.push_back(r ? std::string("ok") : r.error());
    });
    EXPECT_EQ(restarted ? std::string() : restarted.error(), c.reply) << log.dump();
    auto all = events();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before], R"({"status":"starting","message":"applying settings"})");
    EXPECT_EQ(all[before + 1], c.last_event);
    // Comparing the whole list shows two things: the follow-up ran exactly once, and it got the
    // same result as the caller.
    EXPECT_EQ(follow_ups, std::vector<std::string>{c.reply.empty() ? "ok" : c.reply});
    EXPECT_EQ(log.count(c.line), 1u);
    EXPECT_FALSE(sidecar->is_restarting());
    sidecar->shutdown();
  }
  // The environment is built even for the case whose program cannot be started.
  EXPECT_EQ(env_builds.load(), 3) << "each restart builds the environment afresh";
}

TEST_F(SupervisorTest, ASettingsSaveDuringADownloadRestartsOnceWhenItEnds) {
  auto supervisor = supervise(test::stub_path());
  supervisor->start_inference_async();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; })) << log.dump();
  const auto first = sidecar->child_pid();

  supervisor->model_download_started();
  // Atomic because the deferred follow-up runs later and on another thread than the test's.
  std::atomic<int> follow_ups{0};
  // Success here means that the restart was accepted, not that it was made.
  EXPECT_TRUE(supervisor->restart_for_settings_save([&](const Supervisor::RestartResult&) { ++follow_ups; }));
  EXPECT_EQ(follow_ups.load(), 0) << "the follow-up ran before its restart";
  EXPECT_EQ(sidecar->child_pid(), first);
  // Still just "starting" and "running" from the launch: nothing is announced while the restart is
  // only owed.
  EXPECT_EQ(events().size(), 2u);

  supervisor->model_download_ended();
  ASSERT_TRUE(test::eventually([&] { return follow_ups.load() == 1; })) << log.dump();
  // "running" has already been sent when the follow-up runs, so no further wait is needed here.
  EXPECT_EQ(count_event(kRunning), 2u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_event(kRestarting), 1u) << "one restart, made by the download's end";
  EXPECT_EQ(follow_ups.load(), 1);
  EXPECT_NE(sidecar->child_pid(), first);
}

TEST_F(SupervisorTest, ABackendSelectionDuringADownloadAnswersAtOnceAndRestartsOnceWhenItEnds) {
  auto supervisor = supervise(test::stub_path());
  supervisor->start_inference_async();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; })) << log.dump();
  const auto first = sidecar->child_pid();
  auto ctx = std::make_shared<app::AppContext>();
  ctx->sidecar = sidecar;
  ctx->supervisor = supervisor;
  // This local hides the fixture's `host`: below, `host` is the application's models host, working
  // on the same supervisor through ctx.
  app::commands::AppModelsHost host(shell.handle(), ctx, std::make_shared<models::downloads::Library>());

  host.download_started();
  // The selection asks for its restart through host.restart(). With a download active that request
  // is deferred, so the call returns while the old child still runs.
  auto answer = models::backend_selection::select_backend(host, host.restart(), {"mlx_local", "fast", "tiny.en"},
                                                          core::config::Flavour::Production);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(sidecar->child_pid(), first) << "no restart while the download runs";
  EXPECT_EQ(count_event(kRestarting), 0u);

  // True tells that this was the last download and that a restart is owed.
  ASSERT_TRUE(host.download_ended()) << "the selection's restart is owed to the download's end";
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 2; })) << log.dump();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_event(kRestarting), 1u);
  EXPECT_NE(sidecar->child_pid(), first);
  // The new child's environment holds the chosen tier and model key, so the selection was not lost
  // while it waited.
  EXPECT_EQ(sidecar->env_value("MERLOW_MLX_TIER"), "fast");
  EXPECT_EQ(sidecar->env_value("MERLOW_MODEL_KEY"), "tiny.en");
}

// The application's download host with the download stream taken from a
// scripted peer instead of the sidecar the supervisor runs.
class PeerDownloadHost : public app::commands::AppModelsHost {
 public:
  PeerDownloadHost(shell::AppHandle app, std::shared_ptr<app::AppContext> ctx,
                   std::shared_ptr<models::downloads::Library> library, std::string peer)
      : AppModelsHost(std::move(app), std::move(ctx), std::move(library)), peer_(std::move(peer)) {}
  // Sends the download to the scripted server, so its length is set by the test while restarts
  // still act on the real stub.
  std::string sidecar_address() override { return peer_; }

 private:
  std::string peer_;
};

// A download stream of two events, progress at once and "done" after `length`, so the download
// stays active for about that long. Inside this namespace `testing::` finds brindor::testing; the
// test framework's own needs the leading `::`.
testing::HttpRoute download_lasting(std::chrono::milliseconds length) {
  testing::HttpRoute r;
  r.content_type = "text/event-stream";
  r.pieces = {{0ms, "data: {\"phase\":\"downloading\",\"pct\":1}\n\n"}, {length, "data: {\"phase\":\"done\"}\n\n"}};
  return r;
}

// Each round overlaps a 100 ms download with a 3 s one and asks for 12 restarts in between. The
// end of the short one must not restart, the end of the long one must do it once: 36 requests, 3
// restarts.
TEST_F(SupervisorTest, OverlappingDownloadsRunARestartAskedBetweenThemOnceWhenTheLaterEnds) {
  auto supervisor = supervise(test::stub_path());
  supervisor->start_inference_async();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; }));
  auto ctx = std::make_shared<app::AppContext>();
  ctx->sidecar = sidecar;
  ctx->supervisor = supervisor;
  auto library = std::make_shared<models::downloads::Library>();

  constexpr int kRounds = 3;
  constexpr int kRequesters = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testing::ScriptedHttpServer short_one({{"/models/download", download_lasting(100ms)}});
    testing::ScriptedHttpServer long_one({{"/models/download", download_lasting(3s)}});
    PeerDownloadHost first(shell.handle(), ctx, library, short_one.address());
    PeerDownloadHost later(shell.handle(), ctx, library, long_one.address());
    // Counts taken per round, since events from the launch and earlier rounds stay in the list.
    const size_t restarts_before = count_event(kRestarting);
    const size_t running_before = count_event(kRunning);

    // "later" is the one that ends later; it starts first.
    std::thread later_download([&] { EXPECT_TRUE(models::downloads::run_model_download(later, "b", false)); });
    std::thread first_download([&] {
      // Waits until the long download is registered, so the short one is sure to run inside it and
      // its end cannot be the last.
      ASSERT_TRUE(test::eventually([&] { return supervisor->deferral().active_downloads() == 1; }));
      EXPECT_TRUE(models::downloads::run_model_download(first, "a", false));
    });
    // Once "a" is in the library, both downloads have begun. Even if "a" ends while the requests
    // are being made, the long one still defers them.
    ASSERT_TRUE(test::eventually([&] { return library->downloads.find("a").has_value(); }));
    {
      std::latch go(kRequesters);
      std::vector<std::thread> requesters;
      for (int i = 0; i < kRequesters; ++i) requesters.emplace_back([&] {
          go.arrive_and_wait();
          EXPECT_TRUE(supervisor->restart_inference_now());
        });
      for (auto& t : requesters) t.join();
    }
    first_download.join();
    // The short download is over but the long one still counts, so the restart stays owed.
    EXPECT_EQ(supervisor->deferral().active_downloads(), 1u);
    EXPECT_TRUE(supervisor->deferral().restart_pending());
    EXPECT_EQ(count_event(kRestarting), restarts_before) << "restarted when the first download ended";

    later_download.join();
    ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == running_before + 1; })) << log.dump();
    EXPECT_EQ(count_event(kRestarting), restarts_before + 1);
    // The round must leave nothing behind, neither a count, an owed restart nor a library entry,
    // or the next round would start from a wrong state.
    EXPECT_EQ(supervisor->deferral().active_downloads(), 0u);
    EXPECT_FALSE(supervisor->deferral().restart_pending());
    EXPECT_TRUE(library->downloads.snapshot().empty());
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_event(kRestarting), size_t{kRounds});
  EXPECT_EQ(log.count("inference: running restart deferred by model download"), size_t{kRounds});
}

TEST_F(SupervisorTest, KeepWarmSavesAndRestartsOnlyWhenItChanges) {
  supervise(test::stub_path());
  // On is already the stored value, so this call changes nothing: no settings file is written and
  // no restart follows.
  EXPECT_EQ(error_text(invoke("set_keep_warm_plugged", {{"enabled", true}})), "(ok) null");
  EXPECT_FALSE(std::filesystem::exists(core::secrets::settings_path())) << "the stored value was saved again";

  EXPECT_EQ(error_text(invoke("set_keep_warm_plugged", {{"enabled", false}})), "(ok) null");
  auto saved = core::secrets::load();
  EXPECT_FALSE(saved.inference.keep_warm_plugged);
  // Kept apart from the value itself: it records that the user has made a choice.
  EXPECT_TRUE(saved.inference.keep_warm_chosen);
  EXPECT_EQ(log.count("keepwarm: set to false; restarting inference"), 1u);
  // The reply does not wait for the restart, so its end has to be waited for.
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; })) << log.dump();
  EXPECT_EQ(count_event(kRestarting), 1u);
  // Off is expressed by leaving the variable out, not by giving it a value.
  EXPECT_EQ(sidecar->env_value("MERLOW_KEEPWARM"), std::nullopt) << "the restart used the saved settings";

  EXPECT_EQ(error_text(invoke("set_keep_warm_plugged", {})),
            "invalid args `enabled` for command `set_keep_warm_plugged`: command set_keep_warm_plugged missing required key "
            "enabled")
      << "a missing argument";
}

TEST_F(SupervisorTest, HistoryOffRestartsThenRemovesTheNearMissFile) {
  auto supervisor = supervise(test::stub_path());
  supervisor->history_off_restart_sidecar();
  // The removal is the last step, after the restart has reported "running", so both counts below
  // can be read at once.
  ASSERT_TRUE(test::eventually([&] { return host->removals.load() == 1; }));
  EXPECT_EQ(count_event(kRunning), 1u);
  EXPECT_EQ(count_event(kRestarting), 1u);
}

// The near-miss file goes after the restart that hands the sidecar History
// off, not while the old one, still fed with History on, runs.
TEST_F(SupervisorTest, HistoryOffDuringADownloadRemovesTheNearMissFileAfterTheDeferredRestart) {
  auto supervisor = supervise(test::stub_path());
  supervisor->model_download_started();
  std::atomic<int> reload_answers{0};
  supervisor->history_off_restart_sidecar();
  // Two requests wait on the same download but answer differently: this one is told success as
  // soon as its restart is deferred, while the removal above must hold back until the restart has
  // been made.
  supervisor->restart_when_idle([&](const Supervisor::RestartResult& r) {
    if (r) ++reload_answers;
  });
  ASSERT_TRUE(test::eventually([&] { return reload_answers.load() == 1; })) << "an idle request still answers at once";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host->removals.load(), 0) << "removed before the restart";
  EXPECT_EQ(count_event(kRestarting), 0u);

  supervisor->model_download_ended();
  ASSERT_TRUE(test::eventually([&] { return host->removals.load() == 1; })) << log.dump();
  EXPECT_EQ(count_event(kRestarting), 1u);
  EXPECT_EQ(count_event(kRunning), 1u);
}

// Ends the take on the recorder and tells the listeners, as the pipeline does.
void end_take(shell::AppHandle app, core::state::AppState& recorder) {
  // The recorder changes before the event goes out, so a listener woken by it already finds the
  // take finished.
  recorder.finish_session(core::state::SessionOutcome::delivered());
  core::events::emit_state(app, recorder);
}

TEST_F(SupervisorTest, RestartsAskedForDuringATakeWaitForItAndJoinIntoOne) {
  auto supervisor = supervise(test::stub_path());
  supervisor->start_inference_async();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; })) << log.dump();

  // From here the recorder holds a take, which is what makes the requests below wait.
  ASSERT_TRUE(recorder->try_start());
  supervisor->history_off_restart_sidecar();
  supervisor->history_off_restart_sidecar();
  std::atomic<int> reload_answers{0};
  supervisor->restart_when_idle([&](const Supervisor::RestartResult& r) {
    if (r) ++reload_answers;
  });
  ASSERT_TRUE(recorder->try_finish_listening_matching(std::nullopt));  // now transcribing
  // The listeners are told of a state that is still busy. Restarts must not be let go by just any
  // state event, only by one that finds the take over.
  core::events::emit_state(shell.handle(), *recorder);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_event(kRestarting), 0u) << "a restart while the take was in flight";
  EXPECT_EQ(host->removals.load(), 0);

  end_take(shell.handle(), *recorder);
  // Each history request removes the file after the restart, so there are two removals, though the
  // requests share a single restart.
  ASSERT_TRUE(test::eventually([&] { return host->removals.load() == 2 && reload_answers.load() == 1; }))
      << log.dump();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_event(kRestarting), 1u) << "the three requests share one restart";
  EXPECT_EQ(log.count("inference: user-requested restart"), 1u);

  // An empty callback is allowed. The recorder is idle again, so this request runs by itself and
  // is not held for a take.
  supervisor->restart_when_idle({});  // idle: at once
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 3; })) << log.dump();
}

// The real stand-in sidecar with a dictation session open on it: the restart
// after History was turned off waits until the take's transcript has arrived.
TEST_F(SupervisorTest, ATakeInTranscriptionEndsBeforeTheHistoryOffRestart) {
  auto supervisor = supervise(test::voice_server_path());
  supervisor->start_inference_async();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; }, 60s)) << log.dump();
  const auto first = sidecar->child_pid();
  EXPECT_EQ(sidecar->env_value("MERLOW_KEEP_HISTORY"), "1");

  namespace testkit = voice_server::testkit;
  // The recorder is moved to transcribing by hand. Its state holds the restart back, while the
  // client's session below shows whether the old sidecar really stays alive.
  ASSERT_TRUE(recorder->try_start());
  ASSERT_TRUE(recorder->try_finish_listening_matching(std::nullopt));
  auto client = testkit::DictationClient::connect(port, {sidecar_token::SIDECAR_TOKEN.get(), std::nullopt});
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->send_text(testkit::start_frame("held-take")));
  std::string pcm;
  // 16000 samples of a square wave, 20 at 6000 and then 20 at -6000, each written low byte first
  // as 16-bit values: 6000 is 0x1770 and goes out as 70 17. That makes 32000 bytes.
  for (int i = 0; i < 16000; ++i) {
    const auto sample = static_cast<int16_t>((i % 40) < 20 ? 6000 : -6000);
    pcm.push_back(static_cast<char>(sample & 0xff));
    pcm.push_back(static_cast<char>((sample >> 8) & 0xff));
  }
  ASSERT_TRUE(client->send_binary(pcm));

  // Saved before the restart is asked for, since the new child's environment is built from the
  // stored settings. The running child keeps what it was started with.
  ASSERT_TRUE(core::secrets::set_keep_history(false));
  supervisor->history_off_restart_sidecar();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count_event(kRestarting), 0u);
  EXPECT_EQ(sidecar->child_pid(), first);

  ASSERT_TRUE(client->send_text(testkit::kEndFrame));
  std::optional<std::string> terminal;
  // Other frames may come before the transcript and are skipped. The bound of 50 keeps the test
  // from reading on forever.
  for (int frames = 0; frames < 50 && !terminal; ++frames) {
    auto frame = client->read(30s);
    ASSERT_TRUE(frame) << frame.error();
    auto* text = std::get_if<testkit::DictationClient::Text>(&*frame);
    // A frame that is not text, such as a close, yields null here and fails the test.
    ASSERT_TRUE(text) << "the session ended without its transcript";
    const auto parsed = nlohmann::json::parse(text->text, nullptr, false);
    if (parsed.value("type", "") == "transcript") terminal = text->text;
  }
  ASSERT_TRUE(terminal) << "no transcript from the held take";
  // The transcript's arrival alone does not release the restart; that takes the end of the
  // recorder's take below.
  EXPECT_EQ(count_event(kRestarting), 0u);
  client->close();

  end_take(shell.handle(), *recorder);
  ASSERT_TRUE(test::eventually([&] { return host->removals.load() == 1; }, 60s)) << log.dump();
  EXPECT_EQ(count_event(kRestarting), 1u);
  // One "running" from the launch and one from the restart.
  EXPECT_EQ(count_event(kRunning), 2u);
  EXPECT_NE(sidecar->child_pid(), first);
  EXPECT_EQ(sidecar->env_value("MERLOW_KEEP_HISTORY"), "0") << "the new sidecar runs with history off";
}

TEST_F(SupervisorTest, CommandsWithoutASupervisorAnswerAnError) {
  // supervise() was not called, so the shell manages no supervisor and the command has to answer
  // with an error.
  EXPECT_EQ(error_text(invoke("restart_inference")), "the transcription engine is not supervised yet");
}

TEST_F(SupervisorTest, SystemRamIsWholeGibibytes) {
  platform::sim::SimSystemFacts::Values v;
  // 49 GiB halved is 24.5 GiB, a value with a fraction, so the reply of 24 shows that the half is
  // dropped.
  v.memory_bytes = (uint64_t{49} << 30) / 2;  // 24.5 GiB
  // The cast to a reference throws if the platform's facts are not the simulated ones, so a wrong
  // setup cannot pass unnoticed.
  dynamic_cast<platform::sim::SimSystemFacts&>(*platform->system_facts).set(v);
  EXPECT_EQ(error_text(invoke("system_ram_gb")), "(ok) 24");
}

// Feeds made-up outcomes straight to the supervisor. No child is started, so each event and log
// line can only come from the outcome handed in.
TEST_F(SupervisorTest, ReportsOfTheAutomaticRecovery) {
  auto supervisor = supervise(test::stub_path());
  using Kind = SupervisionOutcome::Kind;
  struct Case {
    SupervisionOutcome outcome;
    // What report_supervision() must answer: false for the two kinds where no sidecar has ended,
    // true for the rest.
    bool handled;
    // Empty when the status must stay as it is, as when another path owns the recovery and will
    // report it.
    std::optional<std::string> event;
    std::string line;
  };
  const std::vector<Case> cases = {
      {SupervisionOutcome::of(Kind::Suppressed, ExitKind::signaled()), true,
       R"({"status":"down","message":"Transcription stopped. Use the tray menu to restart it."})",
       "inference: sidecar down after Signaled; auto-respawn guard tripped, awaiting a user restart"},
      {SupervisionOutcome::attempted(ExitKind::wedged(), {}), true, std::string(kRunning),
       "inference: auto-respawned after Wedged; serving again"},
      {SupervisionOutcome::attempted(ExitKind::exited(1),
                                     std::unexpected(InferenceError{InferenceError::Kind::NotReady, {}, 10})),
       true,
       R"({"status":"down","message":"server did not become ready within 10s. Check 'View Logs' from the tray menu."})",
       "inference: auto-respawn after Exited(1) never became ready: server did not become ready within 10s"},
      {SupervisionOutcome::of(Kind::OwnedElsewhere, ExitKind::hung()), true, std::nullopt,
       "inference: failure attributed to a sidecar exit (Hung) whose recovery another path owns"},
      {SupervisionOutcome::of(Kind::StoodDown, ExitKind::signaled()), true, std::nullopt,
       "inference: auto-respawn after Signaled superseded by a deliberate restart or shutdown"},
      {SupervisionOutcome::of(Kind::StillRunning), false, std::nullopt, ""},
      {SupervisionOutcome::of(Kind::NoChild), false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t before = events().size();
    EXPECT_EQ(supervisor->report_supervision(c.outcome), c.handled);
    auto all = events();
    if (c.event) {
      ASSERT_EQ(all.size(), before + 1);
      EXPECT_EQ(all.back(), *c.event);
    } else {
      EXPECT_EQ(all.size(), before);
    }
    // An empty line means that this case names no log line to look for.
    if (!c.line.empty()) {
      EXPECT_EQ(log.count(c.line), 1u) << log.dump();
    }
  }
  // Of all the cases only the successful respawn after Wedged sets off a reconcile.
  EXPECT_THAT(host->reconciles(), ElementsAre(2)) << "the onboarding reconcile after a respawn";
}

TEST_F(SupervisorTest, TheExitMonitorReportsThroughTheSupervisor) {
  auto supervisor = supervise(test::stub_path());
  // Installed before the start, so the monitor is in place when the child is killed.
  supervisor->install_exit_monitor();
  supervisor->start_inference_async();
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 1; }));
  ::kill(*sidecar->child_pid(), SIGKILL);
  // Nobody asked for a restart here: the second "running" comes from the monitor noticing the exit
  // and the respawn that follows.
  ASSERT_TRUE(test::eventually([&] { return count_event(kRunning) == 2; })) << log.dump();
  EXPECT_EQ(log.count("inference: auto-respawned after Signaled; serving again"), 1u);
  EXPECT_THAT(host->reconciles(), ElementsAre(0, 2));
}

}  // namespace
}  // namespace brindor::inference

namespace brindor::inference {
namespace {

// A quit at any moment of a restart leaves no sidecar behind: the restart's
// child is either never started or ended by the quit, which waits for it.
TEST_F(SupervisorTest, AQuitAtEveryMomentOfARestartLeavesNoSidecarRunning) {
  using Step = InferenceProcess::Step;
  // One full round for each step a restart passes, with a fresh handle each time because a closed
  // one does not spawn again.
  for (Step at : {Step::RestartBegun, Step::ShutdownEnded, Step::SpawnBegins, Step::SpawnEnded, Step::RestartEnded,
                  Step::ReadyWaitEnded}) {
    SCOPED_TRACE(static_cast<int>(at));
    auto supervisor = supervise(test::stub_path(), {}, false);
    {
      // The inner block gives the operation lock back as soon as the child is spawned; the restart
      // below needs it.
      auto ops = sidecar->lock_ops();
      ASSERT_TRUE(sidecar->spawn_locked(ops).has_value());
    }
    ASSERT_TRUE(sidecar->wait_ready().has_value()) << log.dump();
    std::mutex mu;
    // Begins with the child the restart will replace; the observer adds the one it spawns. Both
    // must be gone at the end.
    std::vector<pid_t> pids{*sidecar->child_pid()};
    std::thread quitter;
    bool quit_started = false;
    // Runs inside the restart, which stands still at that step until the observer returns. `mu`
    // guards the locals it shares with the test. It gets a plain pointer, since a shared one
    // stored in the process itself would keep that process alive.
    sidecar->set_step_observer([&, raw = sidecar.get()](Step step) {
      std::lock_guard lock(mu);
      // Noted before the check on `at`, so the new child is recorded whichever step the quit is
      // tied to.
      if (step == Step::SpawnEnded) {
        if (auto pid = raw->child_pid()) pids.push_back(*pid);
      }
      if (step != at || quit_started) return;
      quit_started = true;
      // On a thread of its own, because close() waits for the sidecar to end, and waiting here
      // would hold up the restart it is meant to overtake.
      quitter = std::thread([raw] { raw->close(); });
      // The quit has begun before the restart takes its next step.
      ASSERT_TRUE(test::eventually([raw] { return raw->is_closing(); }));
    });

    (void)supervisor->restart_inference_now();
    {
      std::lock_guard lock(mu);
      // Checked before the join, since `quitter` is a real thread only if the step was reached.
      ASSERT_TRUE(quit_started) << "the restart never reached the step";
    }
    quitter.join();
    // The observer refers to locals of this round, so it is removed before they go out of scope.
    sidecar->set_step_observer({});

    EXPECT_FALSE(sidecar->child_pid().has_value());
    for (pid_t pid : pids) {
      // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
      // be found, so ESRCH shows that the child was also reaped.
      EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "pid " << pid << " outlived the quit";
    }
    // The next round's stub binds the same port, so it has to be free again.
    EXPECT_TRUE(test::eventually([&] { return !check_port(sidecar->host(), sidecar->port()); }));
    // Nothing starts after the quit either.
    {
      auto ops = sidecar->lock_ops();
      // Closing is final: a spawn asked for afterwards is refused instead of starting a child that
      // nobody would end.
      EXPECT_FALSE(sidecar->spawn_locked(ops).has_value());
    }
    EXPECT_FALSE(sidecar->child_pid().has_value());
  }
}

}  // namespace
}  // namespace brindor::inference
