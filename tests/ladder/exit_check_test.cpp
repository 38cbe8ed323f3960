// The check after a failed clip against the test stand-in sidecar: an exit
// explains the failure, is recovered by exactly one path when the exit
// monitor races the check, and decides the failure's telemetry code.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "dictation/failure_supervision.h"
#include "host_rig.h"

namespace brindor::ladder::test {
namespace {

using inference::test::eventually;
using Kind = inference::SupervisionOutcome::Kind;

class ExitCheck : public inference::test::SidecarTest {
 protected:
  // A stand-in sidecar on the stepped clock, ready; with the exit monitor when asked.
  void start(bool monitor) {
    sidecar = make(inference::test::stub_path(), /*stepped_clock=*/true);
    if (monitor) inference::InferenceProcess::install_exit_monitor(sidecar, outcomes.reporter());
    ASSERT_TRUE(spawn(*sidecar).has_value());
    ASSERT_TRUE(sidecar->wait_ready().has_value()) << log.dump();
  }
  void kill_child() {
    const pid_t pid = *sidecar->child_pid();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(inference::test::group_gone(pid));
  }
  // Lets the `n`-th automatic respawn through its backoff.
  void pass_backoff(size_t n) {
    ASSERT_TRUE(eventually([&] { return log.count("inference: auto-respawning sidecar after") == n; })) << log.dump();
    clock.advance(2s);
  }

  std::shared_ptr<inference::InferenceProcess> sidecar;
};

TEST_F(ExitCheck, ExactlyOneRecoveryPerExitWhenTheMonitorAndTheCheckRace) {
  ASSERT_NO_FATAL_FAILURE(start(/*monitor=*/true));
  // The check starts at different moments of the monitor's 100 ms tick.
  const std::chrono::milliseconds delays[] = {0ms, 20ms, 60ms, 95ms, 140ms};
  size_t recoveries = 0;
  for (size_t round = 0; round < std::size(delays); ++round) {
    const uint64_t start_gen = sidecar->generation();
    const size_t reported_before = outcomes.all().size();
    ASSERT_NO_FATAL_FAILURE(kill_child());
    std::this_thread::sleep_for(delays[round]);
    auto check = std::async(std::launch::async, [&] {
      return dictation::supervise_sidecar_after_failure(*sidecar, start_gen, start_gen);
    });
    ASSERT_NO_FATAL_FAILURE(pass_backoff(++recoveries));
    const auto outcome = check.get();
    ASSERT_TRUE(eventually([&] { return sidecar->is_ready() && !sidecar->is_respawning(); })) << log.dump();
    std::this_thread::sleep_for(250ms);  // a second recovery would have begun by now

    EXPECT_EQ(log.count("inference: auto-respawning sidecar after"), recoveries) << "round " << round << log.dump();
    EXPECT_EQ(log.count("inference: auto-respawn suppressed"), 0u) << "round " << round;
    EXPECT_EQ(sidecar->generation(), start_gen + 1) << "round " << round;
    const bool monitor_recovered = outcomes.all().size() > reported_before;
    EXPECT_TRUE(outcome.kind == Kind::Attempted || outcome.kind == Kind::OwnedElsewhere ||
                outcome.kind == Kind::StillRunning)
        << "round " << round;
    EXPECT_NE(outcome.kind == Kind::Attempted, monitor_recovered) << "round " << round;
    clock.advance(601s);  // the next exit has a respawn budget again
  }
}

// A readiness wait may reap the child without claiming its exit; the check
// then owns the recovery, and a second check finds it owned.
TEST_F(ExitCheck, AnExitReapedWithoutAClaimIsRecoveredByTheCheckOnce) {
  ASSERT_NO_FATAL_FAILURE(start(/*monitor=*/false));
  const uint64_t gen = sidecar->generation();
  ASSERT_NO_FATAL_FAILURE(kill_child());
  ASSERT_EQ(sidecar->reap_if_exited().kind, inference::ReapResult::Kind::Ended);
  EXPECT_FALSE(sidecar->last_exit().claimed);

  auto check = std::async(std::launch::async, [&] { return dictation::supervise_sidecar_after_failure(*sidecar, gen, gen); });
  ASSERT_NO_FATAL_FAILURE(pass_backoff(1));
  const auto outcome = check.get();
  EXPECT_EQ(outcome.kind, Kind::Attempted);
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_TRUE(outcome.result->has_value());
  EXPECT_TRUE(log.contains("inference: sidecar exited (Signaled) around an in-flight request"));
  EXPECT_TRUE(sidecar->is_ready());

  EXPECT_EQ(dictation::supervise_sidecar_after_failure(*sidecar, gen, gen).kind, Kind::OwnedElsewhere);
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after"), 1u);
}

TEST_F(ExitCheck, TheTelemetryCodeFollowsWhetherAnExitExplainsTheFailure) {
  ASSERT_NO_FATAL_FAILURE(start(/*monitor=*/false));
  const uint64_t gen = sidecar->generation();
  dictation::FailureReport transport;
  transport.backend = "mlx_local";
  transport.start_generation = gen;
  transport.end_generation = gen;
  transport.telemetry_code = "transport_failed";
  transport.exit_suspect = true;

  struct Row {
    const char* name;
    dictation::FailureReport report;
    std::vector<std::string> recorded;
  };
  dictation::FailureReport memory = transport;
  memory.first_guard = core::state::GuardCause::NotEnoughMemory;
  memory.fallback = "none";
  memory.telemetry_code = "not_enough_memory";
  memory.exit_suspect = false;
  dictation::FailureReport offered = memory;
  offered.retry_offered = true;
  const Row rows[] = {
      {"a_running_sidecar_leaves_the_code", transport, {"error transport_failed mlx_local"}},
      {"a_guard_without_an_offer", memory, {"guard not_enough_memory mlx_local none"}},
      {"a_guard_with_an_offer_records_nothing", offered, {}},
  };
  for (const auto& row : rows) {
    RecordingTelemetry telemetry;
    dictation::record_failure(sidecar.get(), nullptr, telemetry, row.report);
    EXPECT_EQ(telemetry.entries(), row.recorded) << row.name;
  }

  // The same transport failure with the sidecar gone under it.
  ASSERT_NO_FATAL_FAILURE(kill_child());
  RecordingTelemetry telemetry;
  auto check = std::async(std::launch::async, [&] { dictation::record_failure(sidecar.get(), nullptr, telemetry, transport); });
  ASSERT_NO_FATAL_FAILURE(pass_backoff(1));
  check.get();
  EXPECT_EQ(telemetry.entries(), std::vector<std::string>{"error sidecar_exited mlx_local"});
  EXPECT_TRUE(sidecar->is_ready());
}

}  // namespace
}  // namespace brindor::ladder::test
