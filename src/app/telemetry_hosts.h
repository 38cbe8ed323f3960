#pragma once
// The take's trace and statistics seams, served by the telemetry subsystem:
// spans into the active dictation trace, counted clips into stats.json.
#include <memory>

#include "dictation/take_host.h"

namespace brindor::telemetry::stats {
class Stats;
}

namespace brindor::app {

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

// Counts clips into the statistics. No usage telemetry is built yet: outcomes,
// errors and guard failures are not recorded, and no dictionary words are counted.
class StatsTakeTelemetry final : public dictation::TakeTelemetry {
 public:
  explicit StatsTakeTelemetry(std::shared_ptr<telemetry::stats::Stats> stats) : stats_(std::move(stats)) {}
  void record_dictation_outcome(dictation::DictationOutcome, const std::optional<std::string>&,
                                const std::optional<dictation::PerfSample>&) override {}
  void record_error(std::string_view, const std::optional<std::string>&) override {}
  void record_guard_failure(const state::PendingGuardFailure&) override {}
  void record_clip_guard_failure(state::GuardCause, const std::optional<std::string>&, std::string_view) override {}
  void record_count(const history::ClipCount& count, int64_t unix_seconds) override;
  uint32_t dictionary_words() override { return 0; }

 private:
  std::shared_ptr<telemetry::stats::Stats> stats_;
};

}  // namespace brindor::app
