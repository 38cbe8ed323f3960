// Re-transcription end to end: the developer build makes a real take with a
// sentence spoken by flite, then a later run transcribes its archived clip
// again with a named model and the clip lists a second version.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "spoken_take_runs.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using RetranscribeEndToEnd = SpokenTakeRuns;

TEST_F(RetranscribeEndToEnd, AnArchivedTakeGainsASecondVersion) {
  run("take", "wait_ready 30000\n" + take_steps());
  const auto row = history_row();
  ASSERT_TRUE(row.is_object()) << read_file(data / "history.jsonl") << script_log();
  const std::string session = row.value("session_id", "");
  ASSERT_FALSE(session.empty());

  const nlohmann::json args{{"sessionId", session}, {"modelKey", "parakeet-tdt-0.6b-v3-8bit"}};
  run("again", "wait_ready 30000\ninvoke retranscribe_archive " + args.dump() + "\ninvoke list_archive\n");
  EXPECT_NE(script_log().find("invoke retranscribe_archive ok null"), std::string::npos) << script_log();
  const auto sidecar = nlohmann::json::parse(read_file(data / "archive" / (session + ".json")), nullptr, false);
  ASSERT_TRUE(sidecar.is_object()) << script_log();
  ASSERT_EQ(sidecar["versions"].size(), 2u) << sidecar.dump(2);
  EXPECT_EQ(sidecar["versions"][1]["model_key"], "parakeet-tdt-0.6b-v3-8bit");
  EXPECT_NE(sidecar["versions"][1]["text"].get<std::string>().find("report"), std::string::npos);
  const auto listed = script_log().substr(script_log().find("invoke list_archive ok"));
  EXPECT_NE(listed.find(session), std::string::npos) << listed;
}

}  // namespace
}  // namespace brindor::testing
