/*
 * Puts real processes on a loopback port and checks which of them a reclaim may signal. In the
 * fixture tests LooseProcess, a spawned child or a second run of this program takes the port, a
 * handle from make() calls reclaim_orphan_port(), and the outcome is read from exit statuses, the
 * port and the captured log. A different executable, the handle's own child and the sidecar of a
 * copy that still runs are spared; a leftover running the same executable gets SIGTERM, and
 * SIGKILL if it stays. The tests wait until the port answers before they reclaim, since an
 * occupant that is not listening yet would leave nothing to find.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <csignal>
#include <regex>
#include <thread>
#include <vector>
#include <unistd.h>

#include <fmt/format.h>

#include "inference/inference_process.h"
#include "inference/port_reclaim.h"
#include "platform/posix/process.h"
#include "sidecar_fixture.h"
#include "support/temp_home.h"

namespace brindor::inference {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ParseListenerPids, KeepsWholeIdsOfTwoAndAbove) {
  EXPECT_THAT(parse_listener_pids("4242\n  17 \n\n"), ElementsAre(4242, 17));
  EXPECT_THAT(parse_listener_pids(""), IsEmpty());
  // A line counts only as a whole, so "12abc" is not read as 12, and a sign or a fraction rules a
  // line out too.
  EXPECT_THAT(parse_listener_pids("lsof: WARNING: can't stat\n12abc\n+5\n3.0\n"), IsEmpty());
  // 0, 1 and negative numbers have special meanings for kill(), and 99999999999 does not fit a
  // 32-bit pid_t, so it has to be dropped rather than wrapped to some other process id.
  EXPECT_THAT(parse_listener_pids("0\n1\n-77\n99999999999\n"), IsEmpty());
  // Bytes that are not text spoil only their own line; the carriage return after 88 is tolerated.
  EXPECT_THAT(parse_listener_pids("\xff\xfe\n88\r\n"), ElementsAre(88));
}

// kill() reads 0 as the caller's own group and -1 as every process it may signal, and a group
// signal to 1 would be negated into that same -1. Signal 0 only probes for existence, so nothing
// is harmed should one of these calls get through.
TEST(Signals, NeverReachAPidBelowTwoOurOwnGroupOrAReapedChild) {
  for (pid_t pid : {-1, 0, 1}) {
    platform::posix::Child child(pid);
    EXPECT_FALSE(child.signal_group(0)) << pid;
    EXPECT_FALSE(child.signal(0)) << pid;
    EXPECT_FALSE(platform::posix::signal_foreign_group(pid, 0)) << pid;
    EXPECT_FALSE(platform::posix::signal_foreign_process(pid, 0)) << pid;
  }
  EXPECT_FALSE(platform::posix::signal_foreign_group(::getpgrp(), 0));
  EXPECT_FALSE(platform::posix::signal_foreign_process(::getpid(), 0));

  test::init_paths_once();
  test::LooseProcess loose(test::stub_path(), test::free_port(), {{"STUB_EXIT_AFTER_MS", "0"}});
  loose.wait();
  // alive() asks try_wait(), so this holds only if the exit status stays available after wait()
  // has reaped the child. The kernel may hand a reaped id to an unrelated process.
  EXPECT_FALSE(loose.alive());
}

class ReclaimTest : public test::SidecarTest {};

TEST_F(ReclaimTest, AStrangerOnThePortIsLeftAlone) {
  test::LooseProcess stranger(test::stub_path(), port);
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }));
  auto sidecar = make(test::voice_server_path());  // a different executable

  sidecar->reclaim_orphan_port();
  EXPECT_TRUE(stranger.alive());
  EXPECT_TRUE(test::port_answers(port));
  EXPECT_EQ(log.count(fmt::format("inference: 127.0.0.1:{} already in use — reclaiming from an orphan sidecar", port)), 1u);
  EXPECT_EQ(log.count(fmt::format("inference: reclaim leaves pid={} alone: it runs {}, not the sidecar", stranger.pid(),
                                  test::stub_path().string())),
            2u)
      << "asked twice, at the first signal and at the forced one\n"
      << log.dump();
  // The needle has no pid and no force value, so it rules out both the first and the forced
  // signal.
  EXPECT_EQ(log.count("inference: reclaim kill"), 0u);
  EXPECT_EQ(log.count(fmt::format("inference: 127.0.0.1:{} still in use after reclaim attempt", port)), 1u);
}

// Both rounds share one handle and one log. Lines that name a pid are counted by that pid; the
// closing line names none and is compared with its count from before the round.
TEST_F(ReclaimTest, ALeftoverSidecarIsTerminatedAndAStubbornOneKilled) {
  struct Case {
    std::string name;
    test::EnvPairs env;
    // The signal expected to end the leftover, which also tells whether a forced kill has to
    // appear in the log.
    int signal;
  };
  const std::vector<Case> cases = {
      {"terminated", {{"STUB_GRANDCHILD", "1"}}, SIGTERM},
      {"ignores_term", {{"STUB_IGNORE_TERM", "1"}}, SIGKILL},
  };
  auto sidecar = make(test::stub_path());  // the leftover runs our sidecar executable
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LooseProcess leftover(test::stub_path(), port, c.env);
    ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }));
    const size_t reclaimed_before = log.count("inference: orphan port reclaimed after ~");

    sidecar->reclaim_orphan_port();
    EXPECT_FALSE(test::port_answers(port));
    auto status = leftover.wait();
    EXPECT_EQ(status.signal, c.signal);
    // The leader's exit is not enough: a process it started would stay behind in the group if only
    // the leader were signalled.
    EXPECT_TRUE(test::group_gone(leftover.pid()));
    EXPECT_EQ(log.count(fmt::format("inference: reclaim kill pid={} pgid={} force=false", leftover.pid(), leftover.pid())),
              1u)
        << log.dump();
    // The leftover leads its own group, so pid and pgid are the same number here.
    EXPECT_EQ(log.count(fmt::format("inference: reclaim kill pid={} pgid={} force=true", leftover.pid(), leftover.pid())),
              c.signal == SIGKILL ? 1u : 0u);
    EXPECT_EQ(log.count("inference: orphan port reclaimed after ~"), reclaimed_before + 1);
    if (c.signal == SIGKILL) {
      // The forced signal goes out at the eleventh check, about a second in.
      EXPECT_TRUE(log.contains("inference: orphan port reclaimed after ~1000ms") ||
                  log.contains("inference: orphan port reclaimed after ~1100ms"))
          << log.dump();
    }
  }
}

// The leftover shares the process group of the test, so the reclaim has to fall back from the
// group to the single pid.
TEST_F(ReclaimTest, ALeftoverInOurOwnProcessGroupIsSignalledAlone) {
  test::LooseProcess leftover(test::stub_path(), port, {}, /*new_session=*/false);
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }));
  auto sidecar = make(test::stub_path());

  sidecar->reclaim_orphan_port();  // had it signalled our group, this test would have ended here
  EXPECT_EQ(leftover.wait().signal, SIGTERM);
  // The logged pgid is the test's own group, not the pid of the leftover as in the test above.
  EXPECT_EQ(log.count(fmt::format("inference: reclaim kill pid={} pgid={} force=false", leftover.pid(), ::getpgrp())), 1u)
      << log.dump();
}

