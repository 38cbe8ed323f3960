/*
 * Keeps one process-wide trace of timed spans and closes it into a log line, plus a record when
 * collecting is on. begin opens the trace, span stamps moments on it, and finalize takes it out
 * and reports it. At a cut, hand_over_at_cut moves it into a SegmentTrace that closes on its own,
 * while a fresh trace takes its place. The free span function follows a thread-local redirect
 * first; set_delivery, active_stop_latency and finalize ignore it and use the shared trace. Each
 * shared slot pairs its data with its own mutex, and ActiveTrace relies on its holder for locking.
 */
#include "telemetry/trace.h"

#include <utility>

#include <algorithm>
#include <chrono>

#include "util/log.h"

namespace brindor::telemetry::trace {

namespace {

constexpr std::string_view kTarget = "brindor::telemetry::trace";
constexpr std::string_view kLiveCase = "live";
// Marker span that SegmentTrace::finalize adds to its own list to remember that it has closed.
constexpr std::string_view kFinalizedSpan = "__finalized";
// Initial capacity only, not a limit; the list grows when a trace holds more spans.
constexpr size_t kReservedSpans = 12;

struct ActiveSlot {
  std::mutex mu;
  std::optional<ActiveTrace> trace;
};

struct CaseLabel {
  std::mutex mu;
  std::string name;
};

struct Collected {
  std::mutex mu;
  std::vector<TraceRecord> records;
};

struct ShadowSlot {
  std::mutex mu;
  std::shared_ptr<PhantomShadowHost> host;
};

// A function-local static is built on first use and its initialisation is thread-safe, so the slot
// is ready however early a caller arrives. The accessors below work the same way.
ActiveSlot& ACTIVE() {
  static ActiveSlot slot;
  return slot;
}

CaseLabel& CASE() {
  static CaseLabel label;
  return label;
}

Collected& COLLECTED() {
  static Collected list;
  return list;
}

ShadowSlot& shadow() {
  static ShadowSlot slot;
  return slot;
}

// Each thread sees its own pointer, so reading it needs no lock; null means spans go to the active
// trace.
thread_local std::shared_ptr<SegmentTrace> REDIRECT;

std::string current_case() {
  std::lock_guard lock(CASE().mu);
  return CASE().name.empty() ? std::string(kLiveCase) : CASE().name;
}

void collect(std::optional<TraceRecord> record) {
  if (!record) return;
  std::lock_guard lock(COLLECTED().mu);
  COLLECTED().records.push_back(std::move(*record));
}

std::optional<uint64_t> t_of(const std::vector<Span>& spans, std::string_view name) {
  auto it = std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.name == name; });
  if (it == spans.end()) return std::nullopt;
  return it->t_ms;
}

// Absent when either span is missing or the order is reversed, which also keeps the unsigned
// subtraction from wrapping. With stop_entry at 1200 and paste_dispatched at 1950 the answer is
// 750; equal times give 0, not absent.
std::optional<uint64_t> interval(const std::vector<Span>& spans, std::string_view from, std::string_view to) {
  auto a = t_of(spans, from);
  auto b = t_of(spans, to);
  if (!a || !b || *b < *a) return std::nullopt;
  return *b - *a;
}

std::string or_dash(std::optional<uint64_t> v) { return v ? std::to_string(*v) : std::string("-"); }

// A dash marks an interval that could not be measured, so it stays distinct from a real 0.
// total_press_ms is the plain offset of resize_done from the start of the trace, not a difference
// of two spans.
void write_summary_line(const ActiveTrace& trace, std::string_view outcome) {
  const auto& s = trace.spans;
  const auto latency = stop_latency_from(s);
  std::string suffix;
  if (trace.recording && trace.segment) suffix = fmt::format(" recording={} segment={}", *trace.recording, *trace.segment);
  util::log::info(kTarget,
                  "trace_summary session={} case={} outcome={} total_press_ms={} audio_start_ms={} "
                  "emit_to_hudmode_ms={} resize_ms={} stop_to_text_ms={} text_to_paste_ms={} total_stop_ms={}{}",
                  trace.session, trace.case_name, outcome, or_dash(t_of(s, names::kResizeDone)),
                  or_dash(interval(s, names::kSessionMinted, names::kAudioStarted)),
                  or_dash(interval(s, names::kStateEmitted, names::kHudModeRecord)),
                  or_dash(interval(s, names::kHudModeRecord, names::kResizeDone)),
                  or_dash(interval(s, names::kStopEntry, names::kTranscriptReceived)),
                  or_dash(latency.text_to_paste_ms), or_dash(latency.stop_to_paste_ms), suffix);
}

}  // namespace

