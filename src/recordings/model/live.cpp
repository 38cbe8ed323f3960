/*
 * Writes the live records and event payloads as JSON. A val template per record sets its keys and
 * calls val again for the field values; the macro at the end wraps each template in
 * to_ordered_json and to_value, so both JSON types share one list of keys. With the ordered type,
 * the order of the assignments is the order written.
 */
#include "recordings/model/live.h"

#include "recordings/model/codec_detail.h"

namespace brindor::recordings::model {

using namespace detail;

template <class J>
J val(const LiveStreamState& s) {
  J o = J::object();
  // Here id is the stream's word, "input" or "output"; in the other records that have an id it is
  // a string.
  o["id"] = val<J>(s.id);
  o["running"] = val<J>(s.running);
  o["muted"] = val<J>(s.muted);
  o["silent"] = val<J>(s.silent);
  o["left"] = val<J>(s.left);
  o["never_connected"] = val<J>(s.never_connected);
  return o;
}

template <class J>
J val(const LiveNote& n) {
  J o = J::object();
  o["bookmark_id"] = val<J>(n.bookmark_id);
  o["state"] = val<J>(n.state);
  return o;
}

// Adds the fields to an object the caller has made, so that LiveState and LiveStateChanged share
// them and the event stays flat. A field added here appears in both.
template <class J>
void live_fields(J& o, const LiveState& s) {
  o["id"] = val<J>(s.id);
  o["kind"] = val<J>(s.kind);
  o["elapsed_ms"] = val<J>(s.elapsed_ms);
  o["streams"] = val<J>(s.streams);
  o["bookmarks"] = val<J>(s.bookmarks);
  o["note"] = val<J>(s.note);
}

template <class J>
J val(const LiveState& s) {
  J o = J::object();
  live_fields(o, s);
  return o;
}

template <class J>
J val(const LiveStateChanged& c) {
  J o = J::object();
  live_fields(o, c.state);
  // The key is written whether or not there is a reason, so a receiver can count on finding it.
  o["ended_reason"] = val<J>(c.ended_reason);
  return o;
}

template <class J>
J val(const Levels& l) {
  J o = J::object();
  o["id"] = val<J>(l.id);
  // Both keys are written even without a value; an absent level is null, not 0, which keeps a
  // missing lane apart from a quiet one.
  o["input"] = val<J>(l.input);
  o["output"] = val<J>(l.output);
  return o;
}

template <class J>
J val(const Silence& s) {
  J o = J::object();
  o["id"] = val<J>(s.id);
  o["stream"] = val<J>(s.stream);
  o["silent"] = val<J>(s.silent);
  return o;
}

template <class J>
J val(const TranscriptChanged& t) {
  J o = J::object();
  o["id"] = val<J>(t.id);
  o["revision"] = val<J>(t.revision);
  o["state"] = val<J>(t.state);
  return o;
}

template <class J>
J val(const JobProgress& p) {
  J o = J::object();
  o["id"] = val<J>(p.id);
  o["job_id"] = val<J>(p.job_id);
  o["purpose"] = val<J>(p.purpose);
  o["done_ms"] = val<J>(p.done_ms);
  o["total_ms"] = val<J>(p.total_ms);
  return o;
}

template <class J>
J val(const JobFailed& f) {
  J o = J::object();
  o["id"] = val<J>(f.id);
  o["job_id"] = val<J>(f.job_id);
  // code goes out as the string it was given, while purpose and state in the records above come
  // from enums with fixed words.
  o["code"] = val<J>(f.code);
  o["retryable"] = val<J>(f.retryable);
  return o;
}

template <class J>
J val(const BookmarksChanged& b) {
  J o = J::object();
  o["id"] = val<J>(b.id);
  return o;
}

template <class J>
J val(const NoteStateChanged& n) {
  J o = J::object();
  o["id"] = val<J>(n.id);
  o["bookmark_id"] = val<J>(n.bookmark_id);
  o["state"] = val<J>(n.state);
  o["window_left_ms"] = val<J>(n.window_left_ms);
  return o;
}

template <class J>
J val(const AddProgress& a) {
  J o = J::object();
  o["id"] = val<J>(a.id);
  o["step"] = val<J>(a.step);
  o["done"] = val<J>(a.done);
  o["total"] = val<J>(a.total);
  return o;
}

template <class J>
J val(const InputRow& r) {
  J o = J::object();
  o["name"] = val<J>(r.name);
  o["transport"] = val<J>(r.transport);
  o["is_default"] = val<J>(r.is_default);
  return o;
}

template <class J>
J val(const LiveInputs& l) {
  J o = J::object();
  o["devices"] = val<J>(l.devices);
  o["current"] = val<J>(l.current);
  o["wanted"] = val<J>(l.wanted);
  return o;
}

// Defines both public forms for T, which needs a val overload above and matching declarations in
// the header. The expansion is two complete function bodies, so the uses below take no semicolon.
#define BRINDOR_RECORD_FORMS(T)                                                          \
  util::OrderedJson to_ordered_json(const T& r) { return val<util::OrderedJson>(r); } \
  util::Json to_value(const T& r) { return val<util::Json>(r); }

BRINDOR_RECORD_FORMS(LiveStreamState)
BRINDOR_RECORD_FORMS(LiveNote)
BRINDOR_RECORD_FORMS(LiveState)
BRINDOR_RECORD_FORMS(LiveStateChanged)
BRINDOR_RECORD_FORMS(Levels)
BRINDOR_RECORD_FORMS(Silence)
BRINDOR_RECORD_FORMS(TranscriptChanged)
BRINDOR_RECORD_FORMS(JobProgress)
BRINDOR_RECORD_FORMS(JobFailed)
BRINDOR_RECORD_FORMS(BookmarksChanged)
BRINDOR_RECORD_FORMS(NoteStateChanged)
BRINDOR_RECORD_FORMS(AddProgress)
BRINDOR_RECORD_FORMS(InputRow)
BRINDOR_RECORD_FORMS(LiveInputs)

#undef BRINDOR_RECORD_FORMS

}  // namespace brindor::recordings::model
