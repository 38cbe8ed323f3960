#pragma once
// The manifest recording.json that heads each recording's folder, its reader
// and validator, and the list rows made from it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/errors.h"
#include "util/json.h"

namespace brindor::recordings::model {

struct Source {
  SourceKind kind = SourceKind::VideoCall;
  util::OrderedJson detail = util::OrderedJson::object();  // free keys; {} when empty
  bool operator==(const Source&) const = default;
};

using MsSpan = std::pair<uint64_t, uint64_t>;
using RouteSpan = std::pair<uint64_t, OutputRoute>;  // the route from that instant on

struct Stream {
  StreamId id = StreamId::Input;
  Origin origin = Origin::Mic;
  std::optional<std::string> file;
  uint64_t duration_ms = 0;
  std::optional<uint64_t> opened_at_ms;
  std::vector<MsSpan> muted_spans_ms;
  std::optional<std::vector<RouteSpan>> route_spans;  // left out of the JSON when absent
  bool operator==(const Stream&) const = default;
};

struct TranscriptRef {
  TranscriptState state = TranscriptState::None;
  uint32_t revision = 0;
  bool operator==(const TranscriptRef&) const = default;
};

struct Counts {
  uint32_t bookmarks = 0;
  uint32_t speakers = 0;
  bool operator==(const Counts&) const = default;
};

struct MadeWith {
  std::string app_version;
  bool dev = false;
  bool operator==(const MadeWith&) const = default;
};

struct RecordingSummary {
  std::string id;
  std::string title;
  std::string created_at;
  uint64_t duration_ms = 0;
  RecordingState state = RecordingState::Recording;
  std::optional<EndedReason> ended_reason;
  SourceKind source_kind = SourceKind::VideoCall;
  TranscriptState transcript_state = TranscriptState::None;
  Counts counts;
  bool operator==(const RecordingSummary&) const = default;
};

// A trash row: the summary's nine fields, then when it went to the trash.
struct TrashedRecording {
  RecordingSummary row;
  uint64_t deleted_at_ms = 0;
  bool operator==(const TrashedRecording&) const = default;
};

struct Manifest {
  uint32_t schema = 1;
  std::string id;
  std::string title;
  std::string created_at;
  uint64_t duration_ms = 0;
  RecordingState state = RecordingState::Recording;
  std::optional<EndedReason> ended_reason;
  Source source;
  std::vector<Stream> streams;
  TranscriptRef transcript;
  Counts counts;
  MadeWith made_with;

  RecordingSummary summary() const;
  bool operator==(const Manifest&) const = default;
};

// The bytes of recording.json as one validated manifest, or "shape" / the validator's word.
std::expected<Manifest, Invalid> parse_manifest(std::string_view bytes);
// The first broken rule: schema, bad_id, streams, stream_file, muted_span, route_spans, ended_reason.
std::expected<void, Invalid> validate_manifest(const Manifest& m);

util::OrderedJson to_ordered_json(const Manifest& m);
util::Json to_value(const Manifest& m);
util::OrderedJson to_ordered_json(const RecordingSummary& s);
util::Json to_value(const RecordingSummary& s);
util::OrderedJson to_ordered_json(const TrashedRecording& t);
util::Json to_value(const TrashedRecording& t);

}  // namespace brindor::recordings::model
