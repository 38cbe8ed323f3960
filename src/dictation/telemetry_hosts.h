#pragma once
// The take's trace and statistics seams, served by the telemetry subsystem:
// spans into the active dictation trace, counted clips into stats.json.
#include <memory>

#include "dictation/take_host.h"

namespace brindor::telemetry::stats {
class Stats;
}

namespace brindor::dictation {

class TelemetryTraceHost final : public TraceHost {
 public:
  void begin() override;
  void bind_session(const std::string& session_id) override;
  void span(std::string_view name) override;
  void finalize(std::string_view outcome) override;
  void note_delivery(uint64_t chars, bool pasted) override;
  std::optional<uint64_t> stop_latency_ms() override;
};

// Counts clips into the statistics; the rest of the telemetry stays the default.
class StatsTakeTelemetry final : public TakeTelemetry {
 public:
  explicit StatsTakeTelemetry(std::shared_ptr<telemetry::stats::Stats> stats) : stats_(std::move(stats)) {}
  void record_count(const history::ClipCount& count, int64_t unix_seconds) override;

 private:
  std::shared_ptr<telemetry::stats::Stats> stats_;
};

}  // namespace brindor::dictation
