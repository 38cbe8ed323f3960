// Recently deleted end to end: the developer build, headless, makes a real
// take with a sentence spoken by flite and the stand-in recogniser it starts
// itself; later runs delete the dictation through the commands, restore it,
// delete it again and purge it. soxi reads the kept clip wherever it should be.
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

using HistoryTrashEndToEnd = SpokenTakeRuns;

// Carries one dictation through archive, trash, archive, trash and removal. The runs share only
// what lies under `data`, so each step needs the state the one before it left, and their order is
// fixed. After each step the test looks at the row in history.jsonl, the clip in the archive and
// the clip in the trash. The sample count of the fresh take is the reference for each later move.
TEST_F(HistoryTrashEndToEnd, ATakeIsDeletedRestoredDeletedAgainAndPurged) {
  run("take", "wait_ready 30000\n" + take_steps());
  const auto row = history_row();
  ASSERT_TRUE(row.is_object()) << read_file(data / "history.jsonl") << script_log();
  const std::string session = row.value("session_id", "");
  const int64_t ts = row.value("ts", int64_t{0});
  // The session id names both clip files below. With an empty one the paths would end in a bare
  // ".wav", and the checks that a clip is gone could pass without testing anything.
  ASSERT_FALSE(session.empty());
  const fs::path archived = data / "archive" / (session + ".wav");
  const fs::path trashed = data / "history_deleted" / "audio" / (session + ".wav");
  const std::string samples = soxi_samples(archived);
  // A clip that cannot be read gives an empty count, as the end of this test expects for the
  // purged one. Two empty counts would compare equal, so an unreadable reference has to stop the
  // test here.
  ASSERT_FALSE(samples.empty()) << "soxi cannot read the archived clip";

  const std::string del =
      "invoke delete_history_entry " + nlohmann::json{{"ts", ts}, {"archiveSession", session}}.dump() + "\n";
  run("delete", del + "invoke history_trash_list\n");
  EXPECT_NE(script_log().find("invoke delete_history_entry ok true"), std::string::npos) << script_log();
  EXPECT_NE(script_log().find(std::string(kSpokenSentence).substr(0, 10)), std::string::npos) << "the row is listed";
  EXPECT_EQ(read_file(data / "history.jsonl"), "");
  EXPECT_FALSE(fs::exists(archived));
  EXPECT_EQ(soxi_samples(trashed), samples) << "the clip in the trash audio folder";

  const std::string id = trash_id();
  ASSERT_FALSE(id.empty());
  run("restore", "invoke history_trash_restore " + nlohmann::json{{"id", id}}.dump() + "\n");
  EXPECT_NE(script_log().find("invoke history_trash_restore ok true"), std::string::npos) << script_log();
  EXPECT_EQ(history_row().value("session_id", ""), session);
  EXPECT_FALSE(fs::exists(trashed));
  EXPECT_EQ(soxi_samples(archived), samples) << "the clip back in the archive";

  run("delete-again", del);
  // The id is read again because nothing here assumes that a second delete reuses the first one.
  const std::string again = trash_id();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(soxi_samples(trashed), samples);
  run("purge", "invoke history_trash_purge " + nlohmann::json{{"id", again}}.dump() + "\ninvoke history_trash_list\n");
  EXPECT_NE(script_log().find("invoke history_trash_purge ok true"), std::string::npos) << script_log();
  // An empty list also shows that the restore left no second entry behind.
  EXPECT_NE(script_log().find("invoke history_trash_list ok []"), std::string::npos) << script_log();
  EXPECT_FALSE(fs::exists(trashed));
  EXPECT_FALSE(fs::exists(archived));
  EXPECT_EQ(soxi_samples(trashed), "");
  EXPECT_EQ(read_file(data / "history.jsonl"), "");
}

}  // namespace
}  // namespace brindor::testing
