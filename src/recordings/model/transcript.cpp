/*
 * Turns transcripts and transcript parts into JSON values and back, and checks the rules between
 * their fields. Incoming bytes go through parse_checked: one JSON value is read, the read
 * overloads fill a record, and the record's validator decides last. Both validators pass their
 * segments to validate_segments with a map from speaker id to stream, so the rules for segment
 * ids, times and words stand in one place. The val templates go the other way and validate
 * nothing. No state is kept between calls.
 */
#include "recordings/model/transcript.h"

#include <array>
#include <unordered_set>

#include "recordings/model/codec.h"
#include "recordings/model/codec_detail.h"
#include "util/text.h"

namespace brindor::recordings::model {

// The record codecs live in this namespace so that the generic helpers find
// them by argument-dependent lookup.
using namespace detail;

// One template serves both JSON types, so their keys can't drift apart. write_made_by in
// transcript_writer.cpp repeats these keys in this order, and a field added, renamed or moved here
// has to change there too; the same holds for the speaker, word, segment and transcript templates
// below.
template <class J>
J val(const MadeBy& m) {
  J o = J::object();
  o["path"] = val<J>(m.path);
  o["recognizer"] = val<J>(m.recognizer);
  o["separator"] = val<J>(m.separator);
  o["echo"] = val<J>(m.echo);
  o["finished_at"] = val<J>(m.finished_at);
  return o;
}

template <class J>
J val(const Speaker& s) {
  J o = J::object();
  o["id"] = val<J>(s.id);
  o["stream"] = val<J>(s.stream);
  o["kind"] = val<J>(s.kind);
  o["index"] = val<J>(s.index);
  o["name"] = val<J>(s.name);
  return o;
}

template <class J>
J val(const Word& w) {
  J o = J::object();
  o["t"] = val<J>(w.t);
  o["s"] = val<J>(w.s);
  o["e"] = val<J>(w.e);
  return o;
}

template <class J>
J val(const Segment& s) {
  J o = J::object();
  o["id"] = val<J>(s.id);
  o["stream"] = val<J>(s.stream);
  o["speaker"] = val<J>(s.speaker);
  o["start_ms"] = val<J>(s.start_ms);
  o["end_ms"] = val<J>(s.end_ms);
  o["text"] = val<J>(s.text);
  o["words"] = val<J>(s.words);
  o["hidden"] = val<J>(s.hidden);
  return o;
}

template <class J>
J val(const Transcript& t) {
  J o = J::object();
  o["schema"] = val<J>(t.schema);
  o["recording_id"] = val<J>(t.recording_id);
  o["revision"] = val<J>(t.revision);
  o["state"] = val<J>(t.state);
  o["language"] = val<J>(t.language);
  o["made_by"] = val<J>(t.made_by);
  o["speakers"] = val<J>(t.speakers);
  o["segments"] = val<J>(t.segments);
  return o;
}

// A part carries no speaker list: its one speaker id follows from the stream, through
// stream_speaker_id.
template <class J>
J val(const TranscriptPart& p) {
  J o = J::object();
  o["schema"] = val<J>(p.schema);
  o["recording_id"] = val<J>(p.recording_id);
  o["job_id"] = val<J>(p.job_id);
  o["stream"] = val<J>(p.stream);
  o["range_ms"] = val<J>(p.range_ms);
  o["language"] = val<J>(p.language);
  o["made_by"] = val<J>(p.made_by);
  o["segments"] = val<J>(p.segments);
  return o;
}

using U = Fields::Unknown;

// opt goes with the std::optional fields and req with the rest, so echo is read with req although
// the struct gives it a default. The overloads below keep the same split.
void read(const Node& v, MadeBy& out) {
  Fields f(v, U::Skip);
  f.req("path", out.path);
  f.req("recognizer", out.recognizer);
  f.opt("separator", out.separator);
  f.req("echo", out.echo);
  f.req("finished_at", out.finished_at);
}

void read(const Node& v, Speaker& out) {
  Fields f(v, U::Skip);
  f.req("id", out.id);
  f.req("stream", out.stream);
  f.req("kind", out.kind);
  f.opt("index", out.index);
  f.opt("name", out.name);
}

void read(const Node& v, Word& out) {
  Fields f(v, U::Skip);
  f.req("t", out.t);
  f.req("s", out.s);
  f.req("e", out.e);
}

void read(const Node& v, Segment& out) {
  Fields f(v, U::Skip);
  f.req("id", out.id);
  f.req("stream", out.stream);
  f.req("speaker", out.speaker);
  f.req("start_ms", out.start_ms);
  f.req("end_ms", out.end_ms);
  f.req("text", out.text);
  f.req("words", out.words);
  f.opt("hidden", out.hidden);
}

void read(const Node& v, Transcript& out) {
  Fields f(v, U::Skip);
  f.req("schema", out.schema);
  f.req("recording_id", out.recording_id);
  f.req("revision", out.revision);
  f.req("state", out.state);
  f.req("language", out.language);
  f.req("made_by", out.made_by);
  f.req("speakers", out.speakers);
  f.req("segments", out.segments);
}

void read(const Node& v, TranscriptPart& out) {
  Fields f(v, U::Skip);
  f.req("schema", out.schema);
  f.req("recording_id", out.recording_id);
  f.req("job_id", out.job_id);
  f.req("stream", out.stream);
  f.req("range_ms", out.range_ms);
  f.req("language", out.language);
  f.req("made_by", out.made_by);
  f.req("segments", out.segments);
}

namespace {

std::unexpected<Invalid> fail(std::string_view word) { return std::unexpected(Invalid{word}); }

// Whether text is exactly the words' t joined with single spaces, without building it.
bool text_matches_words(std::string_view text, const std::vector<Word>& words) {
  // at is the offset of the next unread byte. It moves only after a match, so it never passes
  // text.size(), beyond which compare would throw. For the words "ab" and "c" and the text "ab c"
  // it goes 0, 2, 3, 4 and ends at the size.
  size_t at = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ' ') return false;
      ++at;
    }
    const auto& t = words[i].t;
    if (text.compare(at, t.size(), t) != 0) return false;
    at += t.size();
  }
  return at == text.size();
}

