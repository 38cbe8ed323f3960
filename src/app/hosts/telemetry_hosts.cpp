/*
 * Carries what a take reports about itself into the telemetry subsystem. Trace calls go to the
 * process's active dictation trace, except that a cut segment gets a trace object of its own,
 * which its clip then writes to. Outcomes, errors and guard failures look up the statistics handle
 * at the moment of the call and turn the take's types into telemetry's before recording. Counted
 * clips take a separate way into the statistics store and need no such handle.
 */
#include "app/hosts/telemetry_hosts.h"

#include <algorithm>

#include "telemetry/record.h"
#include "telemetry/stats.h"
#include "telemetry/trace.h"
#include "telemetry/worker.h"

namespace brindor::app::hosts {

namespace {

// The word of a guard failure's hotkey retry when none ran.
constexpr std::string_view kNoRetry = "none";

// A skipped take is reported as a cancel, not as an error. The switch has no default, so compilers
// that check enum switches can point out a new outcome; the return after it covers a value outside
// the enum.
telemetry::DictationResult result_of(dictation::DictationOutcome outcome) {
  switch (outcome) {
    case dictation::DictationOutcome::Delivered: return telemetry::DictationResult::Success;
    case dictation::DictationOutcome::Empty: return telemetry::DictationResult::Empty;
    case dictation::DictationOutcome::Skipped: return telemetry::DictationResult::Cancel;
    case dictation::DictationOutcome::Failed: return telemetry::DictationResult::Error;
  }
  return telemetry::DictationResult::Error;
}

// A cut segment's own trace, as its clip pipeline writes to it.
class SegmentClipTrace final : public dictation::ClipTrace {
 public:
  explicit SegmentClipTrace(std::shared_ptr<telemetry::trace::SegmentTrace> trace) : trace_(std::move(trace)) {}
  void span(std::string_view name) override { trace_->span(name); }
  void finalize(std::string_view outcome) override { trace_->finalize(outcome); }
  // Reads the segment's own trace, whereas the take's host reads the active one, so a cut clip's
  // latency is not mixed with that of the recording still running.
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
  // From here on the clip's spans and final outcome go to the handed-over trace through this
  // wrapper, not through the process-wide functions above.
  return std::make_shared<SegmentClipTrace>(telemetry::trace::hand_over_at_cut(recording_id, segment));
}

TelemetryLookup process_telemetry() {
  // The lookup is repeated on each call, so a handle built after this host was made is still
  // found.
  return [] { return telemetry::telemetry_if_built(); };
}

// An empty lookup or sampler is replaced here, so later code calls both without a check. `stats`
// may stay null, which is why `record_count` tests it.
StatsTakeTelemetry::StatsTakeTelemetry(std::shared_ptr<telemetry::stats::Stats> stats, TelemetryLookup telemetry,
                                       std::shared_ptr<telemetry::MemorySampler> memory)
    : stats_(std::move(stats)),
      telemetry_(telemetry ? std::move(telemetry) : process_telemetry()),
      memory_(memory ? std::move(memory) : std::make_shared<telemetry::NoMemorySampler>()) {}

void StatsTakeTelemetry::record_dictation_outcome(dictation::DictationOutcome outcome,
                                                  const std::optional<std::string>& backend,
                                                  const std::optional<dictation::PerfSample>& sample) {
  auto* t = telemetry_();
  // The labels and the sample read the settings: not for a fact that would be dropped.
  if (!telemetry::records_into(t)) return;
  auto [backend_label, tier] = telemetry::telemetry_dictation_labels(backend);
  std::optional<telemetry::PerfSample> perf;
  if (sample) {
    // The character count is clamped before it is narrowed: 5,000,000,000 becomes 4,294,967,295,
    // where a bare cast would wrap to 705,032,704.
    const telemetry::ClipFigures figures{sample->duration_ms,
                                         static_cast<uint32_t>(std::min<uint64_t>(sample->chars, UINT32_MAX)),
                                         sample->model_state.has_value(),
                                         sample->model_state,
                                         sample->memory_pressure,
                                         sample->latency_ms,
                                         sample->language};
    // The stop latency is read from the active trace at this moment, so the take's trace must
    // still be the active one; the sample's own `latency_ms` travels separately in the figures.
    perf = telemetry::telemetry_perf_sample(telemetry::trace::active_stop_latency(), figures, *memory_);
    // Dictionary words and snippet expansions are copied only for delivered text; for other
    // outcomes the perf sample keeps the values it was built with.
    if (outcome == dictation::DictationOutcome::Delivered) {
      perf->dictionary_words = sample->dictionary_words;
      perf->snippet_expansions = sample->snippet_expansions;
    }
  }
  telemetry::record_dictation_outcome(t, result_of(outcome), std::move(backend_label), std::move(tier),
                                      std::move(perf));
}

void StatsTakeTelemetry::record_error(std::string_view code, const std::optional<std::string>& backend) {
  auto* t = telemetry_();
  // Checked before the labels are built, for the same reason as in `record_dictation_outcome`.
  // Only the backend label is used here; the tier is left out.
  if (!telemetry::records_into(t)) return;
  telemetry::record_error(t, code, telemetry::telemetry_dictation_labels(backend).first);
}

void StatsTakeTelemetry::record_guard_failure(const core::state::PendingGuardFailure& failure) {
  // The engine name comes with the failure, so no label has to be looked up and no early check is
  // made. The first "none" stands in the fallback's place, the second in the retry's.
  telemetry::record_guard_failure(telemetry_(), core::state::cause_word(failure.cause), failure.engine, kNoRetry, kNoRetry,
                                  0, std::nullopt);
}

void StatsTakeTelemetry::record_clip_guard_failure(core::state::GuardCause cause, const std::optional<std::string>& backend,
                                                   std::string_view fallback) {
  auto* t = telemetry_();
  if (!telemetry::records_into(t)) return;
  // Unlike the pending failure above, a clip's failure names the fallback that was used, and its
  // backend is first turned into a label.
  telemetry::record_guard_failure(t, core::state::cause_word(cause), telemetry::telemetry_dictation_labels(backend).first,
                                  fallback, kNoRetry, 0, std::nullopt);
}

void StatsTakeTelemetry::record_count(const history::ClipCount& count, int64_t unix_seconds) {
  // Without a statistics store the clip goes uncounted; the telemetry handle plays no part in
  // this.
  if (!stats_) return;
  stats_->record_count(telemetry::stats::StatsCount{count.ms, count.words, count.new_dictation}, unix_seconds);
}

// Takes the handle from the caller instead of a lookup, and the code and backend as plain strings
// that are recorded as given.
void record_exit_guard_failure(telemetry::Telemetry* t, const std::string& code, const std::string& backend) {
  telemetry::record_guard_failure(t, code, backend, kNoRetry, kNoRetry, 0, std::nullopt);
}

}  // namespace brindor::app::hosts
