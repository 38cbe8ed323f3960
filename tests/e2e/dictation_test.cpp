// The main job end to end: the developer build, headless, with the fake
// microphone playing a sentence spoken by flite, the real stand-in
// recogniser started by the application itself, and a scripted take. The
// text must arrive in the sim front application and in the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "words.h"
#include "util/text.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Takes the samples to start at byte 44 and counts everything after it as audio. A file of 64,044
// bytes at 32,000 bytes a second gives 64,000 / 32,000 = 2 seconds. The callers read 0 as no
// usable audio.
double wav_seconds(const fs::path& wav) {
  // 16-bit mono from flite: the data size over the byte rate, read from the header.
  const std::string bytes = read_file(wav);
  // The guard comes before the reads at bytes 28 to 31, which a shorter or empty file does not
  // have.
  if (bytes.size() < 44) return 0;
  // Assembles a little-endian number: 00 7D 00 00 becomes 0x7D00, or 32,000. Each byte goes
  // through unsigned char first, since a plain char above 0x7F could widen to a negative number
  // and fill the upper bits.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  const uint32_t byte_rate = u32(28);
  // A byte rate of zero returns 0 instead of dividing by it.
  return byte_rate ? static_cast<double>(bytes.size() - 44) / byte_rate : 0;
}

struct Take {
  std::string text;
  std::string voice;
};

// Takes a voice along with each sentence, so the same test body runs once for every entry in the
// list further down.
class DictationEndToEnd : public ::testing::TestWithParam<Take> {};

TEST_P(DictationEndToEnd, TheSpokenSentenceArrivesInTheFrontApplicationAndTheHistory) {
  const Take take = GetParam();
  TempHome home;
  TempDir scratch;
  const fs::path wav = scratch.path() / "speech.wav";
  ASSERT_TRUE(run_tool({"flite", "-voice", take.voice, "-t", take.text, "-o", wav.string()}).ok);
  // The 200 ms on top let the sentence finish before the second tap: 2.5 s of speech gives a sleep
  // of 2700.
  const auto take_ms = static_cast<long long>(wav_seconds(wav) * 1000) + 200;

  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  // The settings and the accepted terms have to be on disk before start_app, in the same home that
  // the program receives through HOME.
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  std::ostringstream steps;
  // The first double tap opens the take and the second closes it once the speech has played.
  // Waiting for either transcript or voice_error lets a failed recognition end the run early
  // instead of using up the 90 seconds.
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
  // Longer than the script's own waits, which come to about 121 s plus the take, so before scaling
  // the script gives up first and its log says where.
  auto status = app.child.wait_for(scaled(150s));
  // Has to be an assertion that stops the test, because the next line dereferences status.
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << read_file(scratch.path() / "report" / "script.log")
                             << read_file(logs / "client.log");

  const auto got = words_of(read_file(front));
  const auto want = words_of(take.text);
  // One wrong word is forgiven: the first sentence has ten words, so nine heard correctly still
  // pass.
  EXPECT_LE(word_errors(want, got), 1u) << "heard: " << read_file(front);
  const std::string history = read_file(data / "history.jsonl");
  // Looks for the field name alone; the words themselves are compared in the front application's
  // text above.
  EXPECT_NE(history.find("\"text\""), std::string::npos) << history;
  EXPECT_NE(read_file(logs / "client.log").find("trace_summary"), std::string::npos);
}

// "slt_please_send_the": the voice and the sentence's first three words.
std::string take_name(const ::testing::TestParamInfo<Take>& info) {
  std::string name = info.param.voice;
  const auto words = words_of(info.param.text);
  // A sentence with fewer than three words simply gives a shorter name.
  for (size_t i = 0; i < words.size() && i < 3; ++i) {
    name += "_";
    for (char c : words[i]) {
      // Test names may hold letters, digits and underscores, so other characters are dropped. The
      // cast is needed because isalnum is undefined for negative values.
      if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
    }
  }
  return name;
}

// Names must differ within the suite. The two slt takes do, by their first words:
// slt_please_send_the and slt_we_will_ship.
INSTANTIATE_TEST_SUITE_P(Sentences, DictationEndToEnd,
                         ::testing::Values(Take{"please send the report to the team by friday morning", "slt"},
                                           Take{"we will ship the new version next week", "slt"},
                                           Take{"remember to call your mother this weekend", "awb"}),
                         take_name);