// Bytes that don't yield a record give "shape"; after that the error is the validator's own word.
// The check sees only a record that was read successfully.
template <class Record>
std::expected<Record, Invalid> parse_checked(std::string_view bytes, std::expected<void, Invalid> (*check)(const Record&)) {
  const auto v = read_one_value(bytes);
  if (!v) return fail("shape");
  auto record = read_record<Record>(*v);
  if (!record) return fail("shape");
  if (auto ok = check(*record); !ok) return std::unexpected(ok.error());
  // *record is an lvalue, so without the move the whole record, with its segments and words, would
  // be copied.
  return std::move(*record);
}

}  // namespace

std::expected<void, Invalid> validate_segments(const std::vector<Segment>& segments, const SpeakerStreams& speakers) {
  // Equal starts pass, and a list of zero or one segment has nothing to compare.
  for (size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].start_ms < segments[i - 1].start_ms) return fail("segment_order");
  }
  // The set holds views into the segments' own ids, which stay unchanged for the whole call.
  std::unordered_set<std::string_view> ids;
  ids.reserve(segments.size());
  // The enum's numeric value is the index, so each StreamId must be smaller than the size of its
  // word list.
  std::array<uint64_t, Words<StreamId>::list.size()> last_end{};  // per stream, across segments
  for (const auto& seg : segments) {
    if (seg.id.empty() || !ids.insert(seg.id).second) return fail("segment_id");
    const auto speaker = speakers.find(seg.speaker);
    // A known speaker is not enough: it must also belong to the segment's stream.
    if (speaker == speakers.end() || speaker->second != seg.stream) return fail("speaker");
    if (seg.start_ms > seg.end_ms) return fail("segment_bounds");
    if (seg.words.empty()) return fail("words");
    auto& stream_end = last_end[static_cast<size_t>(seg.stream)];
    for (const auto& w : seg.words) {
      if (w.t.empty() || util::has_white_space(w.t)) return fail("word_text");
      // Touching words pass: after a word that ends at 900, the next on that stream may start at
      // 900 but not at 899, even in a later segment. Words on different streams may overlap, and
      // hidden segments count like the others.
      if (w.s > w.e || w.s < stream_end) return fail("word_order");
      if (w.s < seg.start_ms || w.e > seg.end_ms) return fail("word_bounds");
      stream_end = w.e;
    }
    // Runs after the word checks, so the words are known to be non-empty and free of white space,
    // and each space in the text can only be a separator.
    if (!text_matches_words(seg.text, seg.words)) return fail("text_mismatch");
  }
  return {};
}

