// The main job end to end: the developer build, headless, with the fake
// microphone playing a sentence spoken by flite, the real stand-in
// recogniser started by the application itself, and a scripted take. The
// text must arrive in the sim front application and in the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Word-level edit distance.
size_t word_errors(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  std::vector<size_t> prev(got.size() + 1), cur(got.size() + 1);
  for (size_t j = 0; j <= got.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= want.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= got.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[got.size()];
}

double wav_seconds(const fs::path& wav) {
  // 16-bit mono from flite: the data size over the byte rate, read from the header.
  const std::string bytes = read_file(wav);
  if (bytes.size() < 44) return 0;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  const uint32_t byte_rate = u32(28);
  return byte_rate ? static_cast<double>(bytes.size() - 44) / byte_rate : 0;
}

struct Take {
  std::string text;
  std::string voice;
};

class DictationEndToEnd : public ::testing::TestWithParam<Take> {};

TEST_P(DictationEndToEnd, TheSpokenSentenceArrivesInTheFrontApplicationAndTheHistory) {
  const Take take = GetParam();
  TempHome home;
  TempDir scratch;
  const fs::path wav = scratch.path() / "speech.wav";
  ASSERT_TRUE(run_tool({"flite", "-voice", take.voice, "-t", take.text, "-o", wav.string()}).ok);
  const auto take_ms = static_cast<long long>(wav_seconds(wav) * 1000) + 200;

  const auto data = paths::app_data_dir_in(home.path(), bundle::kDeveloperId);
  const auto logs = paths::app_log_dir_in(home.path(), bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  std::ostringstream steps;
  steps << "wait_ready 30000\ntap OptionDouble\nsleep " << take_ms
        << "\ntap OptionDouble\nwait_event transcript|voice_error 90000\nsleep 800\nquit 0\n";
  write_file(script, steps.str());
  const fs::path front = scratch.path() / "report" / "front_app.txt";

  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", (scratch.path() / "report").string()},
                        {"BRINDOR_SIM_FRONT_APP_OUT", front.string()}},
                       scratch.path());
  auto status = app.child.wait_for(150s);
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << read_file(scratch.path() / "report" / "script.log")
                             << read_file(logs / "client.log");

  const auto got = words_of(read_file(front));
  const auto want = words_of(take.text);
  EXPECT_LE(word_errors(want, got), 1u) << "heard: " << read_file(front);
  const std::string history = read_file(data / "history.jsonl");
  EXPECT_NE(history.find("\"text\""), std::string::npos) << history;
  EXPECT_NE(read_file(logs / "client.log").find("trace_summary"), std::string::npos);
}

// "slt_please_send_the": the voice and the sentence's first three words.
std::string take_name(const ::testing::TestParamInfo<Take>& info) {
  std::string name = info.param.voice;
  const auto words = words_of(info.param.text);
  for (size_t i = 0; i < words.size() && i < 3; ++i) {
    name += "_";
    for (char c : words[i]) {
      if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sentences, DictationEndToEnd,
                         ::testing::Values(Take{"please send the report to the team by friday morning", "slt"},
                                           Take{"we will ship the new version next week", "slt"},
                                           Take{"remember to call your mother this weekend", "awb"}),
                         take_name);

}  // namespace
}  // namespace brindor::testing
