// A cancelled take saved as a WAV file through the real program: the
// developer build, headless, records from the fake microphone and cancels;
// a second run exports the kept take where the sim save panel answers.
#include <gtest/gtest.h>

#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records a generated tone, cancels the take, then exports what was kept in a second run over the
// same home. run() ends each script with a quit, waits for the process and returns the script's
// log, while kept_take() finds on disk the id that the export needs. The expected length, rate and
// channels come from the stored take and its metadata, not from the source tone, so the exported
// file is compared with what was really kept.
class KeptAudioEndToEnd : public ::testing::Test, protected ScriptedHome {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so finish_setup is not reached and the test body does not
    // run.
    if (!platform::posix::find_program("sox") || !platform::posix::find_program("soxi")) {
      GTEST_SKIP() << "sox is not installed";
    }
    wav = scratch.path() / "tone.wav";
    ASSERT_TRUE(tool_output("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "4", "sine", "440"}));
    finish_setup();
  }

  std::string run(const std::string& name, const std::string& steps,
                  std::map<std::string, std::optional<std::string>> extra = {}) {
    // insert leaves an existing key alone, so a caller that passes its own MERLOW_FAKE_INPUT_WAV
    // in `extra` keeps it.
    extra.insert({"MERLOW_FAKE_INPUT_WAV", wav.string()});
    const auto ran = run_script(*this, name, steps + "sleep 300\nquit 0\n", extra);
    // ASSERT macros need a void function, so this one uses EXPECT and guards the dereference below
    // itself.
    EXPECT_TRUE(ran.status) << "the run did not end";
    const std::string log = ran.log();
    if (ran.status) {
      EXPECT_EQ(ran.status->code, 0) << log << read_file(logs / "client.log");
    }
    return log;
  }

  // The one take the cancelled store holds: its id.
  std::optional<std::string> kept_take() const {
    std::optional<std::string> id;
    // directory_iterator throws on a folder that does not exist, so this case returns no id first.
    if (!fs::exists(data / "cancelled")) return id;
    for (const auto& entry : fs::directory_iterator(data / "cancelled")) {
      // The metadata file shares the stem, so only the .f32 file counts. With several takes the
      // last one visited would win, in no fixed order.
      if (entry.path().extension() == ".f32") id = entry.path().stem().string();
    }
    return id;
  }

  fs::path wav;
};

TEST_F(KeptAudioEndToEnd, ACancelledTakeIsExportedWithItsLength) {
  run("take", "wait_ready 30000\ninvoke start_recording\nsleep 1500\ninvoke cancel_recording\nwait_idle 10000\n"
              "sleep 1000\n");
  const auto id = kept_take();
  ASSERT_TRUE(id) << "no cancelled take was kept\n" << read_file(logs / "client.log");
  const auto meta = util::Json::parse(read_file(data / "cancelled" / (*id + ".json")));
  // A channel count of 0 is read as 1, which keeps the division below defined.
  const uint64_t channels = std::max<uint64_t>(meta.at("channels").get<uint64_t>(), 1);
  const uint64_t rate = meta.at("source_rate").get<uint64_t>();
  // A frame is one 4-byte float per channel: 96000 bytes of mono sound are 24000 frames, or 1.5 s
  // at 16 kHz.
  const uint64_t frames = fs::file_size(data / "cancelled" / (*id + ".f32")) / (channels * 4);
  ASSERT_GT(frames, 0u);

  const fs::path target = scratch.path() / "exported" / "take.wav";
  // The target gets a folder of its own, so the listing below can demand exactly one file.
  fs::create_directories(target.parent_path());
  const std::string log =
      run("export", "invoke export_kept_recording_audio {\"source\":\"mirror\",\"id\":\"" + *id + "\"}\n",
          {{"BRINDOR_SIM_DIALOG_PATH", target.string()}});
  EXPECT_NE(log.find("\"saved\""), std::string::npos) << log;
  ASSERT_TRUE(fs::exists(target)) << log << read_file(logs / "client.log");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(target.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"take.wav"}) << "a temporary was left";

  EXPECT_EQ(tool_output("soxi", {"-s", target.string()}), std::to_string(frames));
  EXPECT_EQ(tool_output("soxi", {"-c", target.string()}), std::to_string(channels));
  EXPECT_EQ(tool_output("soxi", {"-r", target.string()}), std::to_string(rate));
  EXPECT_EQ(tool_output("soxi", {"-e", target.string()}), "Floating Point PCM");
  // About the time between start and cancel.
  const double seconds = double(frames) / double(rate);
  // The script sleeps 1.5 s between start and cancel; the wide bounds leave room for slow starts
  // and stops.
  EXPECT_GT(seconds, 0.8);
  EXPECT_LT(seconds, 4.0);
  EXPECT_NE(read_file(logs / "client.log").find("kept_audio: mirror " + *id + " exported ("), std::string::npos);
}

// The two requests differ only in the case of the source: "pending" is accepted and fails on the
// id, while "Pending" is refused as a source. The panel's answer is set, so an export that got as
// far as writing would leave a file at the target.
TEST_F(KeptAudioEndToEnd, AnIdInNeitherStoreIsNotFoundAndNoPanelWrites) {
  const fs::path target = scratch.path() / "never.wav";
  const std::string log =
      run("missing",
          "invoke export_kept_recording_audio {\"source\":\"pending\",\"id\":\"nosuch\"}\n"
          "invoke export_kept_recording_audio {\"source\":\"Pending\",\"id\":\"nosuch\"}\n",
          {{"BRINDOR_SIM_DIALOG_PATH", target.string()}});
  EXPECT_NE(log.find("\"not_found\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"bad_source\""), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_NE(read_file(logs / "client.log").find("export of kept audio refused: not_found"), std::string::npos);
}

}  // namespace
}  // namespace brindor::testing