ActiveTrace::ActiveTrace(std::string case_name_, const util::Clock& clock_)
    : case_name(std::move(case_name_)), start(clock_.monotonic()), clock(&clock_) {
  spans.reserve(kReservedSpans);
}

void ActiveTrace::span(std::string_view name) {
  if (std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.name == name; })) return;
  const auto elapsed = clock->monotonic() - start;
  // The cast truncates, so 1.9 ms is stored as 1; a negative reading becomes 0 before the
  // conversion to unsigned.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const uint64_t t = ms > 0 ? static_cast<uint64_t>(ms) : 0;
  spans.push_back({std::string(name), t});
  util::log::debug(kTarget, "trace span={} t={}ms", name, t);
}

StopLatency stop_latency_from(const std::vector<Span>& spans) {
  using namespace names;
  return {
      .audio_stop_ms = interval(spans, kStopEntry, kAudioStopped),
      .prepare_ms = interval(spans, kAudioStopped, kReadyWaitStarted),
      .ready_wait_ms = interval(spans, kReadyWaitStarted, kReadyWaitFinished),
      .transcribe_wall_ms = interval(spans, kTranscribeStarted, kTranscribeFinished),
      .text_to_paste_ms = interval(spans, kTranscriptReceived, kPasteDispatched),
      .stop_to_outcome_ms = interval(spans, kStopEntry, kOutcomeReady),
      .stop_to_paste_ms = interval(spans, kStopEntry, kPasteDispatched),
  };
}

util::OrderedJson TraceRecord::to_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  out["session_id"] = session_id;
  out["case"] = case_name;
  out["outcome"] = outcome;
  auto list = util::OrderedJson::array();
  for (const auto& s : spans) list.push_back(util::OrderedJson::array({s.name, s.t_ms}));
  out["spans"] = std::move(list);
  if (recording_id) out["recording_id"] = *recording_id;
  if (segment_index) out["segment_index"] = *segment_index;
  return out;
}

// Logging and collecting are independent: with info logging off, a record is still made in collect
// mode. The spans are copied, so the trace stays usable afterwards.
std::optional<TraceRecord> emit_summary(const ActiveTrace& trace, std::string_view outcome) {
  if (util::log::enabled(util::log::Level::Info)) write_summary_line(trace, outcome);
  if (!COLLECT.load()) return std::nullopt;
  return TraceRecord{trace.session,   trace.case_name, std::string(outcome), trace.spans,
                     trace.recording, trace.segment};
}

SegmentTrace::SegmentTrace(ActiveTrace trace) : trace_(std::move(trace)) {}

void SegmentTrace::span(std::string_view name) {
  std::lock_guard lock(mu_);
  trace_.span(name);
}

void SegmentTrace::finalize(std::string_view outcome) {
  std::lock_guard lock(mu_);
  if (t_of(trace_.spans, kFinalizedSpan)) return;
  auto record = emit_summary(trace_, outcome);
  // Added after the summary so that the record does not contain the marker. The lock is held from
  // the check to this line, so two threads closing at once yield one summary.
  trace_.spans.push_back({std::string(kFinalizedSpan), 0});
  collect(std::move(record));
}

StopLatency SegmentTrace::stop_latency() const {
  std::lock_guard lock(mu_);
  return stop_latency_from(trace_.spans);
}

// Saves the thread's current redirect before replacing it, which lets scopes nest. Scopes must end
// on the thread that opened them and in reverse order, since the destructor restores that thread's
// pointer. A null segment sends spans to the active trace for the scope's duration.
RedirectScope::RedirectScope(std::shared_ptr<SegmentTrace> segment) : previous_(std::move(REDIRECT)) {
  REDIRECT = std::move(segment);
}

RedirectScope::~RedirectScope() { REDIRECT = std::move(previous_); }

