#pragma once
// The transcription engine's work order; kept in memory only, never written.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/errors.h"
#include "recordings/model/manifest.h"

namespace brindor::recordings::model {

struct JobInput {
  StreamId stream = StreamId::Input;
  std::string audio;            // relative to the recording's folder, under audio/
  std::optional<MsSpan> range;  // a preview job's stretch
  bool separation = false;      // whether speaker separation runs on this input
  bool operator==(const JobInput&) const = default;
};

struct Job {
  uint32_t schema = 1;
  std::string job_id;
  std::string recording_id;
  JobPurpose purpose = JobPurpose::Preview;
  std::vector<JobInput> inputs;
  std::optional<std::string> language;
  bool operator==(const Job&) const = default;
};

// schema, bad_id, job_inputs, then per input job_inputs, job_audio, range,
// and last the purpose's rule (job_inputs).
std::expected<void, Invalid> validate_job(const Job& job);

}  // namespace brindor::recordings::model
