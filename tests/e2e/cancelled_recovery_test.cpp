// Recovery of a cancelled take through the real program: a scripted run of
// the developer build starts a take over the spoken sentence, cancels it,
// keeps the take's id from its "state_changed" events and recovers it to the
// front application, which then holds the text; the take leaves the mirror.
#include <gtest/gtest.h>

#include "spoken_take_runs.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;

class CancelledRecoveryEndToEnd : public SpokenTakeRuns {};

TEST_F(CancelledRecoveryEndToEnd, ACancelledTakeRecoveredToPasteReachesTheFrontApplication) {
  run("recover",
      "wait_ready 30000\n"
      "invoke start_recording\n"
      "sleep 4500\n"
      "invoke cancel_recording\n"
      "wait_idle 10000\n"
      "keep take state_changed session_id\n"
      "invoke recover_cancelled_recording {\"recordingId\":\"${take}\",\"destination\":\"paste\"}\n"
      "sleep 800\n");
  const std::string log = script_log();
  EXPECT_NE(log.find("keep take ok "), std::string::npos) << log;
  EXPECT_NE(log.find("invoke recover_cancelled_recording ok {\"recording_id\":"), std::string::npos) << log;
  EXPECT_NE(log.find("\"pasted\":true"), std::string::npos) << log;
  EXPECT_NE(log.find("\"stored\":true"), std::string::npos) << log;
  const std::string front = read_file(report / "front_app.txt");
  EXPECT_NE(front.find("report"), std::string::npos) << front << log;
  EXPECT_NE(read_file(data / "history.jsonl").find("-r\""), std::string::npos);
  // Delivered in full: no raw take is left in the cancelled store.
  size_t kept = 0;
  if (fs::exists(data / "cancelled")) {
    for (const auto& e : fs::directory_iterator(data / "cancelled")) kept += e.path().extension() == ".f32" ? 1 : 0;
  }
  EXPECT_EQ(kept, 0u) << read_file(logs / "client.log");
}

}  // namespace
}  // namespace brindor::testing