void set_phantom_shadow_host(std::shared_ptr<PhantomShadowHost> host) {
  std::lock_guard lock(shadow().mu);
  shadow().host = std::move(host);
}

void begin(const util::Clock& clock) {
  // Built before the active lock is taken, so the case lock and the active lock are never held
  // together here.
  ActiveTrace fresh(current_case(), clock);
  std::lock_guard lock(ACTIVE().mu);
  ACTIVE().trace.emplace(std::move(fresh));
}

void bind_session(std::string_view session_id) {
  std::lock_guard lock(ACTIVE().mu);
  if (ACTIVE().trace) ACTIVE().trace->session = std::string(session_id);
}

void span(std::string_view name) {
  if (REDIRECT) {
    REDIRECT->span(name);
    return;
  }
  std::lock_guard lock(ACTIVE().mu);
  if (ACTIVE().trace) ACTIVE().trace->span(name);
}

void set_delivery(uint64_t chars, bool pasted) {
  std::lock_guard lock(ACTIVE().mu);
  if (ACTIVE().trace) ACTIVE().trace->delivery = Delivery{chars, pasted};
}

StopLatency active_stop_latency() {
  std::lock_guard lock(ACTIVE().mu);
  if (!ACTIVE().trace) return {};
  return stop_latency_from(ACTIVE().trace->spans);
}

void finalize(std::string_view outcome) {
  std::optional<ActiveTrace> trace;
  {
    std::lock_guard lock(ACTIVE().mu);
    // Taking the trace out under the lock makes a second close find nothing, and lets logging,
    // collecting and the host call run without blocking other threads' spans.
    trace.swap(ACTIVE().trace);
  }
  if (!trace) return;
  collect(emit_summary(*trace, outcome));
  std::shared_ptr<PhantomShadowHost> host;
  {
    std::lock_guard lock(shadow().mu);
    // The copied pointer keeps the host alive through the call below even if another thread
    // replaces it, and the call runs outside the shadow lock.
    host = shadow().host;
  }
  if (!host) return;
  // Without a set_delivery call the host is told 0 characters and not pasted.
  const Delivery delivery = trace->delivery.value_or(Delivery{});
  host->write_outcome_line(trace->session, outcome, delivery.chars, delivery.pasted);
}

std::shared_ptr<SegmentTrace> hand_over_at_cut(std::string_view recording_id, uint32_t segment_index,
                                               const util::Clock& clock) {
  // Held for the whole swap, so a span from another thread lands either on the outgoing trace or
  // on the next one, never in between.
  std::lock_guard lock(ACTIVE().mu);
  auto& slot = ACTIVE().trace;
  std::optional<ActiveTrace> outgoing;
  outgoing.swap(slot);
  if (!outgoing) {
    outgoing.emplace(std::string(kLiveCase), clock);
    outgoing->session = std::string(recording_id);
  }
  outgoing->recording = std::string(recording_id);
  outgoing->segment = segment_index;
  // If stop_entry was already recorded, the earlier time stands.
  outgoing->span(names::kStopEntry);

  // The next trace starts its clock here, so its spans count from the cut and not from the start
  // of the dictation. A cut with index 2 gives the outgoing trace segment 2 and this one segment
  // 3.
  ActiveTrace next(outgoing->case_name.empty() ? std::string(kLiveCase) : outgoing->case_name, *outgoing->clock);
  next.session = std::string(recording_id);
  next.recording = std::string(recording_id);
  next.segment = segment_index + 1;
  slot.emplace(std::move(next));
  return std::make_shared<SegmentTrace>(std::move(*outgoing));
}

void set_case(std::string_view name) {
  std::lock_guard lock(CASE().mu);
  CASE().name = std::string(name);
}

std::vector<TraceRecord> collected() {
  std::lock_guard lock(COLLECTED().mu);
  return COLLECTED().records;
}

void pop_last_collected() {
  std::lock_guard lock(COLLECTED().mu);
  if (!COLLECTED().records.empty()) COLLECTED().records.pop_back();
}

std::vector<TraceRecord> take_collected() {
  std::lock_guard lock(COLLECTED().mu);
  return std::exchange(COLLECTED().records, {});
}

}  // namespace brindor::telemetry::trace
