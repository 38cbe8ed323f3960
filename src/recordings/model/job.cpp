/*
 * Checks a transcription job and reports the first broken rule as a fixed word. The job's own
 * fields come first, then each input in turn, and last the rule that ties the purpose to the
 * ranges. Paths are judged as text alone; no file is opened.
 */
#include "recordings/model/job.h"

#include <array>
#include <string_view>

#include "recordings/model/transcript.h"

namespace brindor::recordings::model {

namespace {

std::unexpected<Invalid> fail(std::string_view word) { return std::unexpected(Invalid{word}); }

// Relative, under audio/, no backslash, and no empty, "." or ".." component
// (a trailing slash or two slashes in a row make an empty one).
bool safe_audio_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  if (!path.starts_with("audio/")) return false;
  size_t from = 0;
  while (true) {
    const size_t slash = path.find('/', from);
    // "audio/a//b" gives "audio", "a" and then an empty part, which is refused; "audio/" ends in
    // an empty part as well.
    const auto part = path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

// A final job has no range on any input; a preview job has exactly one input, and it must have a
// range.
bool purpose_fits(const Job& job) {
  if (job.purpose == JobPurpose::Final) {
    for (const auto& in : job.inputs) {
      if (in.range) return false;
    }
    return true;
  }
  return job.inputs.size() == 1 && job.inputs.front().range.has_value();
}

}  // namespace

std::expected<void, Invalid> validate_job(const Job& job) {
  if (job.schema != 1) return fail("schema");
  if (!valid_job_id(job.job_id) || !valid_recording_id(job.recording_id)) return fail("bad_id");
  if (job.inputs.empty()) return fail("job_inputs");
  std::array<bool, Words<StreamId>::list.size()> seen{};
  for (const auto& in : job.inputs) {
    auto& was = seen[static_cast<size_t>(in.stream)];
    if (was) return fail("job_inputs");
    was = true;
    if (!safe_audio_path(in.audio)) return fail("job_audio");
    // The end must lie after the start: 5000 to 5000 is refused.
    if (in.range && in.range->first >= in.range->second) return fail("range");
  }
  if (!purpose_fits(job)) return fail("job_inputs");
  return {};
}

}  // namespace brindor::recordings::model
