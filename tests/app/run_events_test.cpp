/*
 * Drives the application's exit sequence and its quit signal handling against a shell built in the
 * test itself. RunEvents turns the shell's events into steps on an exit host, which is either a
 * recorder of those steps or the application's own. Whatever arms the process-wide watchdog,
 * raises a signal or ends the process runs in a child of EXPECT_EXIT, which answers through its
 * exit status and its standard error. The helpers returning bool are such child bodies: true
 * becomes status 0 and false status 1. Status 7 means that a child got past the point where it
 * should have ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "app/app_context.h"
#include "inference/inference_process.h"
#include "app/startup/quit_signals.h"
#include "app/startup/run_events.h"
#include "app/startup/startup_steps.h"
#include "support/child_checks.h"
#include "support/eventually.h"
#include "telemetry/worker.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "fake_devices.h"
#include "recordings/capture/recorder.h"
#include "recordings/store/store.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app {
namespace {

using namespace std::chrono_literals;

// Records which exit steps ran, in order.
class RecordingHost final : public startup::ExitHost {
 public:
  void mark_quitting() override { add("mark_quitting"); }
  void finish_meeting_for_quit() override { add("finish_meeting"); }
  void log_hud_shadow_summary() override { add("hud_summary"); }
  // The number returned here ends up in the log: with held at 2 the exit is expected to write
  // "held history deletes completed: 2".
  size_t complete_held_deletes(shell::AppHandle) override {
    add("held_deletes");
    return held;
  }
  // The wait becomes part of the entry, so comparing the step list also checks the time limit that
  // RunEvents passes on.
  void flush_hotkey_shadow(std::chrono::milliseconds wait) override {
    add("flush_shadow " + std::to_string(wait.count()));
  }
  void record_guard_failure(const std::string& code, const std::string& backend) override {
    add("guard_failure " + code + " " + backend);
  }
  void hand_over_clipboard(shell::AppHandle, std::chrono::milliseconds wait) override {
    add("hand_over_clipboard " + std::to_string(wait.count()));
  }
  void note_clean_exit() override { add("clean_exit"); }
  void reopen(shell::AppHandle) override { add("reopen"); }
  // Returns a copy made under the lock, so the caller can search it and erase from it without
  // touching what the host recorded.
  std::vector<std::string> steps() const {
    std::lock_guard lock(mu);
    return items;
  }
  // Read without the lock, so it has to be set before the shell starts to deliver events.
  size_t held = 0;

 private:
  void add(std::string s) {
    std::lock_guard lock(mu);
    items.push_back(std::move(s));
  }
  // Needed because steps can overlap: the clipboard hand-over runs beside the sidecar's stop. It
  // is mutable so that the const steps() can lock it.
  mutable std::mutex mu;
  std::vector<std::string> items;
};

// Runs the exit in this process; answers whether every step ran as expected, printing each that did not.
bool exit_steps_ran_in_order() {
  // Has to be a named local: an unnamed temporary would end with its own statement, and the
  // identity is meant to hold for the whole run.
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  auto host = std::make_shared<RecordingHost>();
  host->held = 2;
  startup::RunEvents events(host);
  auto ctx = std::make_shared<app::AppContext>();
  ctx->state = std::make_shared<core::state::AppState>();
  // Nothing here starts this process, so the path need not lead to a program. The exit just needs
  // an object to shut down, and the log line of that shutdown is what gets checked.
  ctx->sidecar = std::make_shared<inference::InferenceProcess>("/__none__", "127.0.0.1", 1);
  // The id is kept because the last check asks for the pending failure of exactly this session.
  auto id = ctx->state->try_start();
  // Ending the session this way leaves a guard failure in the state that nobody has taken yet. The
  // exit has to pick it up, and the two values come back as the step "guard_failure
  // memory_watchdog mlx_local".
  ctx->state->finish_session(core::state::SessionOutcome::failed(
      core::state::SessionOutcome::Kind::Failed0, 1, "t", 0,
      core::state::PendingGuardFailure{"mlx_local", core::state::GuardCause::MemoryWatchdog}));
  shell::Builder builder;
  // RunEvents was given just the host, so the context can reach it only through the app handle. It
  // is therefore handed to the builder before the shell is built.
  builder.manage(ctx);
  shell::test::RunningShell shell;
  shell.build(builder);
  // The callback holds events by reference. That works because events is declared before the shell
  // and is therefore destroyed after it.
  shell.start([&](shell::AppHandle app, const shell::RunEvent& e) { events.on_run_event(app, e); });
  const int code = shell.stop(0);
  // The clipboard hand-over runs beside the sidecar's stop, between the shadow's flush and the clean exit.
  const std::string hand_over = "hand_over_clipboard 1000";
  // The hand-over is left out because its place is not fixed: it may land before or after the
  // guard failure. With it the host records nine entries, the flush at index 5, the hand-over at 6
  // or 7 and the clean exit at 8. mark_quitting is expected twice, so a host must accept being
  // marked again.
  const std::vector<std::string> want = {"mark_quitting", "mark_quitting", "finish_meeting", "hud_summary",
                                         "held_deletes", "flush_shadow 250", "guard_failure memory_watchdog mlx_local",
                                         "clean_exit"};
  auto steps = host->steps();
  const auto handed = std::find(steps.begin(), steps.end(), hand_over);
  // A missing flush makes the middle comparison run against end(), which fails. A missing clean
  // exit passes here and is caught by the comparison of the whole list.
  const bool handed_in_place = handed != steps.end() && handed > std::find(steps.begin(), steps.end(), "flush_shadow 250") &&
                               handed < std::find(steps.begin(), steps.end(), "clean_exit");
  // Erasing invalidates the iterator, so the position is judged first. Just one entry is removed:
  // a second hand-over would stay in the list and make it differ from the expected one.
  if (handed != steps.end()) steps.erase(handed);
  // Plain checks are used because a failed EXPECT inside the child would not fail the test in the
  // parent; the exit status has to carry the result.
  testing::ChildChecks check;
  check(code == 0, "the exit code");
  check(handed_in_place, "the clipboard handed over once, after the flush and before the clean exit");
  check(steps == want, "the exit steps in order");
  check(capture->contains("held history deletes completed: 2"), "the held deletes line");
  check(capture->contains("inference: app exiting — shutting down sidecar"), "the sidecar's line");
  // Taking the failure removes it from the state, so an empty answer shows that the exit took it
  // and that it cannot be reported again from here.
  check(!ctx->state->take_pending_guard_failure(*id), "the guard failure taken out by the exit");
  return check.ok();
}

TEST(RunEvents, ExitStepsInOrderAndTheGuardFailureReportedOnce) {
  // Exiting arms the process-wide watchdog, so the run is its own child.
  testing::TempHome home;
  EXPECT_EXIT(std::exit(exit_steps_ran_in_order() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(RunEvents, NoHeldDeletesNoLineAndReopenGoesToTheHost) {
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  auto host = std::make_shared<RecordingHost>();
  startup::RunEvents events(host);
  shell::Builder builder;
  shell::test::RunningShell shell;
  shell.build(builder);
  // Started without a callback, so events sees just the one event passed to it by hand below, and
  // the host's list can be compared as a whole.
  shell.start();
  events.on_run_event(shell.handle(), shell::Reopen{});
  EXPECT_EQ(host->steps(), std::vector<std::string>{"reopen"});
  EXPECT_FALSE(capture->contains("held history deletes completed"));
  // Leaves no sink installed, so later tests in this process do not write into this test's
  // capture.
  util::log::install({});
}

// A reopen whose window cannot be opened says so once, as an error.
TEST(RunEvents, AReopenThatCannotOpenItsWindowLogsOneErrorLine) {
  testing::TempHome home;
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  // The application's own host is used here, since its reopen is what tries to build the window
  // and logs the failure.
  startup::RunEvents events(startup::make_exit_host());
  shell::Builder builder;
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  // The text given here must come back at the end of the logged line, behind the prefixes added on
  // the way: "dock reopen: rebuild setup window: no display".
  shell.front.fail_next_create("no display");
  events.on_run_event(shell.handle(), shell::Reopen{});
  std::vector<std::string> lines;
  // Collects the matching lines instead of asking contains(), because a count is needed to show
  // that the error was logged once.
  for (const auto& line : capture->lines()) {
    if (line.find("dock reopen: ") != std::string::npos) lines.push_back(line);
  }
  // Has to be an ASSERT: the checks below read lines[0], which does not exist when nothing was
  // logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("dock reopen: rebuild setup window: no display"), std::string::npos) << lines[0];
  util::log::install({});
}

// The limit of 1s is far below the sleep of 30s, so a working watchdog ends the child first, with
// 0 instead of 7. The same limit shows up as "1s" in the expected line.
TEST(ExitWatchdog, EndsAHangingProcessWithStatusZeroAndItsLine) {
  // The child logs to standard error because that is what EXPECT_EXIT matches against; a capture
  // in memory would be lost with the child.
  EXPECT_EXIT(
      {
        util::log::install({std::make_shared<util::log::StderrSink>()});
        startup::arm_exit_fallback(1s, startup::QuitStart::Signal);
        std::this_thread::sleep_for(30s);
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "quit: the app had not exited 1s after a quit signal; exiting the process directly");
}

// The shell ended its loop without an exit request, and an exit step hangs:
// the watchdog still ends the process.
TEST(ExitWatchdog, AnExitWithoutARequestIsWatchedToo) {
  // Owned by the parent, which outlives the child: a child that is ended from within does not run
  // the destructors of its locals.
  testing::TempHome home;
  EXPECT_EXIT(
      {
        util::log::install({std::make_shared<util::log::StderrSink>()});
        struct HangingHost final : startup::ExitHost {
          // Sleeps for 60s, well past the limit of 5s named in the expected line. The other steps
          // keep the behaviour of the base class, so this one alone holds up the exit.
          void flush_hotkey_shadow(std::chrono::milliseconds) override { std::this_thread::sleep_for(60s); }
        };
        startup::RunEvents events(std::make_shared<HangingHost>());
        auto ctx = std::make_shared<app::AppContext>();
        ctx->state = std::make_shared<core::state::AppState>();
        shell::Builder builder;
        builder.manage(ctx);
        shell::test::RunningShell shell;
        shell.build(builder);
        events.on_run_event(shell.handle(), shell::Exit{0});
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "quit: the app had not exited 5s after the exit event; exiting the process directly");
}

// A quit the application starts itself is not a signal's: the line says which it was.
TEST(ExitWatchdog, ItsLineSaysWhatStartedTheQuit) {
  struct Case {
    const char* what;
    bool tray;  // the menu's Quit marks the run before it asks the shell to exit
    const char* line;
  };
  // Both cases send the same ExitRequested event and differ just in the mark set before it. With
  // the mark the line names the tray's Quit, without it an exit request.
  const Case cases[] = {
      {"the tray's Quit", true, "quit: the app had not exited 5s after the tray's Quit; exiting the process directly"},
      {"a page or script asking to exit", false,
       "quit: the app had not exited 5s after an exit request; exiting the process directly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          util::log::install({std::make_shared<util::log::StderrSink>()});
          startup::RunEvents events(std::make_shared<startup::ExitHost>());
          shell::Builder builder;
          shell::test::RunningShell shell;
          shell.build(builder);
          if (c.tray) events.mark_quitting();
          events.on_run_event(shell.handle(), shell::ExitRequested{0});
          std::this_thread::sleep_for(30s);  // the shell hangs before its Exit
          std::exit(7);
        },
        ::testing::ExitedWithCode(0), c.line);
  }
}

// The status tells the outcomes apart. The child dies of SIGTERM if the default action is back in
// force, ends with 3 if the callback ran after all, and with 7 if the signal stayed blocked.
TEST(QuitSignals, AListenerThatCannotStartLeavesTheSystemDefault) {
  EXPECT_EXIT(
      {
        util::log::install({std::make_shared<util::log::StderrSink>()});
        app::startup::quit_signals::block_quit_signals();
        app::startup::quit_signals::start_listener([](int) { std::exit(3); },
                                     [](std::string, std::function<void()>) -> std::expected<util::JoinHandle, util::SpawnError> {
                                       // Takes the place of starting the listener's thread and
                                       // fails at once. The message returns in the logged line,
                                       // where its parentheses are escaped because the expected
                                       // text is a regular expression.
                                       return std::unexpected(util::SpawnError{11, "spawn quit-signals: no threads left"});
                                     });
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(30s);  // a signal still blocked would end here
        std::exit(7);
      },
      ::testing::KilledBySignal(SIGTERM),
      "quit: could not listen for quit signals \\(spawn quit-signals: no threads left\\); a SIGTERM will orphan the "
      "sidecar");
  // The counterpart with a listener that does start: the callback receives the signal's number, so
  // SIGHUP gives 0, another signal 1 and no delivery 7.
  EXPECT_EXIT(
      {
        app::startup::quit_signals::block_quit_signals();
        app::startup::quit_signals::start_listener([](int signal) { std::exit(signal == SIGHUP ? 0 : 1); });
        ::kill(::getpid(), SIGHUP);
        std::this_thread::sleep_for(30s);
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

// A library's thread started before main never blocked the quit signals; a
// signal that lands there reaches the listener instead of ending the process.
TEST(QuitSignals, ASignalInAThreadStartedBeforeTheBlockReachesTheListener) {
  // A thread inherits the signal mask in force when it is created, so blocking in the main thread
  // afterwards does not change the mask of the early one. pthread_kill aims at that thread, where
  // kill would let the system choose one. The children here end with _Exit because the early
  // thread is still running, and static destructors should not run beside it.
  EXPECT_EXIT(
      {
        std::atomic<bool> stop{false};
        // Alive until the process ends, at most as long as the wait below.
        std::thread early([&] { (void)brindor::testing::eventually([&] { return stop.load(); }, 30s); });
        app::startup::quit_signals::block_quit_signals();
        app::startup::quit_signals::start_listener([](int signal) { std::_Exit(signal == SIGTERM ? 0 : 1); });
        ::pthread_kill(early.native_handle(), SIGTERM);
        std::this_thread::sleep_for(30s);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

// The application's exit host hands the left guard failure to the statistics worker as one job.
bool exit_records_one_guard_failure_job(const std::filesystem::path& dir) {
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  telemetry::Telemetry t(telemetry::TelemetryOptions{.path = dir / "telemetry.toml",
                                                     .endpoint = "http://127.0.0.1:9/batch",
                                                     .project_key = "phc_TESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB"});
  testing::ChildChecks check;
  // Opened before the exit, so that the test holds the receiving end and can read what the exit
  // queued once the shell has stopped.
  auto jobs = t.open_channel();
  if (!check(jobs.has_value(), "the statistics channel opens")) return false;
  // The host gets a function that returns the telemetry object, not the object itself. It points
  // to a local that is declared before events and so outlives it.
  startup::RunEvents events(startup::make_exit_host(nullptr, [&t] { return &t; }));
  auto ctx = std::make_shared<app::AppContext>();
  ctx->state = std::make_shared<core::state::AppState>();
  ctx->sidecar = std::make_shared<inference::InferenceProcess>("/__none__", "127.0.0.1", 1);
  (void)ctx->state->try_start();
  ctx->state->finish_session(core::state::SessionOutcome::failed(
      core::state::SessionOutcome::Kind::Failed0, 1, "t", 0,
      core::state::PendingGuardFailure{"mlx_local", core::state::GuardCause::Timeout}));
  shell::Builder builder;
  builder.manage(ctx);
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start([&](shell::AppHandle app, const shell::RunEvent& e) { events.on_run_event(app, e); });
  if (!check(shell.stop(0) == 0, "the exit code")) return false;
  // Emptied until try_recv has nothing more, instead of taking one job, so that a second report
  // would show up in the count.
  std::vector<telemetry::Job> got;
  while (auto j = jobs->try_recv()) got.push_back(std::move(*j));
  if (!check(got.size() == 1, "one job, got " + std::to_string(got.size()))) return false;
  // get_if answers null when the job is of another kind. The pointer leads into got, which must
  // not change from here on.
  const auto* report = std::get_if<telemetry::ErrorReport>(&got[0]);
  if (!check(report != nullptr, "the job is an error report")) return false;
  check(report->code == "timeout" && report->backend == "mlx_local", "the cause and the backend");
  check(report->fallback == "none" && report->hotkey_retry == "none", "no fallback and no hotkey retry");
  check(report->retry_attempts == 0 && !report->retry_engine, "no retry");
  return check.ok();
}

// The application's exit steps close a running meeting recording for the
// next launch, before the sidecar is stopped.
bool exit_closes_the_running_recording(const std::filesystem::path& dir) {
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  namespace capture_ns = recordings::capture;
  // Raised by the last callback of the parts below. The count has to end at exactly one, so
  // neither a missing nor a repeated release passes.
  int releases = 0;
  capture_ns::init(capture_ns::RecorderParts{
      dir / "recordings", "1.0.0", true, std::make_shared<recordings::testing::FakeDevices>(),
      recordings::encode::FfmpegEncoder::make_default(),
      []() -> std::expected<void, recordings::model::RecError> { return {}; }, [&releases] { ++releases; }});
  testing::ChildChecks check;
  auto recorder = *capture_ns::RECORDER.get();
  auto started = recorder->start(recordings::model::LiveKind::InPerson, false, "2026-12-27T10:00:00+01:00",
                                 "2026-12-27 10:00");
  if (!check(started.has_value(), "the recording starts")) return false;
  startup::RunEvents events(startup::make_exit_host());
  auto ctx = std::make_shared<app::AppContext>();
  ctx->state = std::make_shared<core::state::AppState>();
  ctx->sidecar = std::make_shared<inference::InferenceProcess>("/__none__", "127.0.0.1", 1);
  shell::Builder builder;
  builder.manage(ctx);
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start([&](shell::AppHandle app, const shell::RunEvent& e) { events.on_run_event(app, e); });
  if (!check(shell.stop(0) == 0, "the exit code")) return false;
  // A new Store over the same folder reads the manifest from disk, so this is what a next launch
  // would find and not what the recorder holds in memory.
  const auto manifest = recordings::store::Store{dir / "recordings"}.read_manifest(started->id);
  if (!check(manifest.has_value(), "the manifest reads")) return false;
  // Failed together with the reason Stopped describes a recording that ended normally and still
  // waits to be saved.
  check(manifest->state == recordings::model::RecordingState::Failed, "the recording is left to be saved");
  check(manifest->ended_reason == recordings::model::EndedReason::Stopped, "it ended as stopped");
  check(releases == 1, "the microphone released once");
  const auto messages = capture->messages();
  // Matches at position 0, so a message counts only if it begins with the text. The iterators can
  // be compared later because messages is a local copy that no longer changes.
  auto at = [&](std::string_view text) {
    return std::find_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.find(text) == 0; });
  };
  const auto closed = at("recordings: quitting; the running recording is closed for the next launch to save");
  const auto sidecar = at("inference: app exiting");
  // Both iterators are compared with end() first: without that, a missing sidecar message would
  // count as later than the recording's.
  check(closed != messages.end() && sidecar != messages.end() && closed < sidecar,
        "the recording closed before the sidecar stopped");
  return check.ok();
}

TEST(RunEvents, AnExitClosesTheRunningRecordingBeforeTheSidecarStops) {
  testing::TempHome home;
  EXPECT_EXIT(std::exit(exit_closes_the_running_recording(home.path()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(RunEvents, AnExitAfterAGuardFailureHandsTheWorkerOneGuardFailureJob) {
  testing::TempHome home;
  EXPECT_EXIT(std::exit(exit_records_one_guard_failure_job(home.path()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::app