TEST_F(ReclaimTest, OurOwnChildIsNeverSignalled) {
  auto sidecar = make(test::stub_path());
  ASSERT_TRUE(spawn(*sidecar).has_value());
  ASSERT_TRUE(sidecar->wait_ready().has_value());
  const pid_t pid = *sidecar->child_pid();

  // Each of the two calls has to find out by itself that the port belongs to the held child, hence
  // two stand-down lines below.
  EXPECT_FALSE(sidecar->kill_orphans_unless_owned(true));
  sidecar->reclaim_orphan_port();
  EXPECT_EQ(log.count("inference: port held by our own child; reclaim stands down"), 2u);
  // Still running under the same pid means the child was neither killed nor quietly replaced.
  EXPECT_EQ(sidecar->reap_if_exited().kind, ReapResult::Kind::StillRunning);
  EXPECT_EQ(sidecar->child_pid(), pid);
}

// The other copy of the program in the test below: this test program run again,
// this test alone, holding a sidecar on the port it is given until it is killed.
constexpr const char* kOwnerPortVariable = "BRINDOR_TEST_RECLAIM_OWNER_PORT";

// Skips itself in a normal run, where the variable is not set. When the copy dies by SIGKILL, the
// destructor of LooseProcess does not run, and so the stub outlives it as the orphan the next test
// needs.
TEST(ReclaimOwnerHelper, HoldsASidecarUntilKilled) {
  const char* port = std::getenv(kOwnerPortVariable);
  if (!port) GTEST_SKIP() << "runs only as the other copy of ReclaimTest.ASidecarOfALiveCopyIsLeftAloneUntilThatCopyIsGone";
  test::LooseProcess sidecar(test::stub_path(), static_cast<uint16_t>(std::stoi(port)));
  // The sleep also bounds the copy's life if the other test ends early: on waking, the destructor
  // kills the stub.
  std::this_thread::sleep_for(120s);  // killed long before
}

