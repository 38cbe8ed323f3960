#pragma once
// Dictation traces: the named moments ("spans") of one take, each stamped with
// the whole milliseconds since the take began, closed with an outcome word and
// summed up in one "trace_summary" log line.
//
// There is one process-wide active trace (the take in progress, or the current
// segment of a long dictation) and, per cut segment, a SegmentTrace of its own.
// Every call here is thread-safe and never fails: a span or a close without a
// trace is ignored. The active trace, each segment trace, the case label and
// the collected list have their own locks, held for one step; the only nesting
// is segment trace before collected list (and active slot before a fresh
// segment trace at a cut).
//
// How the take's code uses it (the span names are in telemetry::trace::names):
//
//   start of a take (dictation pipeline)
//     telemetry::trace::begin(clock)                   first step, before any check
//     span(kGuardsDone), span(kPrewarmSpawned)
//     telemetry::trace::bind_session(id); span(kSessionMinted)
//     span(kAudioStartRequested), span(kStateEmitted),
//     span(kStateEventMainDequeued)         from the main-thread item it posts
//     span(kAudioStarted)
//     a refused start: telemetry::trace::finalize("aborted:...")
//   model-warming task: kPrewarmPostponed, kPrewarmSent, kPrewarmOk,
//     kPrewarmFailed, kPrewarmRejected
//   heads-up display: kHudModeRecord, kResizeDone, kNativeRecordApplied,
//     kRecordRenderedAck; the command hud_state_received: kHudStateReceived
//   stop of a take: span(kStopEntry)
//   cut of a long dictation: telemetry::trace::hand_over_at_cut(recording, index); the
//     segment trace it answers already holds kStopEntry
//   clip pipeline, through its telemetry::trace::ClipTrace (clip_trace.h):
//     kAudioStopped, kReadyWaitStarted, kReadyWaitFinished,
//     kTranscribeStarted, kTranscribeFinished, kTranscriptReceived,
//     kOutcomeReady; pasting(paste) around the paste, then kPasteDispatched;
//     for a whole dictation telemetry::trace::set_delivery(chars, pasted) once delivered;
//     stop_latency() for the performance sample; finalize(outcome)
//   paste routine: span(kClipboardWritten), span(kPasteKeysSynthesized); inside
//     ClipTrace::pasting they land on the segment's trace
//   delivery of a long dictation's held texts: ClipTrace(segment).pasting(...),
//     span(kPasteDispatched) on it, then its finalize
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/time.h"

namespace brindor::telemetry::trace {

namespace names {
// Start of a take.
inline constexpr std::string_view kGuardsDone = "guards_done";
inline constexpr std::string_view kPrewarmSpawned = "prewarm_spawned";
inline constexpr std::string_view kSessionMinted = "session_minted";
inline constexpr std::string_view kAudioStartRequested = "audio_start_requested";
inline constexpr std::string_view kStateEmitted = "state_emitted";
inline constexpr std::string_view kStateEventMainDequeued = "state_event_main_dequeued";
inline constexpr std::string_view kAudioStarted = "audio_started";
// The take's model-warming task.
inline constexpr std::string_view kPrewarmPostponed = "prewarm_postponed";
inline constexpr std::string_view kPrewarmSent = "prewarm_sent";
inline constexpr std::string_view kPrewarmOk = "prewarm_ok";
inline constexpr std::string_view kPrewarmFailed = "prewarm_failed";
inline constexpr std::string_view kPrewarmRejected = "prewarm_rejected";
// Heads-up display.
inline constexpr std::string_view kHudModeRecord = "hud_mode_record";
inline constexpr std::string_view kResizeDone = "resize_done";
inline constexpr std::string_view kNativeRecordApplied = "native_record_applied";
inline constexpr std::string_view kRecordRenderedAck = "record_rendered_ack";
inline constexpr std::string_view kHudStateReceived = "hud_state_received";
// Stop and clip pipeline.
inline constexpr std::string_view kStopEntry = "stop_entry";
inline constexpr std::string_view kAudioStopped = "audio_stopped";
inline constexpr std::string_view kReadyWaitStarted = "ready_wait_started";
inline constexpr std::string_view kReadyWaitFinished = "ready_wait_finished";
inline constexpr std::string_view kTranscribeStarted = "transcribe_started";
inline constexpr std::string_view kTranscribeFinished = "transcribe_finished";
inline constexpr std::string_view kTranscriptReceived = "transcript_received";
inline constexpr std::string_view kOutcomeReady = "outcome_ready";
// Paste routine and delivery.
inline constexpr std::string_view kClipboardWritten = "clipboard_written";
inline constexpr std::string_view kPasteKeysSynthesized = "cmdv_synthesized";  // the span name traces are read by
inline constexpr std::string_view kPasteDispatched = "paste_dispatched";
}  // namespace names

// One named moment, `t_ms` whole milliseconds after the trace began.
struct Span {
  std::string name;
  uint64_t t_ms = 0;
  bool operator==(const Span&) const = default;
};

// What a whole dictation delivered: the text's character count and whether it was pasted.
struct Delivery {
  uint64_t chars = 0;
  bool pasted = false;
};

// The trace of one take or segment. Not locked itself: the active slot or its
// SegmentTrace guards it.
struct ActiveTrace {
  ActiveTrace(std::string case_name, const util::Clock& clock);

