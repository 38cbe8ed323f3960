#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <csignal>
#include <unistd.h>

#include <fmt/format.h>

#include "inference/inference_process.h"
#include "inference/port_reclaim.h"
#include "platform/posix/process.h"
#include "sidecar_fixture.h"

namespace brindor::inference {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ParseListenerPids, KeepsWholeIdsOfTwoAndAbove) {
  EXPECT_THAT(parse_listener_pids("4242\n  17 \n\n"), ElementsAre(4242, 17));
  EXPECT_THAT(parse_listener_pids(""), IsEmpty());
  EXPECT_THAT(parse_listener_pids("lsof: WARNING: can't stat\n12abc\n+5\n3.0\n"), IsEmpty());
  EXPECT_THAT(parse_listener_pids("0\n1\n-77\n99999999999\n"), IsEmpty());
  EXPECT_THAT(parse_listener_pids("\xff\xfe\n88\r\n"), ElementsAre(88));
}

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
  EXPECT_EQ(log.count("inference: reclaim kill"), 0u);
  EXPECT_EQ(log.count(fmt::format("inference: 127.0.0.1:{} still in use after reclaim attempt", port)), 1u);
}

TEST_F(ReclaimTest, ALeftoverSidecarIsTerminatedAndAStubbornOneKilled) {
  struct Case {
    std::string name;
    test::EnvPairs env;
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
    EXPECT_TRUE(test::group_gone(leftover.pid()));
    EXPECT_EQ(log.count(fmt::format("inference: reclaim kill pid={} pgid={} force=false", leftover.pid(), leftover.pid())),
              1u)
        << log.dump();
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

TEST_F(ReclaimTest, ALeftoverInOurOwnProcessGroupIsSignalledAlone) {
  test::LooseProcess leftover(test::stub_path(), port, {}, /*new_session=*/false);
  ASSERT_TRUE(test::eventually([&] { return test::port_answers(port); }));
  auto sidecar = make(test::stub_path());

  sidecar->reclaim_orphan_port();  // had it signalled our group, this test would have ended here
  EXPECT_EQ(leftover.wait().signal, SIGTERM);
  EXPECT_EQ(log.count(fmt::format("inference: reclaim kill pid={} pgid={} force=false", leftover.pid(), ::getpgrp())), 1u)
      << log.dump();
}

TEST_F(ReclaimTest, OurOwnChildIsNeverSignalled) {
  auto sidecar = make(test::stub_path());
  ASSERT_TRUE(spawn(*sidecar).has_value());
  ASSERT_TRUE(sidecar->wait_ready().has_value());
  const pid_t pid = *sidecar->child_pid();

  EXPECT_FALSE(sidecar->kill_orphans_unless_owned(true));
  sidecar->reclaim_orphan_port();
  EXPECT_EQ(log.count("inference: port held by our own child; reclaim stands down"), 2u);
  EXPECT_EQ(sidecar->reap_if_exited().kind, ReapResult::Kind::StillRunning);
  EXPECT_EQ(sidecar->child_pid(), pid);
}

TEST_F(ReclaimTest, ANothingOnThePortIsANoOp) {
  auto sidecar = make(test::stub_path());
  sidecar->reclaim_orphan_port();
  EXPECT_TRUE(log.messages().empty()) << log.dump();
}

}  // namespace
}  // namespace brindor::inference
