// The microphone test through the real program: the developer build,
// headless, records from the fake microphone until the test's own ceiling,
// and the answer in script.log is a WAV file sox reads.
#include <gtest/gtest.h>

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

// The reply of the script's `invoke <command>` line, when it answered.
std::optional<std::string> reply_of(const std::string& log, std::string_view command) {
  // The match needs " ok " after the command name, so a command that did not answer ok gives
  // nullopt, as does one that was never invoked. When a command ran more than once, the first ok
  // reply wins. For mic_test_stop, the line "invoke mic_test_stop ok null" yields "null".
  const std::string head = "invoke " + std::string(command) + " ok ";
  const auto at = log.find(head);
  if (at == std::string::npos) return std::nullopt;
  const auto end = log.find('\n', at);
  // A reply on a last line without a newline runs to the end of the log; npos is passed on as it
  // is, not used in the subtraction.
  return log.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

TEST(MicCheckEndToEnd, TheProgramAnswersTheTestTakeAsAWavFile) {
  if (!platform::posix::find_program("sox") || !platform::posix::find_program("soxi")) {
    GTEST_SKIP() << "sox is not installed";
  }
  ScriptedHome at;
  const fs::path tone = at.scratch.path() / "tone.wav";
  // Eight seconds of tone outlast the 5 s bound checked on the answer, so the take has to be cut
  // short.
  ASSERT_TRUE(tool_output("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", tone.string(), "synth", "8", "sine", "440"}));
  at.finish_setup(false);
  const auto ran = run_script(at, "run", "wait_ready 30000\ninvoke mic_test_record\ninvoke mic_test_stop\nquit 0\n",
                              {{"MERLOW_FAKE_INPUT_WAV", tone.string()}}, 120s);
  ASSERT_TRUE(ran.status) << "the run did not end";
  const std::string log = ran.log();
  const std::string client = read_file(at.logs / "client.log");
  ASSERT_EQ(ran.status->code, 0) << log << client;

  auto reply = reply_of(log, "mic_test_record");
  ASSERT_TRUE(reply) << log;
  auto parsed = util::parse_lenient(*reply);
  ASSERT_TRUE(parsed && parsed->is_array()) << reply->substr(0, 200);
  std::string bytes;
  // The reply is a JSON array with one number per byte, so 82, 73, 70, 70 become the letters RIFF.
  // Values above 127 keep their bit pattern in the cast.
  for (const auto& n : *parsed) bytes.push_back(static_cast<char>(n.get<int>()));
  const fs::path wav = at.scratch.path() / "answer.wav";
  write_file(wav, bytes);
  EXPECT_EQ(tool_output("soxi", {"-b", wav.string()}), "16");
  EXPECT_EQ(tool_output("soxi", {"-r", wav.string()}), "16000");
  EXPECT_EQ(tool_output("soxi", {"-c", wav.string()}), "1");
  auto seconds = tool_output("soxi", {"-D", wav.string()});
  ASSERT_TRUE(seconds);
  EXPECT_GT(std::stod(*seconds), 0.0);
  EXPECT_LE(std::stod(*seconds), 5.0);
  // The length alone would not show what ended the take, so the log line has to name the ceiling.
  EXPECT_NE(client.find("stopped by ceiling"), std::string::npos) << client;
  EXPECT_NE(log.find("invoke mic_test_stop ok null"), std::string::npos) << log;
}

}  // namespace
}  // namespace brindor::testing
