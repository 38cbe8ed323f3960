/*
 * Sends each call to the held segment trace or, without one, to the active trace; the choice is
 * made again on every call.
 */
#include "telemetry/clip_trace.h"

namespace brindor::telemetry::trace {

void ClipTrace::span(std::string_view name) const {
  if (segment_) {
    segment_->span(name);
    return;
  }
  telemetry::trace::span(name);
}

StopLatency ClipTrace::stop_latency() const { return segment_ ? segment_->stop_latency() : active_stop_latency(); }

void ClipTrace::finalize(std::string_view outcome) const {
  if (segment_) {
    segment_->finalize(outcome);
    return;
  }
  telemetry::trace::finalize(outcome);
}

}  // namespace brindor::telemetry::trace