  // The first recording of a name wins; later ones are ignored silently.
  void span(std::string_view name);

  std::string session;    // empty until bound
  std::string case_name;  // the trace case label, else "live"
  std::vector<Span> spans;
  std::optional<std::string> recording;  // segment traces only
  std::optional<uint32_t> segment;       // segment traces only
  util::Instant start;
  std::optional<Delivery> delivery;
  const util::Clock* clock;  // outlives the trace
};

// The seven stop-to-paste intervals, each present only when both spans exist
// and the later one is not earlier.
struct StopLatency {
  std::optional<uint64_t> audio_stop_ms;       // audio_stopped - stop_entry
  std::optional<uint64_t> prepare_ms;          // ready_wait_started - audio_stopped
  std::optional<uint64_t> ready_wait_ms;       // ready_wait_finished - ready_wait_started
  std::optional<uint64_t> transcribe_wall_ms;  // transcribe_finished - transcribe_started
  std::optional<uint64_t> text_to_paste_ms;    // paste_dispatched - transcript_received
  std::optional<uint64_t> stop_to_outcome_ms;  // outcome_ready - stop_entry
  std::optional<uint64_t> stop_to_paste_ms;    // paste_dispatched - stop_entry
  bool operator==(const StopLatency&) const = default;
};

StopLatency stop_latency_from(const std::vector<Span>& spans);

// A closed trace kept while collect mode is on.
struct TraceRecord {
  std::string session_id;
  std::string case_name;
  std::string outcome;
  std::vector<Span> spans;
  std::optional<std::string> recording_id;
  std::optional<uint32_t> segment_index;

  // {"session_id", "case", "outcome", "spans": [[name, t], ...], "recording_id"?, "segment_index"?}
  util::OrderedJson to_json() const;
};

// Writes the trace's "trace_summary" line (info level); answers a record only in collect mode.
std::optional<TraceRecord> emit_summary(const ActiveTrace& trace, std::string_view outcome);

// The trace of one cut segment of a long dictation, shared by its clip
// pipeline and the later delivery of the held texts.
class SegmentTrace {
 public:
  explicit SegmentTrace(ActiveTrace trace);
  SegmentTrace(const SegmentTrace&) = delete;
  SegmentTrace& operator=(const SegmentTrace&) = delete;

  void span(std::string_view name);
  // Summarised once, whoever closes it first; later closes do nothing.
  void finalize(std::string_view outcome);
  StopLatency stop_latency() const;

 private:
  mutable std::mutex mu_;
  ActiveTrace trace_;
};

// While alive, telemetry::trace::span on this thread goes to `segment` instead of the
// active trace; the thread's previous redirect comes back at scope end, also
// when the scope unwinds.
class RedirectScope {
 public:
  explicit RedirectScope(std::shared_ptr<SegmentTrace> segment);
  ~RedirectScope();
  RedirectScope(const RedirectScope&) = delete;
  RedirectScope& operator=(const RedirectScope&) = delete;

 private:
  std::shared_ptr<SegmentTrace> previous_;
};

// What the phantom-press diagnostics of the hotkeys take from a closed take;
// the application installs the real one. Until then nothing is written.
class PhantomShadowHost {
 public:
  virtual ~PhantomShadowHost() = default;
  virtual void write_outcome_line(std::string_view session_id, std::string_view outcome, uint64_t chars,
                                  bool pasted) = 0;
};
// Null puts the do-nothing host back.
void set_phantom_shadow_host(std::shared_ptr<PhantomShadowHost> host);

// The active trace.

// A new trace for a starting take; a trace still open is dropped without a summary.
void begin(const util::Clock& clock = util::system_clock());
void bind_session(std::string_view session_id);
// On this thread's redirect if set, else on the active trace, else nowhere.
void span(std::string_view name);
// A whole dictation's delivered text, for the phantom-press diagnostics.
void set_delivery(uint64_t chars, bool pasted);
// The active trace's intervals; all absent without one.
StopLatency active_stop_latency();
// Closes the active trace: summary line, record in collect mode, outcome to
// the phantom-press diagnostics. Nothing without an active trace.
void finalize(std::string_view outcome);

// The cut of a long dictation: the active trace (or, with none, a fresh one
// named after the recording) becomes the outgoing segment's trace with the
// recording id, the index and the span "stop_entry"; a fresh active trace for
// segment index + 1 takes its place. `clock` serves only when no trace was active.
std::shared_ptr<SegmentTrace> hand_over_at_cut(std::string_view recording_id, uint32_t segment_index,
                                               const util::Clock& clock = util::system_clock());

// Collection for the trace test.

// On for the rest of the run once the trace test starts.
inline std::atomic<bool> COLLECT{false};
// The case label the next trace takes; empty means "live".
void set_case(std::string_view name);
// The closed traces in closing order.
std::vector<TraceRecord> collected();
// Drops the newest collected record; nothing when there is none.
void pop_last_collected();
// Takes every collected record out, leaving the list empty.
std::vector<TraceRecord> take_collected();

}  // namespace brindor::telemetry::trace