// A long dictation through the real program: sentences spoken with pauses
// between them, cut into segments 5 s after each segment starts, delivered
// as one text in one history row. With BRINDOR_LONG_DICTATION_SOAK_MINUTES
// set (tests/dictation/long_dictation_soak.sh) the sentences repeat for that
// long and the default cut timings apply.
TEST(LongDictationEndToEnd, EverySentenceArrivesOnceAndInOrderAsOneText) {
  const std::vector<std::string> sentences = {
      "please send the report to the team by friday morning",
      "we will ship the new version next week",
      "remember to call your mother this weekend",
      "the meeting starts at nine in the big room",
      "bring your laptop and the printed slides",
      "thank you all for coming today",
  };
  // One word from each sentence, in sentence order, and found in no other sentence. A changed
  // sentence needs its marker checked against all the others.
  const std::vector<std::string> markers = {"friday", "version", "mother", "meeting", "laptop", "coming"};
  const char* soak = std::getenv("BRINDOR_LONG_DICTATION_SOAK_MINUTES");
  // Text that is not a number parses as 0, which runs the short form just as an unset variable
  // does.
  const long soak_minutes = soak ? std::strtol(soak, nullptr, 10) : 0;
  TempHome home;
  TempDir scratch;
  std::vector<std::string> parts;
  for (size_t i = 0; i < sentences.size(); ++i) {
    const fs::path wav = scratch.path() / fmt::format("s{}.wav", i);
    ASSERT_TRUE(run_tool({"flite", "-voice", "slt", "-t", sentences[i], "-o", wav.string()}).ok);
    parts.push_back(wav.string());
  }
  // The silence made below must have the same sample rate as the speech, because sox refuses to
  // join inputs whose rates differ.
  const auto rate = run_tool({"soxi", "-r", parts[0]}, scratch.path() / "rate.out");
  ASSERT_TRUE(rate.ok);
  const fs::path pause = scratch.path() / "pause.wav";
  // soxi ends its answer with a newline, which has to be trimmed before the rate can serve as an
  // argument.
  ASSERT_TRUE(run_tool({"sox", "-n", "-r", std::string(util::trim(rate.out)), "-b", "16", "-c", "1", pause.string(),
                        "trim", "0", "3"})
                  .ok);
  std::vector<std::string> one_round = {"sox"};
  // A pause follows the last sentence too, so repeated rounds keep a gap where one ends and the
  // next begins.
  for (const auto& part : parts) {
    one_round.push_back(part);
    one_round.push_back(pause.string());
  }
  const fs::path round_wav = scratch.path() / "round.wav";
  one_round.push_back(round_wav.string());
  ASSERT_TRUE(run_tool(one_round).ok);
  const double round_s = wav_seconds(round_wav);
  // Stops here on an unreadable file, since the round length is a divisor in the next step.
  ASSERT_GT(round_s, 0);
  // The added round makes the audio outlast the requested time: 10 minutes with a 40 s round gives
  // 600 / 40 + 1 = 16 rounds.
  const size_t rounds = soak_minutes > 0 ? static_cast<size_t>(soak_minutes * 60 / round_s) + 1 : 1;
  std::vector<std::string> join = {"sox"};
  for (size_t r = 0; r < rounds; ++r) join.push_back(round_wav.string());
  const fs::path wav = scratch.path() / "long.wav";
  join.push_back(wav.string());
  ASSERT_TRUE(run_tool(join).ok);
  const auto audio_ms = static_cast<long long>(wav_seconds(wav) * 1000) + 200;

  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  // Waits for the program to fall idle, not for a first transcript event as the short test does,
  // because the text is built from several segments.
  write_file(script, fmt::format("wait_ready 30000\ntap OptionDouble\nsleep {}\ntap OptionDouble\nsleep 500\n"
                                 "wait_idle 240000\nsleep 1500\nquit 0\n",
                                 audio_ms));
  const fs::path front = scratch.path() / "report" / "front_app.txt";
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.path().string()},
      {"MERLOW_FAKE_INPUT_WAV", wav.string()},
      {"BRINDOR_SIM_SCRIPT", script.string()},
      {"BRINDOR_SIM_REPORT", (scratch.path() / "report").string()},
      {"BRINDOR_SIM_FRONT_APP_OUT", front.string()}};
  if (soak_minutes <= 0) env["MERLOW_CUT_AFTER_SECONDS"] = "5";
  auto app = start_app(Flavour::Developer, env, scratch.path());
  // The limit grows with the audio. The fixed 300 s cover the script's other waits: 30 + 0.5 + 240
  // + 1.5 = 272 s.
  auto status = app.child.wait_for(std::chrono::milliseconds(audio_ms) + 300s);
  ASSERT_TRUE(status) << "the run did not end";
  const std::string log = read_file(logs / "client.log");
  EXPECT_EQ(status->code, 0) << read_file(scratch.path() / "report" / "script.log") << log;

  std::string all;
  std::vector<std::string> want_markers;
  // The expected words and markers repeat with the audio, so both comparisons hold for one round
  // and for a soak.
  for (size_t r = 0; r < rounds; ++r) {
    for (const auto& s : sentences) all += s + " ";
    want_markers.insert(want_markers.end(), markers.begin(), markers.end());
  }
  const auto got = words_of(read_file(front));
  const auto want = words_of(all);
  // The recogniser misses a word here and there; a lost, doubled or
  // reordered segment shows in the marker words.
  EXPECT_LE(word_errors(want, got), 8u * rounds) << "heard: " << read_file(front);
  // Keeps the marker words in the order heard. Were the second segment delivered twice, the list
  // would begin friday, version, version and differ from the expected one.
  std::vector<std::string> seen;
  for (const auto& w : got) {
    if (std::find(markers.begin(), markers.end(), w) != markers.end()) seen.push_back(w);
  }
  EXPECT_EQ(seen, want_markers) << "heard: " << read_file(front);
  EXPECT_NE(log.find("long recording: session="), std::string::npos);
  // Without this line in the log, a run that never cut the recording could pass on its text alone.
  EXPECT_NE(log.find("cutting (Pause)"), std::string::npos) << log;
  EXPECT_NE(log.find("recording goes on"), std::string::npos) << log;
  const std::string history = read_file(data / "history.jsonl");
  // Counts line ends, so the single row has to be closed with a newline.
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
}

}  // namespace
}  // namespace brindor::testing
