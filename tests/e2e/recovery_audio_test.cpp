// Recent audio off through the real program: the developer build starts with
// the switch off and two failed clips in its store, one that landed before the
// switch went off and one after; the launch sweep drops the second, and the
// failed-clip listing shows only the first.
#include <gtest/gtest.h>

#include <chrono>

#include "core/bundle.h"
#include "core/paths.h"
#include "history/pending.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "util/time.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecoveryAudioEndToEnd : public ::testing::Test, protected ScriptedHome {
 protected:
  void SetUp() override {
    now = static_cast<int64_t>(util::unix_seconds(util::system_clock().now()));
    finish_setup(false, "\n[privacy]\nkeep_recovery_audio = false\n");
    write_file(data / ".recovery-audio-off-since", std::to_string(now - 1000));
  }

  void failed_clip(const std::string& id, int64_t landed) {
    history::pending::PendingClip clip;
    clip.session_id = id;
    clip.captured_at = landed;
    clip.rescued_at = landed;
    clip.duration_ms = 1000;
    clip.error_code = "engine_failed";
    util::ManualClock at{util::SystemTime(std::chrono::seconds(landed))};
    ASSERT_TRUE(history::pending::save_in(data / "pending", id, std::vector<uint8_t>(3200, 1), clip, at));
  }

  std::string run(const std::string& steps) {
    const auto ran = run_script(*this, "run", steps + "sleep 300\nquit 0\n", {}, 120s);
    EXPECT_TRUE(ran.status) << "the run did not end";
    const std::string log = ran.log();
    if (ran.status) {
      EXPECT_EQ(ran.status->code, 0) << log << read_file(logs / "client.log");
    }
    return log;
  }

  int64_t now = 0;
};

TEST_F(RecoveryAudioEndToEnd, AFailedClipThatLandedAfterTheSwitchOffIsDroppedAtLaunch) {
  failed_clip("LandedBefore", now - 2000);
  failed_clip("LandedAfter", now - 500);
  const std::string log = run("invoke list_pending\n");
  EXPECT_NE(log.find("LandedBefore"), std::string::npos) << log;
  EXPECT_EQ(log.find("LandedAfter"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(data / "pending" / "LandedBefore.wav"));
  EXPECT_FALSE(fs::exists(data / "pending" / "LandedAfter.wav"));
  EXPECT_FALSE(fs::exists(data / "pending" / "LandedAfter.json"));
}

}  // namespace
}  // namespace brindor::testing
