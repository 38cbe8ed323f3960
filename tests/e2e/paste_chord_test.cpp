// The retries of a failed clip and the paste chord through the developer
// build, headless, with the real stand-in recogniser: a clip placed in the
// failed-clip store before the launch is retried by the pages' command, and
// the paste chord pastes a delivered take's text again.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The pending file names, the sidecar JSON and the retry_pending argument all use this id, and
// they must agree for the retry to find the clip.
constexpr std::string_view kSession = "20260301-140509.123Z";
// The tests look for the single word "report", which occurs once here, so its count in an output
// equals the number of times the sentence arrived.
constexpr std::string_view kSentence = "please send the report to the team";

// Speaks kSentence into `wav`. A missing program, a failed start and an exit code other than 0 all
// give false, which launch() turns into code -2 so that the tests skip.
bool flite(const fs::path& wav) {
  auto program = platform::posix::find_program("flite");
  if (!program) return false;
  platform::posix::SpawnSpec spec;
  spec.program = *program;
  spec.args = {"-voice", "slt", "-t", std::string(kSentence), "-o", wav.string()};
  spec.env = platform::posix::current_environment();
  auto child = platform::posix::spawn(spec);
  return child && child->wait().code == 0;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What one launch left behind, read into strings because its folders are local to launch(). The
// code is -2 when flite made no clip, and stays -1 when the program did not end in time or ended
// without an exit code. clip_left is true when the WAV is gone from pending/, which also holds
// when none was placed.
struct Run {
  std::string script_log;
  std::string client_log;
  std::string history;
  std::string front;
  bool clip_left = false;
  int code = -1;
};

// Launches with `steps` after a flite clip was placed in pending/ (when `place`).
Run launch(const std::string& steps, bool place, const fs::path& wav_for_mic = {}) {
  TempHome home;
  TempDir scratch;
  Run out;
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path wav = scratch.path() / "speech.wav";
  // The clip is needed even when `place` is false, because it is also the default microphone input
  // below.
  if (!flite(wav)) {
    out.code = -2;
    return out;
  }
  const fs::path pending = data / "pending";
  // The clip and its JSON share one stem and must both be on disk before the program starts, so
  // that the store already holds them when the script asks for the retry.
  if (place) {
    fs::create_directories(pending);
    fs::copy_file(wav, pending / (std::string(kSession) + ".wav"));
    // captured_at is the session id's own time in Unix seconds without the .123 fraction: 14:05:09
    // is second 50709 of the UTC day, and 1772373909 modulo 86400 is 50709. The duration and peak
    // are fixed values, not measured from the clip.
    write_file(pending / (std::string(kSession) + ".json"),
               std::string(R"({"session_id":")") + std::string(kSession) +
                   R"(","captured_at":1772373909,"duration_ms":2500,"peak":12000,"language":"en","error_code":"timeout","rescued_at":1772373909})");
  }
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, steps);
  const fs::path report = scratch.path() / "report";
  std::map<std::string, std::optional<std::string>> env{{"HOME", home.path().string()},
                                                       {"BRINDOR_SIM_SCRIPT", script.string()},
                                                       {"BRINDOR_SIM_REPORT", report.string()},
                                                       {"BRINDOR_SIM_FRONT_APP_OUT", (report / "front_app.txt").string()}};
  env["MERLOW_FAKE_INPUT_WAV"] = wav_for_mic.empty() ? wav.string() : wav_for_mic.string();
  auto app = start_app(Flavour::Developer, env, scratch.path());
  // No status means the time ran out. The files are read only after this wait, when a run that
  // ended has finished writing them.
  auto status = app.child.wait_for(scaled(150s));
  if (status && status->code) out.code = *status->code;
  out.script_log = read_file(report / "script.log");
  out.client_log = read_file(logs / "client.log");
  out.history = read_file(data / "history.jsonl");
  out.front = read_file(report / "front_app.txt");
  out.clip_left = !fs::exists(pending / (std::string(kSession) + ".wav"));
  return out;
}

TEST(PendingRetryEndToEnd, ToTheHistoryTheClipLeavesTheStore) {
  const auto run = launch(std::string("wait_ready 30000\ninvoke retry_pending {\"sessionId\":\"") + std::string(kSession) +
                              "\",\"destination\":\"history\"}\nsleep 300\nquit 0\n",
                          true);
  // The skip must come before the assertion, which would otherwise report -2 as a failure of the
  // program.
  if (run.code == -2) GTEST_SKIP() << "flite could not make the clip";
  ASSERT_EQ(run.code, 0) << run.script_log << run.client_log;
  EXPECT_NE(run.script_log.find("invoke retry_pending ok \"history\""), std::string::npos) << run.script_log;
  // One word is enough to show that the clip was transcribed, and it leaves room for small
  // differences in the recognised sentence.
  EXPECT_NE(run.history.find("report"), std::string::npos) << run.history;
  EXPECT_TRUE(run.clip_left);
}

TEST(PendingRetryEndToEnd, ToTheClipboardTheClipStays) {
  const auto run = launch(std::string("wait_ready 30000\ninvoke retry_pending {\"sessionId\":\"") + std::string(kSession) +
                              "\",\"destination\":\"clipboard\"}\nsleep 300\nquit 0\n",
                          true);
  if (run.code == -2) GTEST_SKIP() << "flite could not make the clip";
  ASSERT_EQ(run.code, 0) << run.script_log << run.client_log;
  EXPECT_NE(run.script_log.find("invoke retry_pending ok \"clipboard\""), std::string::npos) << run.script_log;
  // The clipboard retry must leave no text in the history, and the clip must still be in pending/
  // afterwards, the reverse of the history case above.
  EXPECT_EQ(run.history.find("report"), std::string::npos) << run.history;
  EXPECT_FALSE(run.clip_left);
}

TEST(PasteChordEndToEnd, TheChordPastesADeliveredTakeAgain) {
  // Nothing is placed in pending/, so the text can only come from the take. The chord is sent
  // after the take's event and a further pause, because it needs a delivered text to paste again.
  const auto run = launch(
      "wait_ready 30000\ntap OptionDouble\nsleep 3000\ntap OptionDouble\nwait_event transcript|voice_error 90000\n"
      "sleep 1500\nkey KeyV down Control+Cmd\nkey KeyV up Control+Cmd\nsleep 1500\nquit 0\n",
      false);
  if (run.code == -2) GTEST_SKIP() << "flite could not make the clip";
  ASSERT_EQ(run.code, 0) << run.script_log << run.client_log;
  // One "report" comes from the delivery and one from the chord. A count of 1 would mean that the
  // chord pasted nothing.
  EXPECT_EQ(count_of(run.front, "report"), 2u) << run.front << run.client_log;
}

}  // namespace
}  // namespace brindor::testing
