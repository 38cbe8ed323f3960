/*
 * Kills stub sidecars and checks how their exits are noticed, claimed and recovered within the
 * respawn budget. The usual path is started_sidecar(), kill_child(), a wait for the backoff line
 * in the log, a step of the clock, and then the outcome that the monitor reports to `outcomes`.
 * Backoff, budget and the age of an exit run on the stepped clock and move only when a test
 * advances it, while processes and threads run in real time and are polled. The clock must
 * therefore not be stepped until the log shows that the recovery has begun its backoff.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include <fmt/format.h>

#include "inference/inference_process.h"
#include "sidecar_fixture.h"

namespace brindor::inference {
namespace {

using namespace std::chrono_literals;
using Kind = SupervisionOutcome::Kind;

class RecoveryTest : public test::SidecarTest {
 protected:
  // A stub sidecar with the exit monitor installed, on the stepped clock.
  std::shared_ptr<InferenceProcess> started_sidecar() {
    auto sidecar = make(test::stub_path(), /*stepped_clock=*/true);
    // Installed before the first spawn, so the monitor is in place for the first child's exit.
    InferenceProcess::install_exit_monitor(sidecar, outcomes.reporter());
    start(*sidecar);
    return sidecar;
  }
  // A failed ASSERT returns from this helper only; the calling test goes on and may then fail on a
  // missing child.
  void start(InferenceProcess& sidecar) {
    ASSERT_TRUE(spawn(sidecar).has_value());
    ASSERT_TRUE(sidecar.wait_ready().has_value()) << log.dump();
  }
  // Needs a held child, as the pid is dereferenced unchecked. SIGKILL cannot be caught, so the
  // exit is reported as signaled.
  static void kill_child(InferenceProcess& sidecar) { ::kill(*sidecar.child_pid(), SIGKILL); }
  // Lets the `attempt`-th respawn go on once it began its backoff.
  void pass_the_backoff(size_t attempt) {
    // The count runs over the whole test: a second respawn is attempt 2, even when the first one
    // stood down. Stepping the clock before this line appears could come too early for the backoff
    // to see it.
    ASSERT_TRUE(test::eventually([&] { return log.count("inference: auto-respawning sidecar after") == attempt; }))
        << log.dump();
    clock.advance(2s);
  }
  static void expect_respawned(const SupervisionOutcome& o) {
    EXPECT_EQ(o.kind, Kind::Attempted);
    EXPECT_EQ(o.exit, ExitKind::signaled());
    // Has to be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(o.result.has_value());
    EXPECT_TRUE(o.result->has_value()) << o.result->error().display();
  }
};

TEST_F(RecoveryTest, AKilledSidecarIsRespawnedOnceAndASecondKillWithinTheBudgetIsNot) {
  auto sidecar = started_sidecar();
  EXPECT_FALSE(sidecar->respawn_budget_spent());
  const pid_t first = *sidecar->child_pid();
  const uint64_t g = sidecar->generation();

  kill_child(*sidecar);
  pass_the_backoff(1);
  ASSERT_EQ(outcomes.wait_for(1), 1u) << log.dump();
  expect_respawned(outcomes.all()[0]);
  EXPECT_TRUE(sidecar->is_ready());
  EXPECT_NE(sidecar->child_pid(), first);
  // Each spawn raises the generation by one, so exactly one respawn took place.
  EXPECT_EQ(sidecar->generation(), g + 1);
  EXPECT_FALSE(sidecar->is_respawning());
  EXPECT_EQ(log.count("inference: sidecar exited (Signaled) between requests; noticed by the exit monitor"), 1u);
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after Signaled (backoff 2s)"), 1u);

  // Five minutes later: suppressed at once, no backoff, the sidecar stays down.
  clock.advance(300s);
  kill_child(*sidecar);
  // Waits without stepping the clock: a suppressed recovery that went through the backoff would
  // never report here.
  ASSERT_EQ(outcomes.wait_for(2), 2u) << log.dump();
  EXPECT_EQ(outcomes.all()[1].kind, Kind::Suppressed);
  EXPECT_EQ(outcomes.all()[1].exit, ExitKind::signaled());
  EXPECT_EQ(log.count("inference: auto-respawn suppressed (one already used within 600s); leaving the sidecar down "
                      "for a user-driven restart"),
            1u);
  EXPECT_FALSE(sidecar->child_pid().has_value());
  EXPECT_FALSE(sidecar->is_respawning());

  // The budget counts from the start of the attempt: spent at 599 s, back at 600 s.
  clock.advance(297s);
  // The attempt began before its own backoff, so 2 s + 300 s + 297 s = 599 s have passed and the
  // budget of 600 s is still spent.
  EXPECT_TRUE(sidecar->respawn_budget_spent());
  clock.advance(1s);
  EXPECT_FALSE(sidecar->respawn_budget_spent());

  // A user restart later, the next exit is respawned again.
  start(*sidecar);
  kill_child(*sidecar);
  pass_the_backoff(2);
  ASSERT_EQ(outcomes.wait_for(3), 3u) << log.dump();
  expect_respawned(outcomes.all()[2]);
}

