#pragma once
// The meeting transcription engine's interface: one job in, its events out,
// and the checks a job's result passes before anything is written.
//
// TranscriptionEngine, JobEvent, and accept and finalize of a result. The engine's parts are the library
// brindor_recordings_engine (folders under recordings/): engine_local/recognizer, chunker (a piece's end
// through audio::quietest_window), echo (the microphone's repeats of the system audio), speakers (the speaker
// records, words grouped into segments) and separate (the separation helper in its own process group, reader
// thread "separate-helper-output", killed and reaped on every path).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "recordings/model/errors.h"
#include "recordings/model/job.h"
#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"
#include "util/json.h"

namespace brindor::recordings::engine {

using model::Job;

struct Started {
  std::string job_id;
  bool operator==(const Started&) const = default;
};
// Milliseconds of audio dealt with so far, of the job's whole.
struct Progress {
  uint64_t done_ms = 0;
  uint64_t total_ms = 0;
  bool operator==(const Progress&) const = default;
};
// A TranscriptPart for a preview job, a whole Transcript for a final one.
struct Result {
  util::Json value;
  bool operator==(const Result&) const = default;
};
struct Failed {
  std::string code;
  bool retryable = false;
  bool operator==(const Failed&) const = default;
};

// Started first, Progress after each piece, then exactly one Result or Failed.
using JobEvent = std::variant<Started, Progress, Result, Failed>;
using Sink = std::function<void(const JobEvent&)>;

class TranscriptionEngine {
 public:
  virtual ~TranscriptionEngine() = default;
  // Blocks until the job ends; every event goes to `sink` in order.
  virtual void run(const Job& job, const Sink& sink) = 0;
  // Asks the job to stop at its next check; returns at once.
  virtual void cancel(std::string_view job_id) = 0;
};

// What an accepted result is, by the job's purpose.
using Accepted = std::variant<model::TranscriptPart, model::Transcript>;

// The result value checked against its job and parsed; the detail word when
// it does not fit ("shape", the parser's word, "job_inputs", "result_job").
std::expected<Accepted, std::string> accept(const Job& job, const util::Json& value);

// Echo marked and validated, ready for the store; bad_id, echo_deleted or the
// validator's word as invalid.
std::expected<model::Transcript, model::RecError> finalize(model::Transcript transcript,
                                                           const model::Manifest& manifest);

}  // namespace brindor::recordings::engine
