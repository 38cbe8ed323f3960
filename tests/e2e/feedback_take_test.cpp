// A spoken description through the real program: a scripted run of the
// developer build (the fake input playing a sentence spoken by flite, the
// voice-server started by the application) starts a feedback take, waits the
// sentence's length and stops it; the reply holds the spoken words and the
// description file the take was kept in.
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "spoken_take_runs.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
using FeedbackTakeEndToEnd = SpokenTakeRuns;

TEST_F(FeedbackTakeEndToEnd, TheSpokenWordsComeBackAsTheTakesText) {
  std::ostringstream steps;
  steps << "wait_ready 30000\ninvoke feedback_record_start {}\nsleep " << take_ms(wav)
        << "\ninvoke feedback_record_stop {}\n";
  run("feedback", steps.str());
  EXPECT_EQ(reply_line(script_log(), "feedback_record_start"), "ok null") << script_log();
  const std::string stop = reply_line(script_log(), "feedback_record_stop");
  ASSERT_TRUE(stop.starts_with("ok ")) << script_log();
  const auto take = nlohmann::json::parse(stop.substr(3));
  const std::string text = take.value("text", "");
  for (const char* word : {"report", "team", "friday"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " missing from: " << text;
  }
  ASSERT_TRUE(take["audioPath"].is_string()) << stop;
  const fs::path audio = take["audioPath"].get<std::string>();
  EXPECT_EQ(audio.parent_path(), data / "reports");
  EXPECT_FALSE(soxi_samples(audio).empty()) << "soxi cannot read the description";
  EXPECT_GT(take.value("durationMs", 0), 1000);
}

}  // namespace
}  // namespace brindor::testing
