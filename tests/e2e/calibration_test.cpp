// Calibration through the real program: a scripted run of the developer build
// (the fake input playing a sentence spoken by flite, the voice-server started
// by the application) records one passage, refuses a dictation pressed during
// the take, scores the take and reads the stored result back.
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "spoken_take_runs.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
using CalibrationEndToEnd = SpokenTakeRuns;
using nlohmann::json;

constexpr std::string_view kModel = "parakeet-tdt-0.6b-v3-8bit";

json ok_value(const std::string& line) {
  if (!line.starts_with("ok ")) return json::value_t::discarded;
  return json::parse(line.substr(3), nullptr, false);
}

TEST_F(CalibrationEndToEnd, ARecordedPassageIsScoredAndItsResultKept) {
  std::ostringstream steps;
  steps << "wait_ready 30000\n"
        << "invoke calibration_record_start {\"passageId\":\"weather\"}\n"
        << "tap OptionDouble\n"
        << "wait_event voice_error 5000\n"
        << "sleep " << take_ms(wav) << "\n"
        << "invoke calibration_record_stop {\"passageId\":\"weather\",\"groundTruth\":\"" << kSpokenSentence << "\"}\n"
        << "invoke calibration_recordings_status {}\n"
        << "invoke run_calibration {\"models\":[\"" << kModel << "\"]}\n"
        << "invoke get_calibration_result {}\n";
  run("calibration", steps.str());
  const std::string log = script_log();
  EXPECT_EQ(reply_line(log, "calibration_record_start"), "ok null") << log;
  // The dictation pressed during the take is refused by the take's guard.
  const std::string client_log = read_file(logs / "client.log");
  EXPECT_NE(client_log.find("aborted:calibration_active"), std::string::npos) << client_log;
  EXPECT_FALSE(fs::exists(data / "history.jsonl"));

  const json saved = ok_value(reply_line(log, "calibration_record_stop"));
  ASSERT_TRUE(saved.is_object()) << log;
  const fs::path audio = saved["audio_path"].get<std::string>();
  EXPECT_EQ(audio.parent_path(), data / "calibration");
  const std::string samples = soxi_samples(audio);
  ASSERT_FALSE(samples.empty()) << "soxi cannot read the take";
  EXPECT_EQ(std::stoull(samples) * 1000 / 16000, saved["duration_ms"].get<uint64_t>());

  const json status = ok_value(reply_line(log, "calibration_recordings_status"));
  EXPECT_EQ(status["n_clips"], 1) << log;
  EXPECT_EQ(status["passage_ids"], json::array({"weather"}));
  EXPECT_GT(status["recorded_at"].get<uint64_t>(), 0u);

  const json summary = ok_value(reply_line(log, "run_calibration"));
  ASSERT_TRUE(summary.is_object()) << log;
  ASSERT_EQ(summary["ranking"].size(), 1u) << summary.dump();
  EXPECT_EQ(summary["ranking"][0]["model"], kModel);
  EXPECT_EQ(summary["ranking"][0]["n_clips"], 1);
  EXPECT_EQ(ok_value(reply_line(log, "get_calibration_result")), summary);
  EXPECT_EQ(json::parse(read_file(data / "calibration" / "result.json")), summary);
}

}  // namespace
}  // namespace brindor::testing
