/*
 * Decides whether a finished job's JSON may be used. accept writes the value out as text, hands it
 * to the parser for the job's purpose and compares what was parsed with the job itself. finalize
 * takes a whole transcript: it marks echoes first and validates afterwards, so the check covers
 * the marked version.
 */
#include "recordings/engine/engine.h"

#include <algorithm>

#include "recordings/echo/echo.h"

namespace brindor::recordings::engine {

namespace {

// A transcript without segments passes, since all_of holds on nothing.
bool streams_are_inputs(const model::Transcript& t, const Job& job) {
  return std::all_of(t.segments.begin(), t.segments.end(), [&](const model::Segment& s) {
    return std::any_of(job.inputs.begin(), job.inputs.end(),
                       [&](const model::JobInput& in) { return in.stream == s.stream; });
  });
}

std::expected<Accepted, std::string> accept_final(const Job& job, std::string_view text) {
  auto t = model::parse_transcript(text);
  if (!t) return std::unexpected(std::string(t.error().word));
  if (t->recording_id != job.recording_id || t->state != model::TranscriptFileState::Final ||
      !streams_are_inputs(*t, job)) {
    return std::unexpected(std::string("result_job"));
  }
  return Accepted{std::move(*t)};
}

std::expected<Accepted, std::string> accept_preview(const Job& job, std::string_view text) {
  auto p = model::parse_part(text);
  if (!p) return std::unexpected(std::string(p.error().word));
  // front() needs an input. Just the first one counts for a preview, and its range must match
  // exactly: a part for 0 to 5000 ms fails a job for 0 to 6000.
  if (job.inputs.empty()) return std::unexpected(std::string("job_inputs"));
  const auto& first = job.inputs.front();
  if (p->recording_id != job.recording_id || p->job_id != job.job_id || p->stream != first.stream ||
      !first.range || p->range_ms != *first.range) {
    return std::unexpected(std::string("result_job"));
  }
  return Accepted{std::move(*p)};
}

}  // namespace

std::expected<Accepted, std::string> accept(const Job& job, const util::Json& value) {
  std::string text;
  // dump throws on a string that is not valid UTF-8; that ends as a code word here.
  try {
    text = value.dump();
  } catch (const std::exception&) {
    return std::unexpected(std::string("shape"));
  }
  return job.purpose == model::JobPurpose::Final ? accept_final(job, text) : accept_preview(job, text);
}

std::expected<model::Transcript, model::RecError> finalize(model::Transcript transcript,
                                                           const model::Manifest& manifest) {
  if (transcript.recording_id != manifest.id) return std::unexpected(model::RecError::invalid("bad_id"));
  // Counted before the move. Echo may mark segments but not drop them: 12 in and 11 out is
  // refused.
  const size_t before = transcript.segments.size();
  transcript = echo::mark(std::move(transcript), manifest);
  if (transcript.segments.size() != before) return std::unexpected(model::RecError::invalid("echo_deleted"));
  if (auto ok = model::validate_transcript(transcript); !ok) return std::unexpected(model::RecError(ok.error()));
  return transcript;
}

}  // namespace brindor::recordings::engine
