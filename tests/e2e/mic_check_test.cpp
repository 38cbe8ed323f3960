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

std::optional<std::string> tool(const std::string& name, std::vector<std::string> args) {
  auto program = platform::posix::find_program(name);
  if (!program) return std::nullopt;
  auto run = platform::posix::run_tool(*program, std::move(args), platform::posix::current_environment(), 60s);
  if (!run || run->status.code != 0) return std::nullopt;
  std::string out = run->output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The reply of the script's `invoke <command>` line, when it answered.
std::optional<std::string> reply_of(const std::string& log, std::string_view command) {
  const std::string head = "invoke " + std::string(command) + " ok ";
  const auto at = log.find(head);
  if (at == std::string::npos) return std::nullopt;
  const auto end = log.find('\n', at);
  return log.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

TEST(MicCheckEndToEnd, TheProgramAnswersTheTestTakeAsAWavFile) {
  if (!platform::posix::find_program("sox") || !platform::posix::find_program("soxi")) {
    GTEST_SKIP() << "sox is not installed";
  }
  TempHome home;
  TempDir scratch;
  const fs::path tone = scratch.path() / "tone.wav";
  ASSERT_TRUE(tool("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", tone.string(), "synth", "8", "sine", "440"}));
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, "wait_ready 30000\ninvoke mic_test_record\ninvoke mic_test_stop\nquit 0\n");
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"MERLOW_FAKE_INPUT_WAV", tone.string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path() / "run");
  auto status = app.child.wait_for(120s);
  ASSERT_TRUE(status) << "the run did not end";
  const std::string log = read_file(report / "script.log");
  const std::string client = read_file(logs / "client.log");
  ASSERT_EQ(status->code, 0) << log << client;

  auto reply = reply_of(log, "mic_test_record");
  ASSERT_TRUE(reply) << log;
  auto parsed = util::parse_lenient(*reply);
  ASSERT_TRUE(parsed && parsed->is_array()) << reply->substr(0, 200);
  std::string bytes;
  for (const auto& n : *parsed) bytes.push_back(static_cast<char>(n.get<int>()));
  const fs::path wav = scratch.path() / "answer.wav";
  write_file(wav, bytes);
  EXPECT_EQ(tool("soxi", {"-b", wav.string()}), "16");
  EXPECT_EQ(tool("soxi", {"-r", wav.string()}), "16000");
  EXPECT_EQ(tool("soxi", {"-c", wav.string()}), "1");
  auto seconds = tool("soxi", {"-D", wav.string()});
  ASSERT_TRUE(seconds);
  EXPECT_GT(std::stod(*seconds), 0.0);
  EXPECT_LE(std::stod(*seconds), 5.0);
  EXPECT_NE(client.find("stopped by ceiling"), std::string::npos) << client;
  EXPECT_NE(log.find("invoke mic_test_stop ok null"), std::string::npos) << log;
}

}  // namespace
}  // namespace brindor::testing
