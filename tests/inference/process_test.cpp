/*
 * Checks how the sidecar is found, started, judged ready, stopped and reported on when it ends.
 * The usual path is to make a handle, steer its child's environment, spawn it, wait for readiness
 * and compare the handle's state and log lines with what the child did. Steering has to come
 * before the spawn, because the child receives its environment at its start. A pid needed after
 * shutdown is read beforehand, since the handle gives it up when the child is gone. Most behaviour
 * is provoked through STUB_ variables of a stub program; the real sidecar serves the full start
 * and stop and the test of a killed application.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "inference/endpoints.h"
#include "inference/inference_process.h"
#include "inference/sidecar_http.h"
#include "platform/posix/process.h"
#include "inference/sidecar_token.h"
#include "sidecar_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace brindor::inference {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SidecarTest;
using ::testing::HasSubstr;

// --- the child handle ----------------------------------------------------------

TEST(PosixChild, WaitingOnAChildNeverSpawnedReapsNoOtherChild) {
  const pid_t other = ::fork();
  if (other == 0) ::_exit(7);
  ASSERT_GT(other, 0);
  // Let it end first, so that a stray waitpid(-1) would find it.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the status uncollected, so the child stays a zombie that
  // the waitpid below can still reap.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

  platform::posix::Child never;
  const auto status = never.wait();
  EXPECT_FALSE(status.code);
  EXPECT_FALSE(status.signal);

  int raw = 0;
  // Getting the pid back here proves that the status was still there; had the empty handle
  // collected it, this call would fail with ECHILD.
  ASSERT_EQ(::waitpid(other, &raw, 0), other) << "the other child was reaped by wait()";
  EXPECT_EQ(WEXITSTATUS(raw), 7);
}

// --- finding the executable -------------------------------------------------

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  brindor::testing::write_file(p, "#!/bin/false\n");
}

TEST(ResolveInferenceBin, FollowsTheSearchOrder) {
  brindor::testing::TempDir dir;
  const fs::path exe = dir.path() / "app" / "bin";
  const fs::path installed = dir.path() / "app" / "libexec" / "brindor";
#if defined(__aarch64__)
  // The two names swap with the architecture, so the same cases check on either machine that the
  // directory of the own triple wins over the other one.
  const std::string own = "voice-server-aarch64-linux-gnu", other = "voice-server-x86_64-linux-gnu";
#else
  const std::string own = "voice-server-x86_64-linux-gnu", other = "voice-server-aarch64-linux-gnu";
#endif
  // One layout of files with the search input and the expected result. The error text is compared
  // only when no path is expected.
  struct Case {
    std::string name;
    std::vector<fs::path> files;
    BinSearch search;
    std::optional<fs::path> found;  // none: NotFound
    std::string error;
  };
  // The search starts two levels below the repo folder, so the worktree case passes only if parent
  // directories are tried as well.
  const fs::path work = dir.path() / "repo" / "src" / "deep";
  const fs::path venv = dir.path() / "repo" / "inference" / ".venv" / "bin" / "voice-server";
  const std::vector<Case> cases = {
      {"override_alone", {exe / "voice-server", dir.path() / "mine"}, {(dir.path() / "mine").string(), exe, work},
       dir.path() / "mine", ""},
      {"missing_override_fails_although_one_is_beside_us",
       {exe / "voice-server"},
       {(dir.path() / "gone").string(), exe, work},
       std::nullopt,
       "voice-server binary not found: MERLOW_INFERENCE_BIN=" + (dir.path() / "gone").string() + " does not exist"},
      {"installed_own_triple_first",
       {installed / other / "voice-server", installed / own / "voice-server", exe / "voice-server"},
       {std::nullopt, exe, work},
       exe / ".." / "libexec" / "brindor" / own / "voice-server",
       ""},
      {"triple_named_beside_before_plain", {exe / other, exe / "voice-server"}, {std::nullopt, exe, work}, exe / other, ""},
      {"plain_beside", {exe / "voice-server"}, {std::nullopt, exe, work}, exe / "voice-server", ""},
      {"worktree_upwards", {venv}, {std::nullopt, exe, work}, venv, ""},
      {"nothing",
       {},
       {std::nullopt, exe, work},
       std::nullopt,
       "voice-server binary not found: no voice-server binary found. Put the voice-server program beside brindor, or "
       "set MERLOW_INFERENCE_BIN to its path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one temporary directory. Without this removal a file from an earlier case,
    // such as the plain binary beside the application, could be found in a later one. The two
    // directories are then made again, because they lie inside the removed trees.
    fs::remove_all(dir.path() / "app");
    fs::remove_all(dir.path() / "repo");
    fs::remove(dir.path() / "mine");
    fs::create_directories(exe);
    fs::create_directories(work);
    for (const auto& f : c.files) touch(f);
    auto found = resolve_inference_bin_in(c.search);
    if (c.found) {
      ASSERT_TRUE(found.has_value()) << found.error().display();
      // Compared as written, without normalising: the installed case expects the path to keep its
      // ".." part.
      EXPECT_EQ(*found, *c.found);
    } else {
      ASSERT_FALSE(found.has_value()) << *found;
      EXPECT_EQ(found.error().kind, InferenceError::Kind::NotFound);
      EXPECT_EQ(found.error().display(), c.error);
    }
  }
}

TEST(ResolveInferenceBin, ReadsTheOverrideFromTheEnvironment) {
  brindor::testing::TempDir dir;
  touch(dir.path() / "sidecar");
  ::setenv("MERLOW_INFERENCE_BIN", (dir.path() / "sidecar").c_str(), 1);
  // The variable is unset again before the first assertion, because a failing ASSERT leaves the
  // test at once and would let the override reach later tests.
  auto found = resolve_inference_bin();
  ::unsetenv("MERLOW_INFERENCE_BIN");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, dir.path() / "sidecar");
}

// --- starting, readiness and stopping ----------------------------------------

mode_t mode_of(const fs::path& p) {
  // The structure starts zeroed, so a file that cannot be examined gives mode 0 and fails the
  // comparisons below. The mask drops the file type: a regular file with mode 0100600 gives 0600.
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class ProcessTest : public SidecarTest {};

TEST_F(ProcessTest, TheRealSidecarStartsAnswersAndStopsWithItsGroupAndPort) {
  ASSERT_TRUE(fs::exists(test::voice_server_path())) << test::voice_server_path();
  auto sidecar = make(test::voice_server_path());
  ASSERT_TRUE(spawn(*sidecar).has_value());
  // Kept in a local because child_pid() is empty after shutdown, while the group check and the log
  // lines still need the number.
  const pid_t pid = *sidecar->child_pid();
  // When group and process share one number, a signal to the group reaches the child and its
  // descendants that stayed in it, but not the test program.
  EXPECT_EQ(::getpgid(pid), pid) << "the child leads its own process group";
  EXPECT_EQ(::getsid(pid), pid) << "and its own session";

  ASSERT_TRUE(sidecar->wait_ready().has_value()) << log.dump();
  EXPECT_TRUE(sidecar->is_ready());
  // The token reached it: its token-guarded endpoint answers our requests.
  EXPECT_TRUE(sidecar->probe_responsive(3s));
  // Polled on its own for up to 10 s, so the test does not depend on the model key being known the
  // moment the sidecar is ready.
  EXPECT_TRUE(test::eventually([&] { return sidecar->loaded_model_key().has_value(); }, 10s)) << log.dump();

  EXPECT_EQ(log.count(fmt::format("inference: spawned pid=Some({}) bin={} bind=127.0.0.1:{} key=(unset) log={}", pid,
                                  test::voice_server_path().string(), port, sidecar->log_path().string())),
            1u)
      << log.dump();
  sidecar->shutdown();
  EXPECT_TRUE(test::group_gone(pid));
  EXPECT_FALSE(test::port_answers(port));
  EXPECT_FALSE(sidecar->child_pid().has_value());
  EXPECT_FALSE(sidecar->is_ready());
  EXPECT_EQ(log.count(fmt::format("inference: terminating pid=Some({})", pid)), 1u);
  // Status 0 shows that the sidecar ended by itself after the request to terminate; a child ended
  // by SIGKILL would be reported as signalled.
  EXPECT_EQ(log.count("inference: exited exit status: 0"), 1u) << log.dump();
  EXPECT_FALSE(sidecar->loaded_model_key().has_value()) << "a key learned from an earlier child";

  // Its output went to the private log, appended; the token never reached our log.
  EXPECT_EQ(sidecar->log_path(), core::paths::app_log_dir() / "inference.log");
  EXPECT_THAT(brindor::testing::read_file(sidecar->log_path()), HasSubstr("listening on 127.0.0.1:"));
  EXPECT_EQ(mode_of(sidecar->log_path()), 0600u);
  EXPECT_EQ(mode_of(sidecar->log_path().parent_path()), 0700u);
  for (const auto& line : log.messages()) EXPECT_THAT(line, ::testing::Not(HasSubstr(sidecar_token::SIDECAR_TOKEN.get())));
}

TEST_F(ProcessTest, TheChildGetsOurEnvironmentThenTheListThenTheFlavourThenTheToken) {
  const fs::path out = home.path() / "child-env.txt";
  ::setenv("MERLOW_KEEPWARM", "from-the-parent", 1);
  ::setenv("BRINDOR_TEST_INHERITED", "yes", 1);
  // MERLOW_KEEPWARM is given twice with different values, once by the parent and once by the list.
  // The child must see exactly one entry, "plugged": with duplicates in an environment, which one
  // a program reads depends on its lookup. The inherited variable shows that the parent's
  // environment is extended, not replaced.
  auto sidecar = make(test::stub_path());
  steer(*sidecar, {{"STUB_ENV_OUT", out.string()}, {"MERLOW_KEEPWARM", "plugged"}, {"COHERE_API_KEY", "sk-secret-77"}});
  ASSERT_TRUE(spawn(*sidecar).has_value());
  ASSERT_TRUE(sidecar->wait_ready().has_value()) << log.dump();
  ::unsetenv("MERLOW_KEEPWARM");
  ::unsetenv("BRINDOR_TEST_INHERITED");

  std::vector<std::string> lines;
  // The file is read without polling, which relies on the stub having written it before it starts
  // to listen.
  std::istringstream in(brindor::testing::read_file(out));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto count_prefix = [&](std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_THAT(lines, ::testing::Contains("MERLOW_KEEPWARM=plugged"));
  EXPECT_EQ(count_prefix("MERLOW_KEEPWARM="), 1);
  EXPECT_THAT(lines, ::testing::Contains("BRINDOR_TEST_INHERITED=yes"));
  EXPECT_THAT(lines, ::testing::Contains("MERLOW_PRUNE_UNSHIPPED_MODELS=1"));
  // The stub's file shows the token by its shape, so the line is compared as literal text and the
  // real value stays out of it.
  EXPECT_THAT(lines, ::testing::Contains("BRINDOR_SIDECAR_TOKEN=<64 hex>"));
  EXPECT_EQ(count_prefix("BRINDOR_SIDECAR_TOKEN="), 1);
  EXPECT_THAT(lines, ::testing::Contains("#stdin=/dev/null"));

  // The start line says only whether a key is set. The value stays out of the log, yet env_value
  // still returns it to code that holds the handle.
  EXPECT_EQ(log.count("key=set"), 1u) << log.dump();
  EXPECT_FALSE(log.contains("sk-secret-77"));
  EXPECT_FALSE(log.contains(sidecar_token::SIDECAR_TOKEN.get()));
  EXPECT_EQ(sidecar->env_value("COHERE_API_KEY"), "sk-secret-77");
  EXPECT_EQ(sidecar->env_value("MERLOW_MISSING"), std::nullopt);
}

TEST_F(ProcessTest, ASpawnWhileAChildIsHeldChangesNothing) {
  auto sidecar = make(test::stub_path());
  std::atomic<int> gate_runs{0};
  sidecar->set_spawn_gate([&] { ++gate_runs; });
  ASSERT_TRUE(spawn(*sidecar).has_value());
  const auto pid = sidecar->child_pid();
  EXPECT_EQ(sidecar->generation(), 1u);

  // A repeated spawn counts as success. The unchanged pid and generation show that the held child
  // was neither replaced nor counted as a new start.
  ASSERT_TRUE(spawn(*sidecar).has_value());
  EXPECT_EQ(log.count("inference: already running, ignoring spawn()"), 1u);
  EXPECT_EQ(sidecar->generation(), 1u);
  EXPECT_EQ(sidecar->child_pid(), pid);
  EXPECT_EQ(gate_runs.load(), 1) << "the wait for the shipped model runs only for a real start";
}

TEST_F(ProcessTest, ShutdownWithoutAChildOnlyRaisesTheGeneration) {
  auto sidecar = make(test::stub_path());
  sidecar->shutdown();
  // The counter goes from 0 to 1 although nothing was started, so a generation number noted before
  // a shutdown no longer matches after it.
  EXPECT_EQ(sidecar->generation(), 1u);
  EXPECT_FALSE(log.contains("inference: terminating"));
}

TEST_F(ProcessTest, AChildThatIgnoresTermIsKilledWithItsWholeGroup) {
  auto sidecar = make(test::stub_path());
  // The stub ignores SIGTERM and starts a child of its own. Killing just the direct child would
  // leave that grandchild alive, which the group check below would notice.
  steer(*sidecar, {{"STUB_IGNORE_TERM", "1"}, {"STUB_GRANDCHILD", "1"}});
  ASSERT_TRUE(spawn(*sidecar).has_value());
  ASSERT_TRUE(sidecar->wait_ready().has_value());
  const pid_t pid = *sidecar->child_pid();

  sidecar->shutdown();
  EXPECT_EQ(log.count("inference: SIGTERM grace expired, sending SIGKILL to group"), 1u) << log.dump();
  EXPECT_TRUE(test::group_gone(pid)) << "the grandchild survived";
  EXPECT_FALSE(test::port_answers(port));
}

TEST_F(ProcessTest, ExitsAreClassified) {
  struct Case {
    EnvList env;
    bool kill_from_outside;
    ExitKind kind;
  };
  // Exit code 86 alone becomes wedged; 0 and 3 keep their number as ordinary exits. The last stub
  // neither listens nor exits, so it lives until the test kills it and has a signal in place of a
  // code.
  const std::vector<Case> cases = {
      {{{"STUB_EXIT_AFTER_MS", "0"}, {"STUB_EXIT_CODE", "86"}}, false, ExitKind::wedged()},
      {{{"STUB_EXIT_AFTER_MS", "0"}, {"STUB_EXIT_CODE", "0"}}, false, ExitKind::exited(0)},
      {{{"STUB_EXIT_AFTER_MS", "0"}, {"STUB_EXIT_CODE", "3"}}, false, ExitKind::exited(3)},
      {{{"STUB_NO_LISTEN", "1"}}, true, ExitKind::signaled()},
  };
  // One handle serves all cases, so each round has to end with the child collected; otherwise the
  // next spawn would be ignored as already running.
  auto sidecar = make(test::stub_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.debug());
    steer(*sidecar, c.env);
    ASSERT_TRUE(spawn(*sidecar).has_value());
    // Read after the spawn, because a start raises the counter. The exit record must carry this
    // number, which ties it to the child that ended.
    const uint64_t g = sidecar->generation();
    if (c.kill_from_outside) ::kill(*sidecar->child_pid(), SIGKILL);
    ReapResult reaped;
    ASSERT_TRUE(test::eventually([&] {
      // The result is stored outside the lambda because Ended is reported once for a child. The
      // poll that sees it consumes it, and a further call returns NoChild, as checked below.
      reaped = sidecar->reap_if_exited();
      return reaped.kind == ReapResult::Kind::Ended;
    }));
    EXPECT_EQ(reaped.exit, c.kind);
    const ExitRecord record = sidecar->last_exit();
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.generation, g);
    EXPECT_FALSE(record.claimed);
    EXPECT_FALSE(sidecar->child_pid().has_value());
    EXPECT_EQ(sidecar->reap_if_exited().kind, ReapResult::Kind::NoChild);
  }
}

// A child whose status someone else collected: waitpid fails with ECHILD, and
// each wait of the handle says so in its own line instead of keeping quiet.
TEST_F(ProcessTest, WaitErrorsAreLoggedByEachWait) {
  struct Case {
    std::string name;
    std::function<void(InferenceProcess&)> act;
    std::string line;
  };
  // The placeholder in each line stands for the pid, which is known only after the spawn. The
  // three actions are the three ways in which the handle waits for its child, and each has its own
  // wording.
  const std::vector<Case> cases = {
      {"reap", [](InferenceProcess& p) { EXPECT_EQ(p.reap_if_exited().kind, ReapResult::Kind::Ended); },
       "inference: try_wait failed: waitpid {}: No child processes"},
      {"shutdown", [](InferenceProcess& p) { p.shutdown(); }, "inference: wait error waitpid {}: No child processes"},
      {"hung kill", [](InferenceProcess& p) { EXPECT_TRUE(p.kill_hung_child(p.generation(), "test").has_value()); },
       "inference: killing the hung sidecar: waitpid {}: No child processes"},
  };
  auto sidecar = make(test::stub_path());
  steer(*sidecar, {{"STUB_NO_LISTEN", "1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(spawn(*sidecar).has_value());
    const pid_t pid = *sidecar->child_pid();
    ::kill(pid, SIGKILL);
    int raw = 0;
    // Blocks until the killed child is collected, so the handle's own wait is certain to find
    // nothing left.
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);  // collected behind the handle's back
    c.act(*sidecar);
    // fmt checks format strings at compile time; fmt::runtime is needed because this one comes
    // from the table.
    EXPECT_EQ(log.count(fmt::format(fmt::runtime(c.line), pid)), 1u) << log.dump();
    EXPECT_FALSE(sidecar->child_pid().has_value());
  }
}

// Readiness belongs to our own live child: a stranger on the port answers
// connections, but not for it.
TEST_F(ProcessTest, AStrangerOnThePortDoesNotMakeOurChildReady) {
  struct Case {
    std::string name;
    EnvList child_env;
    std::chrono::milliseconds limit;
    std::string line;
  };
  // In the first case the child stays alive without listening, so the wait lasts its full 1500 ms.
  // In the second it tries to bind the port the stranger holds and exits with code 1, so the wait
  // ends well before 10 s. Both must return false, and the log line tells which way was taken.
  const std::vector<Case> cases = {
      {"child_alive_but_not_listening", {{"STUB_NO_LISTEN", "1"}}, 1500ms,
       "answers, but not from our child; waiting for the child"},
      {"child_cannot_bind_and_exits", {}, 10s, "inference: sidecar exited (Exited(1)) while waiting for ready"},
  };
  test::LooseProcess stranger(test::stub_path(), port);
  // The stranger has to hold the port before any child starts, or a child could bind it first and
  // rightly become ready.
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sidecar = make(test::stub_path());
    steer(*sidecar, c.child_env);
    ASSERT_TRUE(spawn(*sidecar).has_value());
    EXPECT_FALSE(sidecar->wait_until_ready(c.limit));
    EXPECT_FALSE(sidecar->is_ready());
    EXPECT_EQ(log.count(c.line), 1u) << log.dump();
    sidecar->shutdown();
  }
  // Stopping our children must not touch a process that merely shares the port number.
  EXPECT_TRUE(stranger.alive());
}

// When the socket tables cannot be read, only an answer to /ready that
// carries this run's token makes our child ready.
class UnreadableTablesTest : public SidecarTest {
 protected:
  std::shared_ptr<InferenceProcess> make_blind(const fs::path& bin) {
    InferenceProcess::Options options;
    // An empty optional means that the owner of the port cannot be told, which differs from true
    // (our child listens) and false (someone else does). It forces the fallback to the /ready
    // request.
    options.listener_check = [](pid_t, uint16_t) { return std::optional<bool>(); };
    return make(bin, std::move(options));
  }
  static constexpr std::string_view kFallbackLine =
      "inference: socket tables unreadable; readiness from the child's own /ready answer";
};

TEST_F(UnreadableTablesTest, OurChildAnsweringWithTheTokenIsReady) {
  auto sidecar = make_blind(test::stub_path());
  // The stub answers /ready only when steered to, and here that answer is the sole evidence for
  // readiness.
  steer(*sidecar, {{"STUB_ANSWER_READY", "1"}});
  ASSERT_TRUE(spawn(*sidecar).has_value());
  EXPECT_TRUE(sidecar->wait_until_ready(10s)) << log.dump();
  EXPECT_TRUE(sidecar->is_ready());
  EXPECT_EQ(log.count(kFallbackLine), 1u) << log.dump();
}

TEST_F(UnreadableTablesTest, AStrangerWithoutTheTokenDoesNotMakeOurRunningChildReady) {
  // As long as a real token, 64 characters, but not ours, so the refusal below is due to the value
  // and not to the length.
  const std::string strangers_token(64, 'a');
  test::LooseProcess stranger(test::stub_path(), port,
                              {{"STUB_ANSWER_READY", "1"}, {std::string(kTokenVariable), strangers_token}});
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }));
  // The stranger does answer /ready, only not to our token.
  auto strangers_client = sidecar_client_builder_with(strangers_token)->build(2s);
  ASSERT_TRUE(strangers_client.has_value());
  auto strangers_reply = strangers_client->get(fmt::format("http://127.0.0.1:{}/ready", port));
  ASSERT_TRUE(strangers_reply.has_value());
  EXPECT_EQ(strangers_reply->status, 200u);
  // This probe sends our own token. Together with the 200 above, it shows that the same stranger
  // is judged by the token and not by whether it answers at all.
  EXPECT_FALSE(endpoints::probe_ready(fmt::format("127.0.0.1:{}", port), 2s).responsive);

  auto sidecar = make_blind(test::stub_path());
  steer(*sidecar, {{"STUB_NO_LISTEN", "1"}});
  ASSERT_TRUE(spawn(*sidecar).has_value());
  EXPECT_FALSE(sidecar->wait_until_ready(1500ms));
  EXPECT_FALSE(sidecar->is_ready());
  // Rules out that the wait returned early because the child had exited; it was alive and still
  // not counted as ready.
  EXPECT_EQ(sidecar->reap_if_exited().kind, ReapResult::Kind::StillRunning);
  EXPECT_EQ(log.count(kFallbackLine), 1u) << log.dump();
  EXPECT_TRUE(stranger.alive());
}

TEST_F(ProcessTest, NoPortCheckWhileARestartRuns) {
  auto sidecar = make(test::stub_path());
  ASSERT_TRUE(spawn(*sidecar).has_value());
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }));
  {
    // The restart lasts as long as this object. The port already answers, so the failed wait
    // inside the block can only come from the restart, and the same child becomes ready once the
    // block ends.
    auto restart = sidecar->begin_restart();
    EXPECT_TRUE(sidecar->is_restarting());
    EXPECT_FALSE(sidecar->wait_until_ready(400ms));
    EXPECT_FALSE(log.contains("inference: ready after"));
  }
  EXPECT_FALSE(sidecar->is_restarting());
  EXPECT_TRUE(sidecar->wait_until_ready(2s));
}

TEST_F(ProcessTest, WaitingWithoutAChildEndsAtOnce) {
  auto sidecar = make(test::stub_path());
  // The limit of an hour makes the point: if the wait ran its time without a child, the test would
  // hang.
  EXPECT_FALSE(sidecar->wait_until_ready(std::chrono::hours(1)));
}

TEST_F(ProcessTest, TheMissingBinaryPlaceholderFailsEveryStart) {
  auto sidecar = make(std::string(kMissingBinPlaceholder));
  auto spawned = spawn(*sidecar);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error().kind, InferenceError::Kind::SpawnFailed);
  EXPECT_EQ(spawned.error().display(),
            "spawn failed: exec /__merlow-inference-bin-missing__: No such file or directory");
  // A start that fails at exec leaves the counter untouched, unlike a successful spawn or a
  // shutdown.
  EXPECT_EQ(sidecar->generation(), 0u);
  EXPECT_FALSE(sidecar->child_pid().has_value());
  EXPECT_EQ(sidecar->wait_ready().error().display(), "server did not become ready within 10s");
}

// In a test run the readiness wait stretches by the run's time scale, so a
// sidecar that listens only after the limit still counts as ready; outside one
// the limit holds. Either way the error names the limit.
TEST_F(ProcessTest, TheReadinessWaitStretchesByTheTimeScaleOnlyInATestRun) {
  struct Case {
    const char* name;
    std::optional<std::string> tag;
    bool ready;
  };
  for (const Case& c : {Case{"a test run", "1a2b", true}, Case{"no test run", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<InferenceProcess> sidecar;
    {
      // These variables are restored at the end of the block, before the spawn, so the stretched
      // limit has to be fixed when the handle is made. The run directory is cleared and the scale
      // set in both cases, which leaves the tag as the only difference.
      brindor::testing::ScopedEnv tag("BRINDOR_TEST_RUN_TAG", c.tag);
      brindor::testing::ScopedEnv dir("BRINDOR_TEST_RUN_DIR", std::nullopt);
      brindor::testing::ScopedEnv scale("BRINDOR_TEST_TIME_SCALE", "100");
      InferenceProcess::Options options;
      options.ready_limit = 1s;
      sidecar = make(test::stub_path(), options);
    }
    // The stub listens after 3 s against a limit of 1 s. Scaled by 100 the limit is 100 s and the
    // child is ready in time; unscaled, the wait gives up about 2 s too early.
    steer(*sidecar, {{"STUB_LISTEN_DELAY_MS", "3000"}});
    ASSERT_TRUE(spawn(*sidecar).has_value());
    const auto ready = sidecar->wait_ready();
    EXPECT_EQ(ready.has_value(), c.ready) << log.dump();
    if (!ready) {
      EXPECT_EQ(ready.error().display(), "server did not become ready within 1s");
    }
    sidecar->shutdown();
  }
}

// --- the life line -------------------------------------------------------------

// An application killed outright leaves no sidecar behind, though the thread
// that started it ended long before.
TEST_F(ProcessTest, TheSidecarEndsWhenTheApplicationIsKilled) {
  ASSERT_TRUE(fs::exists(test::voice_server_path())) << test::voice_server_path();
  const fs::path pid_file = home.path() / "sidecar.pid";
  platform::posix::SpawnSpec spec;
  spec.program = LIFE_LINE_HARNESS_PATH;
  // The harness expects exactly these three arguments, in this order: sidecar, port and pid file.
  spec.args = {test::voice_server_path().string(), std::to_string(port), pid_file.string()};
  spec.env = platform::posix::current_environment();
  auto app = platform::posix::spawn(spec);
  ASSERT_TRUE(app) << app.error().message;
  pid_t sidecar = 0;
  // Runs on every way out, including a failed ASSERT, so neither process outlives the test. A pid
  // of 0 means that the file was not read yet. The check for more than 1 matters because kill()
  // treats 0 and -1 as special targets: the caller's own group and every process it may signal.
  struct Cleanup {
    platform::posix::Child& app;
    pid_t& sidecar;
    ~Cleanup() {
      app.signal_group(SIGKILL);
      app.wait();
      if (sidecar > 1) platform::posix::signal_foreign_group(sidecar, SIGKILL);
    }
  } cleanup{*app, sidecar};

  ASSERT_TRUE(test::eventually([&] {
    std::ifstream in(pid_file);
    // The harness writes the number to a side file and renames it, so this read finds either no
    // file or the whole number. Until the file exists the extraction fails and the poll goes on.
    return static_cast<bool>(in >> sidecar);
  })) << brindor::testing::read_file(home.path() / ".local/state/io.brindor/inference.log");
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); })) << "the sidecar serves once its starter ended";

  // Goes to the application process alone, not to its group, so the sidecar receives no signal
  // from the test and its end must follow from the application's death.
  ASSERT_TRUE(app->signal(SIGKILL));
  EXPECT_EQ(app->wait().signal, SIGKILL);
  EXPECT_TRUE(test::group_gone(sidecar, brindor::testing::kEventuallyLimit)) << "the sidecar outlived the application";
  EXPECT_FALSE(test::port_answers(port));
}

TEST(CheckPort, AnswersOnlyWhileSomethingListens) {
  test::init_paths_once();
  const uint16_t port = test::free_port();
  EXPECT_FALSE(check_port("127.0.0.1", port));
  test::LooseProcess listener(test::stub_path(), port);
  EXPECT_TRUE(test::eventually([&] { return check_port("127.0.0.1", port); }));
  // A host that is no valid address gives false, just like a closed port, although the listener is
  // still running.
  EXPECT_FALSE(check_port("not a host", port));
}

}  // namespace
}  // namespace brindor::inference
