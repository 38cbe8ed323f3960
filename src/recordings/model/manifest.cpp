/*
 * Reads, checks and writes the manifest of a recording, and writes the shorter rows made from it.
 * parse_manifest takes the bytes to a Node tree, from there to a Manifest through the read
 * overloads, and then runs validate_manifest, so a manifest it returns has passed both the shape
 * and the rules. The val overloads go the other way and check nothing. A new field needs a line in
 * both val and read, under the same key.
 */
#include "recordings/model/manifest.h"

#include "recordings/model/codec.h"
#include "recordings/model/codec_detail.h"

namespace brindor::recordings::model {

// The record codecs live in this namespace so that the generic helpers find
// them by argument-dependent lookup.
using namespace detail;

template <class J>
J val(const Source& s) {
  J o = J::object();
  o["kind"] = val<J>(s.kind);
  o["detail"] = val<J>(s.detail);
  return o;
}

template <class J>
J val(const Stream& s) {
  J o = J::object();
  o["id"] = val<J>(s.id);
  o["origin"] = val<J>(s.origin);
  o["file"] = val<J>(s.file);
  o["duration_ms"] = val<J>(s.duration_ms);
  o["opened_at_ms"] = val<J>(s.opened_at_ms);
  o["muted_spans_ms"] = val<J>(s.muted_spans_ms);
  // This key is left out when there are no route spans, while the keys for file and opened_at_ms
  // are written in any case.
  if (s.route_spans) o["route_spans"] = val<J>(*s.route_spans);
  return o;
}

template <class J>
J val(const TranscriptRef& t) {
  J o = J::object();
  o["state"] = val<J>(t.state);
  o["revision"] = val<J>(t.revision);
  return o;
}

template <class J>
J val(const Counts& c) {
  J o = J::object();
  o["bookmarks"] = val<J>(c.bookmarks);
  o["speakers"] = val<J>(c.speakers);
  return o;
}

template <class J>
J val(const MadeWith& m) {
  J o = J::object();
  o["app_version"] = val<J>(m.app_version);
  o["dev"] = val<J>(m.dev);
  return o;
}

template <class J>
J val(const Manifest& m) {
  J o = J::object();
  o["schema"] = val<J>(m.schema);
  o["id"] = val<J>(m.id);
  o["title"] = val<J>(m.title);
  o["created_at"] = val<J>(m.created_at);
  o["duration_ms"] = val<J>(m.duration_ms);
  o["state"] = val<J>(m.state);
  o["ended_reason"] = val<J>(m.ended_reason);
  o["source"] = val<J>(m.source);
  o["streams"] = val<J>(m.streams);
  o["transcript"] = val<J>(m.transcript);
  o["counts"] = val<J>(m.counts);
  o["made_with"] = val<J>(m.made_with);
  return o;
}

// Shared by both row forms, so a trashed recording comes out as the summary's fields with
// deleted_at_ms beside them, not as a nested object.
template <class J>
void summary_fields(J& o, const RecordingSummary& s) {
  o["id"] = val<J>(s.id);
  o["title"] = val<J>(s.title);
  o["created_at"] = val<J>(s.created_at);
  o["duration_ms"] = val<J>(s.duration_ms);
  o["state"] = val<J>(s.state);
  o["ended_reason"] = val<J>(s.ended_reason);
  o["source_kind"] = val<J>(s.source_kind);
  o["transcript_state"] = val<J>(s.transcript_state);
  o["counts"] = val<J>(s.counts);
}

template <class J>
J val(const RecordingSummary& s) {
  J o = J::object();
  summary_fields(o, s);
  return o;
}

template <class J>
J val(const TrashedRecording& t) {
  J o = J::object();
  summary_fields(o, t.row);
  o["deleted_at_ms"] = val<J>(t.deleted_at_ms);
  return o;
}

using U = Fields::Unknown;

void read(const Node& v, Source& out) {
  // U::Skip tells Fields to pass over keys it does not know, so a manifest with extra keys can
  // still be read. Those keys have no place in the record and are gone when it is written again.
  Fields f(v, U::Skip);
  f.req("kind", out.kind);
  f.object_or_empty("detail", out.detail);
}

void read(const Node& v, Stream& out) {
  Fields f(v, U::Skip);
  f.req("id", out.id);
  f.req("origin", out.origin);
  f.opt("file", out.file);
  f.req("duration_ms", out.duration_ms);
  f.opt("opened_at_ms", out.opened_at_ms);
  f.req("muted_spans_ms", out.muted_spans_ms);
  f.opt("route_spans", out.route_spans);
}

void read(const Node& v, TranscriptRef& out) {
  Fields f(v, U::Skip);
  f.req("state", out.state);
  f.req("revision", out.revision);
}

void read(const Node& v, Counts& out) {
  Fields f(v, U::Skip);
  f.req("bookmarks", out.bookmarks);
  f.req("speakers", out.speakers);
}

void read(const Node& v, MadeWith& out) {
  Fields f(v, U::Skip);
  f.req("app_version", out.app_version);
  f.req("dev", out.dev);
}

void read(const Node& v, Manifest& out) {
  Fields f(v, U::Skip);
  f.req("schema", out.schema);
  f.req("id", out.id);
  f.req("title", out.title);
  f.req("created_at", out.created_at);
  f.req("duration_ms", out.duration_ms);
  f.req("state", out.state);
  // Optional at this stage; whether it fits the state is settled in validate_manifest.
  f.opt("ended_reason", out.ended_reason);
  f.req("source", out.source);
  f.req("streams", out.streams);
  f.req("transcript", out.transcript);
  f.req("counts", out.counts);
  f.req("made_with", out.made_with);
}

RecordingSummary Manifest::summary() const {
  // The values are matched by position, so their order must follow RecordingSummary; two
  // neighbours of the same type would swap without an error. The kind and the transcript state are
  // lifted out of their nested records.
  return {id, title, created_at, duration_ms, state, ended_reason, source.kind, transcript.state, counts};
}

namespace {

std::string expected_stream_file(StreamId id) { return "audio/" + std::string(word(id)) + ".m4a"; }

std::expected<void, Invalid> validate_stream(const Stream& s) {
  // An absent file is accepted. A present one must be exactly the name derived from the id: the
  // output stream allows only "audio/output.m4a".
  if (s.file && *s.file != expected_stream_file(s.id)) return std::unexpected(Invalid{"stream_file"});
  for (const auto& [start, end] : s.muted_spans_ms) {
    // Equal ends pass, so a muted span of zero length is accepted, while a job's range of zero
    // length is not.
    if (start > end) return std::unexpected(Invalid{"muted_span"});
  }
  if (s.route_spans) {
    // Even an empty list is refused on a stream other than the output.
    if (s.id != StreamId::Output) return std::unexpected(Invalid{"route_spans"});
    for (size_t i = 1; i < s.route_spans->size(); ++i) {
      // Starts may repeat but not go back: 0, 500, 500 passes and 0, 500, 400 fails. A list of one
      // or none never enters the loop.
      if ((*s.route_spans)[i].first < (*s.route_spans)[i - 1].first) return std::unexpected(Invalid{"route_spans"});
    }
  }
  return {};
}

}  // namespace

std::expected<void, Invalid> validate_manifest(const Manifest& m) {
  if (m.schema != 1) return std::unexpected(Invalid{"schema"});
  if (!valid_recording_id(m.id)) return std::unexpected(Invalid{"bad_id"});
  if (m.streams.empty()) return std::unexpected(Invalid{"streams"});
  bool seen[Words<StreamId>::list.size()] = {};
  for (const auto& s : m.streams) {
    // Indexed by the enum's value, so a second stream with the same id is caught whatever lies
    // between the two.
    auto& was = seen[static_cast<size_t>(s.id)];
    if (was) return std::unexpected(Invalid{"streams"});
    was = true;
    if (auto ok = validate_stream(s); !ok) return ok;
  }
  // Equal sides mean a contradiction: a reason while still recording (true == true), or no reason
  // once stopped, interrupted or failed (false == false).
  if (m.ended_reason.has_value() == (m.state == RecordingState::Recording)) {
    return std::unexpected(Invalid{"ended_reason"});
  }
  return {};
}

// Bad JSON and a wrong record shape both give kShape; only a record that could be read gets the
// more exact word from validation.
std::expected<Manifest, Invalid> parse_manifest(std::string_view bytes) {
  const auto v = read_one_value(bytes);
  if (!v) return std::unexpected(kShape);
  auto m = read_record<Manifest>(*v);
  if (!m) return std::unexpected(kShape);
  if (auto ok = validate_manifest(*m); !ok) return std::unexpected(ok.error());
  // m wraps the Manifest, so without the move the record inside would be copied into the result.
  return std::move(*m);
}

util::OrderedJson to_ordered_json(const Manifest& m) { return val<util::OrderedJson>(m); }
util::Json to_value(const Manifest& m) { return val<util::Json>(m); }
util::OrderedJson to_ordered_json(const RecordingSummary& s) { return val<util::OrderedJson>(s); }
util::Json to_value(const RecordingSummary& s) { return val<util::Json>(s); }
util::OrderedJson to_ordered_json(const TrashedRecording& t) { return val<util::OrderedJson>(t); }
util::Json to_value(const TrashedRecording& t) { return val<util::Json>(t); }

}  // namespace brindor::recordings::model
