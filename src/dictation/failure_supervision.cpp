/*
 * Settles what becomes of the sidecar after a failed transcription, in two steps that run apart.
 * supervise_hung takes the host's facts, has decide_hung choose a row, and then asks the host for
 * a respawn or leaves the process alone. after_failure goes through record_failure, which looks
 * for an exit behind the failure, recovers it if the claim succeeds, and lets the answer pick the
 * telemetry code. Generations tie both steps to the process the attempt ran on: the first will not
 * act on a replacement, and the second uses the start and end generations to find an exit when
 * none was reaped just now.
 */
#include "dictation/failure_supervision.h"

#include <fmt/format.h>

#include "inference/supervisor.h"
#include "util/fatal.h"
#include "util/log.h"

namespace brindor::dictation::attempt_ladder {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::attempt_ladder";

constexpr std::string_view kReasonReportedBySidecar = "the sidecar reported the timeout itself";
constexpr std::string_view kReasonNoLiveChild = "no live child to kill; its exit is recovered by the failure path";
constexpr std::string_view kReasonBudgetSpent = "the auto-respawn budget is spent (one per window)";

constexpr std::string_view kCeilingFallback = "the fallback ceiling";
constexpr std::string_view kCeilingDerived = "derived from the sidecar deadline";
// Filled in through fmt::runtime, so the compiler does not check the placeholders: ceiling,
// attempt, failure text, in that order. A mismatch throws at run time, before the respawn is asked
// for.
constexpr std::string_view kKillReason = "the client ceiling ({}) fired on attempt {} while the sidecar was alive: {}";

constexpr std::string_view kLogReplaced =
    "supervision: attempt {} hung on sidecar generation {} and generation {} is running now (a restart replaced it); "
    "nothing to decide";
constexpr std::string_view kLogLeftAlone = "supervision: the client ceiling fired on attempt {} but the sidecar is left alone: {}: {}";
constexpr std::string_view kLogAlreadyGone =
    "supervision: the sidecar the attempt hung on (generation {}) is already gone; nothing killed";

// The verdict when nothing was decided.
constexpr dictation::HungVerdict kUndecided{false, 1};

}  // namespace

// An empty answer is what sends supervise_hung_sidecar on to the kill, so a new decision that must
// spare the sidecar needs a reason text here.
std::optional<std::string_view> leave_alone_reason(HungDecision decision) {
  switch (decision) {
    case HungDecision::ReportedBySidecar: return kReasonReportedBySidecar;
    case HungDecision::NoLiveChild: return kReasonNoLiveChild;
    case HungDecision::BudgetSpent: return kReasonBudgetSpent;
    case HungDecision::KillFirstAttempt:
    case HungDecision::KillLaterAttempt: return std::nullopt;
  }
  return std::nullopt;
}

// The order of the tests ranks the reasons: with client_ceiling, no_live_child and budget_spent
// all true the answer is NoLiveChild, not BudgetSpent. With the ceiling fired and the other two
// false, attempt 1 gives KillFirstAttempt and attempt 2 gives KillLaterAttempt;
// supervise_hung_sidecar treats both alike.
HungDecision decide_hung(bool client_ceiling, bool no_live_child, bool budget_spent, uint8_t attempt) {
  if (!client_ceiling) return HungDecision::ReportedBySidecar;
  if (no_live_child) return HungDecision::NoLiveChild;
  if (budget_spent) return HungDecision::BudgetSpent;
  return attempt < 2 ? HungDecision::KillFirstAttempt : HungDecision::KillLaterAttempt;
}

