/*
 * Passes the dictation code's trace and count calls on to the telemetry subsystem.
 * TelemetryTraceHost keeps no state: it calls free functions in telemetry::trace. After a cut, the
 * segment's spans and outcome go through the SegmentClipTrace it was handed, while counted clips
 * go separately through StatsTakeTelemetry.
 */
#include "app/telemetry_hosts.h"

#include "telemetry/stats.h"
#include "telemetry/trace.h"

namespace brindor::app {

namespace {

// A cut segment's own trace, as its clip pipeline writes to it.
class SegmentClipTrace final : public dictation::ClipTrace {
 public:
  explicit SegmentClipTrace(std::shared_ptr<telemetry::trace::SegmentTrace> trace) : trace_(std::move(trace)) {}
  void span(std::string_view name) override { trace_->span(name); }
  void finalize(std::string_view outcome) override { trace_->finalize(outcome); }
  std::optional<uint64_t> stop_latency_ms() override { return trace_->stop_latency().stop_to_paste_ms; }

 private:
  std::shared_ptr<telemetry::trace::SegmentTrace> trace_;
};

}  // namespace

void TelemetryTraceHost::begin() { telemetry::trace::begin(); }
void TelemetryTraceHost::bind_session(const std::string& session_id) { telemetry::trace::bind_session(session_id); }
void TelemetryTraceHost::span(std::string_view name) { telemetry::trace::span(name); }
void TelemetryTraceHost::finalize(std::string_view outcome) { telemetry::trace::finalize(outcome); }
void TelemetryTraceHost::note_delivery(uint64_t chars, bool pasted) { telemetry::trace::set_delivery(chars, pasted); }
std::optional<uint64_t> TelemetryTraceHost::stop_latency_ms() { return telemetry::trace::active_stop_latency().stop_to_paste_ms; }
std::shared_ptr<dictation::ClipTrace> TelemetryTraceHost::hand_over_at_cut(const std::string& recording_id,
                                                                           uint32_t segment) {
  // The wrapper shares ownership of the segment's trace, so the trace lives at least as long as
  // the clip pipeline keeps the returned object.
  return std::make_shared<SegmentClipTrace>(telemetry::trace::hand_over_at_cut(recording_id, segment));
}

void StatsTakeTelemetry::record_count(const history::ClipCount& count, int64_t unix_seconds) {
  // A null Stats is allowed: the count is then dropped without an error.
  if (!stats_) return;
  // The values are matched by position, so their order must follow the fields of StatsCount.
  stats_->record_count(telemetry::stats::StatsCount{count.ms, count.words, count.new_dictation}, unix_seconds);
}

}  // namespace brindor::app
