#pragma once
// The clip pipeline's handle on its trace: empty for a whole dictation (every
// call goes to the active trace) or one cut segment's SegmentTrace. Cheap to
// copy; copies share the segment trace.
//
//   telemetry::trace::ClipTrace clip;                        // or ClipTrace(hand_over_at_cut(...))
//   clip.span(telemetry::trace::names::kAudioStopped);
//   auto delivered = clip.pasting([&] { return handler.handle_attributed(...); });
//   clip.span(telemetry::trace::names::kPasteDispatched);
//   auto latency = clip.stop_latency();
//   clip.finalize("ok");
#include <memory>
#include <string_view>
#include <utility>

#include "telemetry/trace.h"

namespace brindor::telemetry::trace {

class ClipTrace {
 public:
  ClipTrace() = default;
  explicit ClipTrace(std::shared_ptr<SegmentTrace> segment) : segment_(std::move(segment)) {}

  const std::shared_ptr<SegmentTrace>& segment() const { return segment_; }

  void span(std::string_view name) const;
  StopLatency stop_latency() const;
  void finalize(std::string_view outcome) const;

  // Runs the paste and answers its result; with a segment trace, the spans the
  // paste code records on this thread through telemetry::trace::span land on it, and the
  // thread's previous redirect is back afterwards, also when `work` throws.
  template <class Work>
  decltype(auto) pasting(Work&& work) const {
    if (!segment_) return std::forward<Work>(work)();
    RedirectScope redirect(segment_);
    return std::forward<Work>(work)();
  }

 private:
  std::shared_ptr<SegmentTrace> segment_;
};

}  // namespace brindor::telemetry::trace
