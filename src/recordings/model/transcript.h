#pragma once
// The transcript file transcript.json, one engine job's part of it, their
// validators, and the two operations that tie speakers to streams.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/errors.h"
#include "recordings/model/manifest.h"
#include "util/json.h"

namespace brindor::recordings::model {

struct MadeBy {
  EnginePath path = EnginePath::Local;
  std::string recognizer;
  std::optional<std::string> separator;
  std::string echo = "none";
  std::string finished_at;
  bool operator==(const MadeBy&) const = default;
};

struct Speaker {
  std::string id;
  StreamId stream = StreamId::Input;
  SpeakerKind kind = SpeakerKind::Stream;
  std::optional<uint32_t> index;  // a separated speaker's number; null for a stream speaker
  std::optional<std::string> name;
  bool operator==(const Speaker&) const = default;
};

struct Word {
  std::string t;
  uint64_t s = 0;
  uint64_t e = 0;
  bool operator==(const Word&) const = default;
};

struct Segment {
  std::string id;
  StreamId stream = StreamId::Input;
  std::string speaker;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;  // the words' t joined with single spaces
  std::vector<Word> words;
  std::optional<std::string> hidden;  // "echo" for a microphone echo of the system audio
  bool operator==(const Segment&) const = default;
};

struct Transcript {
  uint32_t schema = 1;
  std::string recording_id;
  uint32_t revision = 1;
  TranscriptFileState state = TranscriptFileState::Preview;
  std::string language;
  MadeBy made_by;
  std::vector<Speaker> speakers;
  std::vector<Segment> segments;
  bool operator==(const Transcript&) const = default;
};

struct TranscriptPart {
  uint32_t schema = 1;
  std::string recording_id;
  std::string job_id;
  StreamId stream = StreamId::Input;
  MsSpan range_ms;
  std::string language;
  MadeBy made_by;
  std::vector<Segment> segments;
  bool operator==(const TranscriptPart&) const = default;
};

using SpeakerStreams = std::unordered_map<std::string, StreamId>;

std::expected<Transcript, Invalid> parse_transcript(std::string_view bytes);
// schema, bad_id, revision, speaker, then the segments' words.
std::expected<void, Invalid> validate_transcript(const Transcript& t);

std::expected<TranscriptPart, Invalid> parse_part(std::string_view bytes);
// schema, bad_id, range, the segments' words with the one stream speaker, range.
std::expected<void, Invalid> validate_part(const TranscriptPart& p);

// segment_order over the whole list first; then per segment segment_id,
// speaker, segment_bounds, words, word_text, word_order, word_bounds,
// text_mismatch. Words of one stream never overlap, across segments too.
std::expected<void, Invalid> validate_segments(const std::vector<Segment>& segments, const SpeakerStreams& speakers);

// "spk_" and the stream's word.
std::string stream_speaker_id(StreamId stream);

// Distinct speaker ids among the segments that are not hidden.
uint32_t shown_speakers(const Transcript& t);

// "job_" and 6 to 40 of 0-9 a-z.
bool valid_job_id(std::string_view text);

util::OrderedJson to_ordered_json(const Transcript& t);
util::Json to_value(const Transcript& t);
util::OrderedJson to_ordered_json(const TranscriptPart& p);
util::Json to_value(const TranscriptPart& p);

}  // namespace brindor::recordings::model
