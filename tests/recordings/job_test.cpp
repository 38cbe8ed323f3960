/*
 * Runs validate_job over a table of jobs and compares the word of its error with the one expected.
 * A case names a factory for a valid base job, a change to apply to it and the word; an empty word
 * stands for a job that must pass, and two cases change nothing so that the bases themselves are
 * checked. The loop builds a fresh job for each case, so a change cannot leak into the next one.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordings/model/job.h"
#include "samples.h"

namespace brindor::recordings::model {
namespace {

// Valid as it stands: one input with a range. Cases below take the range away or add a second
// input, and both are refused with job_inputs.
Job preview_job() {
  return {1, "job_abc123", recordings::testing::kRecId, JobPurpose::Preview,
          {{StreamId::Input, "audio/live/input.pcm", MsSpan{0, 10'000}, false}}, "fr"};
}

// Valid as it stands: two different streams and no ranges. Giving an input a range or naming a
// stream twice makes it fail.
Job final_job() {
  return {1, "job_abc124", recordings::testing::kRecId, JobPurpose::Final,
          {{StreamId::Input, "audio/input.m4a", std::nullopt, false}, {StreamId::Output, "audio/output.m4a", std::nullopt, true}},
          std::nullopt};
}

struct JobCase {
  const char* name;
  Job (*base)();
  std::function<void(Job&)> change;
  std::string word;
};

TEST(ValidateJob, PathAndInputRules) {
  // The inner lambda copies path, because the outer parameter is gone by the time the loop calls
  // the change.
  auto audio = [](std::string path) { return [path](Job& j) { j.inputs[0].audio = path; }; };
  // Two rows break two rules at once to fix the order of the checks. Schema 2 also clears the
  // inputs yet must report schema, and the last row gives a final job both a range and a bad path
  // yet must report job_audio, not job_inputs.
  const std::vector<JobCase> cases = {
      {"preview on live audio", preview_job, [](Job&) {}, ""},
      {"final on kept audio", final_job, [](Job&) {}, ""},
      {"schema 2", preview_job, [](Job& j) { j.schema = 2; j.inputs.clear(); }, "schema"},
      {"bad job id", preview_job, [](Job& j) { j.job_id = "job_ABCDEF"; }, "bad_id"},
      {"bad recording id", preview_job, [](Job& j) { j.recording_id = "rec_1"; }, "bad_id"},
      {"no inputs", final_job, [](Job& j) { j.inputs.clear(); }, "job_inputs"},
      {"a stream twice", final_job, [](Job& j) { j.inputs[1].stream = StreamId::Input; }, "job_inputs"},
      {"absolute path", preview_job, audio("/audio/input.m4a"), "job_audio"},
      {"backslash", preview_job, audio("audio\\input.m4a"), "job_audio"},
      {"dot component", preview_job, audio("audio/./input.m4a"), "job_audio"},
      {"dot-dot component", preview_job, audio("audio/../recording.json"), "job_audio"},
      {"two slashes", preview_job, audio("audio//input.m4a"), "job_audio"},
      {"trailing slash", preview_job, audio("audio/live/"), "job_audio"},
      {"outside audio/", preview_job, audio("notes/bm_aaaaaa.m4a"), "job_audio"},
      {"audio alone", preview_job, audio("audio"), "job_audio"},
      {"empty path", preview_job, audio(""), "job_audio"},
      {"dots inside a name pass", preview_job, audio("audio/live/in..put.pcm"), ""},
      {"empty range", preview_job, [](Job& j) { j.inputs[0].range = MsSpan{5, 5}; }, "range"},
      {"final with a range", final_job, [](Job& j) { j.inputs[0].range = MsSpan{0, 5}; }, "job_inputs"},
      {"preview with two inputs", preview_job,
       [](Job& j) { j.inputs.push_back({StreamId::Output, "audio/live/output.pcm", MsSpan{0, 5}, false}); }, "job_inputs"},
      {"preview without a range", preview_job, [](Job& j) { j.inputs[0].range.reset(); }, "job_inputs"},
      {"path checked before the purpose", final_job, [](Job& j) { j.inputs[0].range = MsSpan{0, 5}; j.inputs[1].audio = "x"; },
       "job_audio"},
  };
  for (const auto& c : cases) {
    Job j = c.base();
    c.change(j);
    const auto got = validate_job(j);
    // An accepted job becomes the empty string, so one comparison covers both outcomes and a wrong
    // refusal shows its word in the failure.
    EXPECT_EQ(got ? "" : std::string(got.error().word), c.word) << c.name;
  }
}

}  // namespace
}  // namespace brindor::recordings::model