// The attempt spends the budget before it waits, so a recovery that gives way to the shutdown has
// to hand it back; otherwise the next exit would be suppressed.
TEST_F(RecoveryTest, AShutdownDuringTheBackoffStandsDownAndRefundsTheBudget) {
  auto sidecar = started_sidecar();
  kill_child(*sidecar);
  ASSERT_TRUE(test::eventually([&] { return log.contains("inference: auto-respawning sidecar after"); }));
  sidecar->shutdown();  // the quit
  // Carries the recovery past its backoff, after which it finds that the shutdown has taken over.
  clock.advance(2s);

  ASSERT_EQ(outcomes.wait_for(1), 1u) << log.dump();
  EXPECT_EQ(outcomes.all()[0].kind, Kind::StoodDown);
  EXPECT_EQ(outcomes.all()[0].exit, ExitKind::signaled());
  EXPECT_EQ(log.count("inference: auto-respawn after Signaled stood down: a newer lifecycle action owns the slot"), 1u);
  EXPECT_FALSE(sidecar->respawn_budget_spent());
  EXPECT_FALSE(sidecar->is_respawning());
  EXPECT_FALSE(sidecar->child_pid().has_value());
  EXPECT_EQ(log.count("inference: spawned pid="), 1u) << "nothing was started after the shutdown";

  // The refunded budget covers the next exit.
  start(*sidecar);
  kill_child(*sidecar);
  // Attempt 2, because the recovery that stood down had already logged its backoff line.
  pass_the_backoff(2);
  ASSERT_EQ(outcomes.wait_for(2), 2u) << log.dump();
  expect_respawned(outcomes.all()[1]);
}

TEST_F(RecoveryTest, AnExitGetsOneRecoveryWhenTheSupervisionReadRacesTheMonitor) {
  auto sidecar = started_sidecar();
  kill_child(*sidecar);
  // child_state() notices exits too, so this polling competes with the monitor for the same one.
  // Whichever is first claims it, and the other must leave it alone.
  ASSERT_TRUE(test::eventually([&] { return sidecar->child_state(); }));
  pass_the_backoff(1);
  ASSERT_EQ(outcomes.wait_for(1), 1u) << log.dump();
  expect_respawned(outcomes.all()[0]);

  // Expected to run into its time limit: wait_for() returns the number of outcomes so far, and
  // half a second of real time must not bring another.
  EXPECT_EQ(outcomes.wait_for(2, 500ms), 1u) << "a second recovery of the same exit";
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after"), 1u) << log.dump();
  EXPECT_FALSE(sidecar->child_state()) << "the respawned child runs";
}

TEST_F(RecoveryTest, WithoutAMonitorTheSupervisionReadOnlyLogsTheExit) {
  auto sidecar = make(test::stub_path(), true);
  start(*sidecar);
  kill_child(*sidecar);
  ASSERT_TRUE(test::eventually([&] { return sidecar->child_state(); }));
  EXPECT_EQ(log.count("at the supervision read; no monitor installed, left to the failure path"), 1u) << log.dump();
  EXPECT_FALSE(sidecar->is_respawning());
  // Unclaimed, so the exit remains open to whoever handles the failure.
  EXPECT_FALSE(sidecar->last_exit().claimed);
}

