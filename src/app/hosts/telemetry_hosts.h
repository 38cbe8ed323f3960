#pragma once
// The take's trace, statistics and telemetry seams, served by the telemetry
// subsystem: spans into the active dictation trace, counted clips into
// stats.json, outcomes, errors and guard failures to the statistics worker.
#include <functional>
#include <memory>

#include "dictation/take_host.h"
#include "telemetry/perf_sample.h"

namespace brindor::telemetry {
class Telemetry;
}
namespace brindor::telemetry::stats {
class Stats;
}

namespace brindor::app::hosts {

class TelemetryTraceHost final : public dictation::TraceHost {
 public:
  void begin() override;
  void bind_session(const std::string& session_id) override;
  void span(std::string_view name) override;
  void finalize(std::string_view outcome) override;
  void note_delivery(uint64_t chars, bool pasted) override;
  std::optional<uint64_t> stop_latency_ms() override;
  std::shared_ptr<dictation::ClipTrace> hand_over_at_cut(const std::string& recording_id, uint32_t segment) override;
};

// The statistics handle a recording call goes to; null while none is built.
using TelemetryLookup = std::function<telemetry::Telemetry*()>;
// The process's handle as recording calls see it: never built by them.
TelemetryLookup process_telemetry();

// Counts clips into the statistics and records outcomes, errors and guard
// failures. No dictionary words are counted yet.
class StatsTakeTelemetry final : public dictation::TakeTelemetry {
 public:
  StatsTakeTelemetry(std::shared_ptr<telemetry::stats::Stats> stats, TelemetryLookup telemetry,
                     std::shared_ptr<telemetry::MemorySampler> memory);
  void record_dictation_outcome(dictation::DictationOutcome outcome, const std::optional<std::string>& backend,
                                const std::optional<dictation::PerfSample>& sample) override;
  void record_error(std::string_view code, const std::optional<std::string>& backend) override;
  void record_guard_failure(const core::state::PendingGuardFailure& failure) override;
  void record_clip_guard_failure(core::state::GuardCause cause, const std::optional<std::string>& backend,
                                 std::string_view fallback) override;
  void record_count(const history::ClipCount& count, int64_t unix_seconds) override;
  uint32_t dictionary_words() override { return 0; }

 private:
  std::shared_ptr<telemetry::stats::Stats> stats_;
  TelemetryLookup telemetry_;
  std::shared_ptr<telemetry::MemorySampler> memory_;
};

// The statistics' part of the exit: the guard failure the last session left.
void record_exit_guard_failure(telemetry::Telemetry* t, const std::string& code, const std::string& backend);

}  // namespace brindor::app::hosts
