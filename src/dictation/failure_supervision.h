#pragma once
// What becomes of the sidecar after a clip's transcription failed.
//
// The hung-sidecar decision runs on the failing task: when the client's own
// ceiling fired on a sidecar process that is still alive, that process is
// killed and the automatic respawn replaces it; otherwise it is left alone.
//
// The exit check runs on a task of its own once the user has been told: it
// finds out whether a sidecar exit explains the failure, recovers that exit
// when no other path (the exit monitor, a kill) has claimed it, reports the
// result, and records the failure's telemetry. Each exit is recovered once:
// the first path that claims its record owns it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "dictation/retry_host.h"
#include "dictation/take_host.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "shell/app.h"

namespace brindor::dictation::attempt_ladder {

enum class HungDecision : uint8_t {
  ReportedBySidecar = 0,  // left alone, silently
  NoLiveChild = 1,        // left alone: its exit is recovered by the failure path
  BudgetSpent = 2,        // left alone: the one respawn of the window is used
  KillFirstAttempt = 3,
  KillLaterAttempt = 4,
};

// The reason text of a decision that leaves the sidecar alone; none for a kill.
std::optional<std::string_view> leave_alone_reason(HungDecision decision);

// The first row that applies. `client_ceiling` is whether the client's
// ceiling, not the sidecar, raised the timeout.
HungDecision decide_hung(bool client_ceiling, bool no_live_child, bool budget_spent, uint8_t attempt);

// Acts only on an on-device timeout. Answers whether the respawn budget was
// found spent and the generation seen (budget not spent, generation 1, when
// nothing was decided).
dictation::HungVerdict supervise_hung_sidecar(RetryHost& host, const core::error::ClientError& failure,
                                              uint64_t attempt_generation, uint8_t attempt);

}  // namespace brindor::dictation::attempt_ladder

namespace brindor::dictation {

// Whether a recorded exit explains the failure, recovering it when this path
// is the one to claim it. Blocks for the recovery (its backoff, the spawn and
// the readiness wait).
inference::SupervisionOutcome supervise_sidecar_after_failure(inference::InferenceProcess& sidecar,
                                                              uint64_t start_generation, uint64_t end_generation);

// Publishes an outcome (log lines and the inference status); true when the
// failure is put down to a sidecar exit.
using SupervisionReport = std::function<bool(const inference::SupervisionOutcome&)>;

// The exit check, its report and the failure's telemetry.
void record_failure(inference::InferenceProcess* sidecar, const SupervisionReport& report, TakeTelemetry& telemetry,
                    const FailureReport& failure);

// The application's failure supervision over the sidecar, its supervisor and a retry host.
class SidecarFailureSupervisor final : public FailureSupervisor {
 public:
  // Every pointer is set; an empty one is a start-up error.
  SidecarFailureSupervisor(std::shared_ptr<TakeTelemetry> telemetry, std::shared_ptr<dictation::attempt_ladder::RetryHost> host,
                           std::shared_ptr<inference::InferenceProcess> sidecar,
                           std::shared_ptr<inference::Supervisor> supervisor);

  HungVerdict supervise_hung(const ClientError& failure, uint64_t attempt_generation, uint8_t attempt) override;
  void after_failure(const shell::AppHandle& app, const FailureReport& report) override;

 private:
  std::shared_ptr<dictation::attempt_ladder::RetryHost> host_;
  std::shared_ptr<inference::InferenceProcess> sidecar_;
  std::shared_ptr<inference::Supervisor> supervisor_;
};

}  // namespace brindor::dictation