std::expected<void, Invalid> validate_transcript(const Transcript& t) {
  if (t.schema != 1) return fail("schema");
  if (!valid_recording_id(t.recording_id)) return fail("bad_id");
  if (t.revision == 0) return fail("revision");
  SpeakerStreams speakers;
  for (const auto& s : t.speakers) {
    // A separated speaker must have an index and any other kind must not; comparing the two
    // booleans rejects both mismatches.
    const bool separated = s.kind == SpeakerKind::Separated;
    if (s.id.empty() || speakers.contains(s.id) || s.index.has_value() != separated) return fail("speaker");
    speakers.emplace(s.id, s.stream);
  }
  return validate_segments(t.segments, speakers);
}

std::expected<void, Invalid> validate_part(const TranscriptPart& p) {
  if (p.schema != 1) return fail("schema");
  if (!valid_recording_id(p.recording_id) || !valid_job_id(p.job_id)) return fail("bad_id");
  const auto [start, end] = p.range_ms;
  if (start >= end) return fail("range");
  // The map has a single entry, so a segment with another speaker or from another stream fails
  // with "speaker".
  if (auto ok = validate_segments(p.segments, {{stream_speaker_id(p.stream), p.stream}}); !ok) return ok;
  // Both ends are inclusive: for the range 1000 to 5000 a segment from 1000 to 5000 passes and one
  // starting at 999 fails. The words need no check of their own, since validate_segments has
  // already kept them inside their segments.
  for (const auto& seg : p.segments) {
    if (seg.start_ms < start || seg.end_ms > end) return fail("range");
  }
  return {};
}

std::expected<Transcript, Invalid> parse_transcript(std::string_view bytes) {
  return parse_checked<Transcript>(bytes, validate_transcript);
}

std::expected<TranscriptPart, Invalid> parse_part(std::string_view bytes) {
  return parse_checked<TranscriptPart>(bytes, validate_part);
}

std::string stream_speaker_id(StreamId stream) { return "spk_" + std::string(word(stream)); }

uint32_t shown_speakers(const Transcript& t) {
  std::unordered_set<std::string_view> shown;
  for (const auto& seg : t.segments) {
    // Any value in hidden hides the segment, whatever its text. A speaker listed in the transcript
    // but heard only in hidden segments is not counted.
    if (!seg.hidden) shown.insert(seg.speaker);
  }
  return static_cast<uint32_t>(shown.size());
}

bool valid_job_id(std::string_view text) { return valid_prefixed_id(text, "job_", 6, 40); }

util::OrderedJson to_ordered_json(const Transcript& t) { return val<util::OrderedJson>(t); }
util::Json to_value(const Transcript& t) { return val<util::Json>(t); }
util::OrderedJson to_ordered_json(const TranscriptPart& p) { return val<util::OrderedJson>(p); }
util::Json to_value(const TranscriptPart& p) { return val<util::Json>(p); }

}  // namespace brindor::recordings::model