dictation::HungVerdict supervise_hung_sidecar(RetryHost& host, const core::error::ClientError& failure,
                                              uint64_t attempt_generation, uint8_t attempt) {
  if (failure.kind != core::error::ClientError::Kind::OnDeviceStopped || failure.cause != core::state::GuardCause::Timeout) {
    return kUndecided;
  }
  const HungFacts facts = host.hung_facts();
  // The facts describe the process running now. If the attempt hung on generation 3 and generation
  // 4 is running, a kill would hit a process this attempt did not hang on.
  if (facts.generation != attempt_generation) {
    util::log::info(kTarget, kLogReplaced, attempt, attempt_generation, facts.generation);
    return kUndecided;
  }
  // The client ceiling says whether the sidecar's deadline was in force; a
  // timeout the sidecar raised itself carries no such mark.
  const bool client_ceiling = failure.sidecar_deadline.has_value();
  const HungDecision decision = decide_hung(client_ceiling, facts.no_live_child, facts.respawn_budget_spent, attempt);
  // From here on facts.generation equals attempt_generation. The first field is true for
  // BudgetSpent alone: if the child is gone and the budget is spent too, the decision is
  // NoLiveChild and the field stays false.
  const dictation::HungVerdict verdict{decision == HungDecision::BudgetSpent, facts.generation};
  if (auto reason = leave_alone_reason(decision)) {
    if (decision != HungDecision::ReportedBySidecar) {
      util::log::warn(kTarget, kLogLeftAlone, attempt, *reason, failure.display());
    }
    return verdict;
  }
  // The dereference relies on the decision: a kill is chosen only when client_ceiling is true,
  // which means sidecar_deadline holds a value. That value then picks the wording.
  const std::string_view ceiling = *failure.sidecar_deadline ? kCeilingDerived : kCeilingFallback;
  const std::string reason = fmt::format(fmt::runtime(kKillReason), ceiling, attempt, failure.display());
  // The generation goes along because the sidecar may change between reading the facts and this
  // call. A false answer is only logged; the verdict is the same either way.
  if (!host.respawn_hung_sidecar(reason, attempt_generation)) {
    util::log::info(kTarget, kLogAlreadyGone, attempt_generation);
  }
  return verdict;
}

}  // namespace brindor::dictation::attempt_ladder

