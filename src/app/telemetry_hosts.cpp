#include "app/telemetry_hosts.h"

#include "telemetry/stats.h"
#include "telemetry/trace.h"

namespace brindor::app {

void TelemetryTraceHost::begin() { telemetry::trace::begin(); }
void TelemetryTraceHost::bind_session(const std::string& session_id) { telemetry::trace::bind_session(session_id); }
void TelemetryTraceHost::span(std::string_view name) { telemetry::trace::span(name); }
void TelemetryTraceHost::finalize(std::string_view outcome) { telemetry::trace::finalize(outcome); }
void TelemetryTraceHost::note_delivery(uint64_t chars, bool pasted) { telemetry::trace::set_delivery(chars, pasted); }
std::optional<uint64_t> TelemetryTraceHost::stop_latency_ms() { return telemetry::trace::active_stop_latency().stop_to_paste_ms; }

void StatsTakeTelemetry::record_count(const history::ClipCount& count, int64_t unix_seconds) {
  if (!stats_) return;
  stats_->record_count(telemetry::stats::StatsCount{count.ms, count.words, count.new_dictation}, unix_seconds);
}

}  // namespace brindor::app
