/*
 * Plain value types for what happens during a recording, with two functions that turn a record
 * into JSON. They have no behaviour beyond comparison: a record is filled in and then passed to
 * to_ordered_json or to_value. LiveState nests the stream and note records, LiveStateChanged wraps
 * a LiveState, and LiveInputs lists InputRow.
 */
#pragma once
// The records of a running recording and the event payloads sent to the web
// views; written only, never read back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recordings/model/enums.h"
#include "util/json.h"

namespace brindor::recordings::model {

struct LiveStreamState {
  LiveStream id = LiveStream::Input;
  bool running = false;
  bool muted = false;
  bool silent = false;
  bool left = false;
  bool never_connected = false;
  bool operator==(const LiveStreamState&) const = default;
};

struct LiveNote {
  std::string bookmark_id;
  NoteState state = NoteState::Recording;
  bool operator==(const LiveNote&) const = default;
};

struct LiveState {
  std::string id;
  // LiveKind has only three of the kinds in SourceKind, so a file or a link cannot appear here.
  LiveKind kind = LiveKind::VideoCall;
  uint64_t elapsed_ms = 0;
  std::vector<LiveStreamState> streams;
  uint32_t bookmarks = 0;
  std::optional<LiveNote> note;  // written as null when absent
  bool operator==(const LiveState&) const = default;
};

// The live-state event: the six fields of LiveState and ended_reason, flat.
struct LiveStateChanged {
  LiveState state;
  std::optional<EndedReason> ended_reason;  // null while the recording runs
  bool operator==(const LiveStateChanged&) const = default;
};

// input/output are absent for a lane without a live file.
struct Levels {
  std::string id;
  std::optional<float> input;
  std::optional<float> output;
  bool operator==(const Levels&) const = default;
};

// One record serves both directions: silent may be true or false for the named stream.
struct Silence {
  std::string id;
  LiveStream stream = LiveStream::Input;
  bool silent = false;
  bool operator==(const Silence&) const = default;
};

struct TranscriptChanged {
  std::string id;
  uint32_t revision = 0;
  // Only preview or final can be said here; unlike TranscriptState, this enum has no none or
  // failed.
  TranscriptFileState state = TranscriptFileState::Preview;
  bool operator==(const TranscriptChanged&) const = default;
};

// Both counts start at 0, so working out a share from done_ms and total_ms needs a check for a
// total of 0 first.
struct JobProgress {
  std::string id;
  std::string job_id;
  JobPurpose purpose = JobPurpose::Preview;
  uint64_t done_ms = 0;
  uint64_t total_ms = 0;
  bool operator==(const JobProgress&) const = default;
};

struct JobFailed {
  std::string id;
  std::string job_id;
  // A free string, not an ErrorCode, so no word list limits it at this level.
  std::string code;
  bool retryable = false;
  bool operator==(const JobFailed&) const = default;
};

// Carries no bookmark data, only an id, so a receiver has to get the new list by other means.
struct BookmarksChanged {
  std::string id;
  bool operator==(const BookmarksChanged&) const = default;
};

struct NoteStateChanged {
  std::string id;
  std::string bookmark_id;
  NoteState state = NoteState::WindowOpen;
  uint64_t window_left_ms = 0;
  bool operator==(const NoteStateChanged&) const = default;
};

// done and total name no unit, unlike the millisecond counts in JobProgress.
struct AddProgress {
  std::string id;
  AddStep step = AddStep::Download;
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const AddProgress&) const = default;
};

// One meeting input device; the device id stays out of the JSON.
struct InputRow {
  std::string name;
  // Still part of operator==, so two rows with the same JSON can compare unequal.
  uint32_t device_id = 0;
  bool is_default = false;
  InputTransport transport = InputTransport::Other;
  bool operator==(const InputRow&) const = default;
};

struct LiveInputs {
  std::vector<InputRow> devices;
  std::optional<std::string> current;
  std::optional<std::string> wanted;
  bool operator==(const LiveInputs&) const = default;
};

#define BRINDOR_RECORD_FORMS(T)                \
  util::OrderedJson to_ordered_json(const T&); \
  util::Json to_value(const T&)

BRINDOR_RECORD_FORMS(LiveStreamState);
BRINDOR_RECORD_FORMS(LiveNote);
BRINDOR_RECORD_FORMS(LiveState);
BRINDOR_RECORD_FORMS(LiveStateChanged);
BRINDOR_RECORD_FORMS(Levels);
BRINDOR_RECORD_FORMS(Silence);
BRINDOR_RECORD_FORMS(TranscriptChanged);
BRINDOR_RECORD_FORMS(JobProgress);
BRINDOR_RECORD_FORMS(JobFailed);
BRINDOR_RECORD_FORMS(BookmarksChanged);
BRINDOR_RECORD_FORMS(NoteStateChanged);
BRINDOR_RECORD_FORMS(AddProgress);
BRINDOR_RECORD_FORMS(InputRow);
BRINDOR_RECORD_FORMS(LiveInputs);

#undef BRINDOR_RECORD_FORMS

}  // namespace brindor::recordings::model