namespace brindor::dictation {

namespace {

constexpr std::string_view kTarget = "brindor::dictation";
constexpr std::string_view kSidecarExitedCode = "sidecar_exited";
constexpr std::string_view kLogExitedInFlight = "inference: sidecar exited ({}) around an in-flight request";
constexpr std::string_view kLogDecisionStopped = "supervision: the hung-sidecar decision stopped: {}";

using Outcome = inference::SupervisionOutcome;

// A record without a kind is described from its bare exit code instead.
std::string exit_text(const inference::ExitRecord& exit) {
  return exit.kind.value_or(inference::ExitKind::exited(exit.code)).debug();
}

// Pass only a record obtained from claim_last_exit; the claim is what keeps two paths from
// recovering the same exit.
Outcome recover(inference::InferenceProcess& sidecar, const inference::ExitRecord& claimed) {
  util::log::warn(kTarget, kLogExitedInFlight, exit_text(claimed));
  return sidecar.recover_after_exit(claimed);
}

// StillRunning and NoChild say that no exit explains the failure.
bool put_down_to_exit(const Outcome& outcome) {
  return outcome.kind != Outcome::Kind::StillRunning && outcome.kind != Outcome::Kind::NoChild;
}

}  // namespace

// Looks first for an exit that is reaped at this moment, then for one recorded earlier that fits
// the attempt's generations. Either way the exit must be claimed before it is recovered; losing
// the claim gives OwnedElsewhere, which still counts as an exit that explains the failure.
Outcome supervise_sidecar_after_failure(inference::InferenceProcess& sidecar, uint64_t start_generation,
                                        uint64_t end_generation) {
  const auto reaped = sidecar.reap_if_exited();
  if (reaped.kind == inference::ReapResult::Kind::Ended) {
    // Whoever claims the record first recovers it; the exit monitor may have.
    if (auto claimed = sidecar.claim_last_exit()) return recover(sidecar, *claimed);
    // The other claimant's record may carry a more exact kind, so it is preferred to the reaped
    // one. The argument of value_or is evaluated in either case, so an Ended result has to carry
    // its exit.
    return Outcome::of(Outcome::Kind::OwnedElsewhere, sidecar.last_exit().kind.value_or(*reaped.exit));
  }

  auto exit = sidecar.attributable_exit(start_generation, end_generation);
  if (!exit) {
    return Outcome::of(reaped.kind == inference::ReapResult::Kind::NoChild ? Outcome::Kind::NoChild
                                                                             : Outcome::Kind::StillRunning);
  }
  const auto kind = exit->kind;
  // Giving the same generation twice ties the claim to the exit just found, not to a later one
  // recorded in between.
  auto claimed = sidecar.claim_last_exit(exit->generation, exit->generation);
  // A child that runs again, or an exit already claimed, has its recovery elsewhere.
  if (!claimed || sidecar.child_pid().has_value()) return Outcome::of(Outcome::Kind::OwnedElsewhere, kind);
  return recover(sidecar, *claimed);
}

// The exit check comes before the telemetry because its answer decides the error code. Without a
// sidecar nothing is attributed; without a report function the outcome's kind alone decides.
void record_failure(inference::InferenceProcess* sidecar, const SupervisionReport& report, TakeTelemetry& telemetry,
                    const FailureReport& failure) {
  bool attributed = false;
  if (sidecar) {
    const auto outcome = supervise_sidecar_after_failure(*sidecar, failure.start_generation, failure.end_generation);
    attributed = report ? report(outcome) : put_down_to_exit(outcome);
  }
  if (!failure.first_guard) {
    // Both are needed: an exit found for a failure that was not exit_suspect keeps the failure's
    // own telemetry code.
    const bool exited = failure.exit_suspect && attributed;
    telemetry.record_error(exited ? kSidecarExitedCode : std::string_view(failure.telemetry_code), failure.backend);
    return;
  }
  // A guard failure that led to a retry offer is not counted here.
  if (!failure.retry_offered) telemetry.record_clip_guard_failure(*failure.first_guard, failure.backend, failure.fallback);
}

SidecarFailureSupervisor::SidecarFailureSupervisor(std::shared_ptr<TakeTelemetry> telemetry,
                                                   std::shared_ptr<dictation::attempt_ladder::RetryHost> host,
                                                   std::shared_ptr<inference::InferenceProcess> sidecar,
                                                   std::shared_ptr<inference::Supervisor> supervisor)
    : FailureSupervisor(std::move(telemetry)),
      host_(std::move(host)),
      sidecar_(std::move(sidecar)),
      supervisor_(std::move(supervisor)) {
  // The members are tested, not the parameters, which have already been moved from.
  if (!telemetry_ || !host_ || !sidecar_ || !supervisor_) {
    util::fatal("the failure supervision needs the telemetry, the retry host, the sidecar and its supervisor");
  }
}

// Keeps a std::exception from the host or the formatting away from the failing task, which gets a
// default verdict instead.
HungVerdict SidecarFailureSupervisor::supervise_hung(const ClientError& failure, uint64_t attempt_generation,
                                                     uint8_t attempt) {
  try {
    return dictation::attempt_ladder::supervise_hung_sidecar(*host_, failure, attempt_generation, attempt);
  } catch (const std::exception& e) {
    // The caller still has a take to end; the sidecar is left as it is.
    util::log::warn(kTarget, kLogDecisionStopped, e.what());
    return HungVerdict{};
  }
}

void SidecarFailureSupervisor::after_failure(const shell::AppHandle& /*app*/, const FailureReport& report) {
  // The supervisor's answer replaces put_down_to_exit as the test of whether an exit explains the
  // failure.
  SupervisionReport publish = [supervisor = supervisor_](const inference::SupervisionOutcome& o) {
    return supervisor->report_supervision(o);
  };
  record_failure(sidecar_.get(), publish, *telemetry_, report);
}

}  // namespace brindor::dictation