TEST_F(RecoveryTest, AnExitIsAttributableForFiveSecondsWithinItsGenerations) {
  auto sidecar = make(test::stub_path(), true);
  steer(*sidecar, {{"STUB_EXIT_AFTER_MS", "0"}, {"STUB_EXIT_CODE", "1"}});
  ASSERT_TRUE(spawn(*sidecar).has_value());
  const uint64_t g = sidecar->generation();
  // The exit is recorded when it is reaped, and the stepped clock stands still meanwhile, so its
  // age is exactly zero at the checks below.
  ASSERT_TRUE(test::eventually([&] { return sidecar->reap_if_exited().kind == ReapResult::Kind::Ended; }));

  EXPECT_TRUE(sidecar->attributable_exit(g, g).has_value());
  EXPECT_TRUE(sidecar->attributable_exit(0, g + 3).has_value());
  EXPECT_FALSE(sidecar->attributable_exit(g + 1, g + 3).has_value());
  EXPECT_FALSE(sidecar->attributable_exit(0, g - 1).has_value());
  clock.advance(5s);
  EXPECT_TRUE(sidecar->attributable_exit(g, g).has_value()) << "5 s exactly still counts";
  clock.advance(1ms);
  EXPECT_FALSE(sidecar->attributable_exit(g, g).has_value());
}

// The generation guards against a late verdict: a request that hung on an earlier child must not
// kill the one that replaced it.
TEST_F(RecoveryTest, AHungChildIsKilledOnlyForItsOwnGenerationAndRecoveredOnce) {
  auto sidecar = started_sidecar();
  const uint64_t g = sidecar->generation();
  const pid_t pid = *sidecar->child_pid();

  EXPECT_FALSE(sidecar->kill_hung_child(g - 1, "stale").has_value());
  EXPECT_EQ(log.count(fmt::format(
                "inference: not killing the sidecar: the attempt hung on generation {} and generation {} is running now",
                g - 1, g)),
            1u);
  EXPECT_EQ(sidecar->child_pid(), pid);

  // Returns the exit already claimed and leaves the handle marked as respawning, though no
  // recovery has begun. The claim keeps the monitor off, so the caller has to pass the exit to
  // recover_after_exit().
  auto killed = sidecar->kill_hung_child(g, "no answer for 30s");
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->kind, ExitKind::hung());
  EXPECT_TRUE(killed->claimed);
  EXPECT_EQ(killed->generation, g);
  EXPECT_TRUE(test::group_gone(pid));
  EXPECT_TRUE(sidecar->is_respawning());
  EXPECT_FALSE(sidecar->is_ready());
  EXPECT_EQ(log.count(fmt::format("inference: killing the hung sidecar (pid=Some({}), generation {}) and respawning it "
                                  "through the auto-respawn budget: no answer for 30s",
                                  pid, g)),
            1u);
  EXPECT_EQ(log.count(fmt::format("inference: hung sidecar pid=Some({}) killed and reaped", pid)), 1u);
  // Far beyond the five seconds allowed above: a claimed exit does not age while its recovery is
  // pending.
  clock.advance(std::chrono::hours(1));
  EXPECT_TRUE(sidecar->attributable_exit(g, g).has_value()) << "claimed while the respawn runs";

  // The caller hands the exit to the recovery.
  auto recovered = std::async(std::launch::async, [&] { return sidecar->recover_after_exit(*killed); });
  ASSERT_TRUE(test::eventually([&] { return log.contains("inference: auto-respawning sidecar after Hung (backoff 2s)"); }));
  clock.advance(2s);
  ASSERT_EQ(recovered.wait_for(15s), std::future_status::ready);
  auto outcome = recovered.get();
  EXPECT_EQ(outcome.kind, Kind::Attempted);
  EXPECT_EQ(outcome.exit, ExitKind::hung());
  EXPECT_TRUE(outcome.result && outcome.result->has_value());
  EXPECT_TRUE(sidecar->is_ready());
  EXPECT_FALSE(sidecar->is_respawning());
  // The outcome went back to the caller directly, so anything that reached the reporter would be a
  // second recovery.
  EXPECT_EQ(outcomes.wait_for(1, 300ms), 0u) << "the monitor recovered the killed child as well";

  sidecar->shutdown();
  EXPECT_FALSE(sidecar->kill_hung_child(sidecar->generation(), "gone").has_value());
  EXPECT_EQ(log.count("inference: not killing the sidecar: no child held"), 1u);
}

}  // namespace
}  // namespace brindor::inference