// The same stub is met twice: first while the process that started it runs, then after that
// process was killed. Only the second reclaim may signal it.
TEST_F(ReclaimTest, ASidecarOfALiveCopyIsLeftAloneUntilThatCopyIsGone) {
  testing::TempDir scratch;
  platform::posix::SpawnSpec spec;
  spec.program = *platform::posix::process_executable(::getpid());
  spec.args = {"--gtest_filter=ReclaimOwnerHelper.HoldsASidecarUntilKilled"};
  spec.env = platform::posix::current_environment();
  // The copy runs the one helper test its filter names, whichever share of the tests this run has.
  std::erase_if(spec.env, [](const auto& v) { return v.first == "GTEST_SHARD_INDEX" || v.first == "GTEST_TOTAL_SHARDS"; });
  spec.env.emplace_back(kOwnerPortVariable, std::to_string(port));
  spec.output_append = scratch.path() / "copy.txt";
  auto copy = platform::posix::spawn(spec);
  ASSERT_TRUE(copy.has_value());
  std::smatch m;
  const std::regex pid_line(R"(stub pid=(\d+))");
  // The matches in m point into this string, so it lives outside the lambda and must not change
  // until m[1] has been read.
  std::string text;
  ASSERT_TRUE(test::eventually([&] {
    text = testing::read_file(scratch.path() / "copy.txt");
    return test::port_answers(port) && std::regex_search(text, m, pid_line);
  })) << text;
  const pid_t theirs = static_cast<pid_t>(std::stol(m[1]));
  // The stub is a child of the copy, not of this test, so no Child object here cleans it up. The
  // guard kills its whole group however the test ends, a failed assertion included.
  struct KillAtEnd {
    pid_t group;
    ~KillAtEnd() { ::kill(-group, SIGKILL); }
  } leftover_guard{theirs};
  auto sidecar = make(test::stub_path());

  sidecar->reclaim_orphan_port();
  EXPECT_TRUE(test::port_answers(port));
  EXPECT_EQ(log.count(fmt::format("inference: 127.0.0.1:{} is held by pid={}, the sidecar of another running copy (pid={} ",
                                  port, theirs, copy->pid())),
            1u)
      << log.dump();
  EXPECT_EQ(log.count("inference: reclaim kill"), 0u);
  EXPECT_EQ(log.count("still in use after reclaim attempt"), 0u) << "no waiting for a port that stays taken";

  // Once that copy is gone its sidecar is an orphan.
  ASSERT_TRUE(copy->signal(SIGKILL));
  // Reaping matters: until then the killed copy remains as a zombie whose pid still exists, and it
  // could pass for a running owner.
  copy->wait();
  sidecar->reclaim_orphan_port();
  EXPECT_FALSE(test::port_answers(port));
  EXPECT_TRUE(test::group_gone(theirs));
  EXPECT_EQ(log.count(fmt::format("inference: reclaim kill pid={} pgid={} force=false", theirs, theirs)), 1u) << log.dump();
}

TEST_F(ReclaimTest, ANothingOnThePortIsANoOp) {
  auto sidecar = make(test::stub_path());
  sidecar->reclaim_orphan_port();
  // Even the line about a port in use must be absent, so the free port is noticed before anything
  // is logged.
  EXPECT_TRUE(log.messages().empty()) << log.dump();
}

}  // namespace
}  // namespace brindor::inference
