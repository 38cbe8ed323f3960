// Word timings: a session that asks for "words" gets each recognised word
// with its start and end in milliseconds from the clip's first sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sidecar_fixture.h"

namespace brindor::voice_server {
namespace {

using namespace testing_support;
using nlohmann::json;

// Drives whole sessions against a sidecar and checks the word timings in the terminal frame.
// words_start builds the start message, testkit::session sends it with the PCM, and the resulting
// JSON goes to expect_well_formed for shape and order, then to joined where a test needs only the
// words of one stretch of time. Each test starts its own Sidecar, so a vocabulary written in one
// is not set up by another. Recognised sentences are allowed one word error, while the timing
// rules are checked without tolerance inside a single answer.
constexpr const char* kSecondSentence = "the train leaves the station at half past eight";

// The value is pasted in as raw JSON, so a caller can send something other than a boolean. A
// string must bring its own quotes: passing "yes" with them ends the message in "words":"yes"}.
std::string words_start(const std::string& words_value = "true") {
  return R"({"biasing_profile":"none","sample_rate":16000,"session_id":"a1b2","type":"start","words":)" + words_value +
         "}";
}

// At 16,000 samples a second and two bytes a sample, one millisecond is 32 bytes: 32,000 bytes
// give 1000. The division drops a started millisecond.
uint64_t clip_ms(const std::string& pcm) { return pcm.size() / 32; }

// Selects by start time alone, in the half-open range from_ms to to_ms. A word that starts before
// to_ms and ends after it still counts, and a word starting exactly at to_ms does not.
std::string joined(const json& words, uint64_t from_ms, uint64_t to_ms) {
  std::string out;
  for (const auto& w : words) {
    const uint64_t s = w["s"].get<uint64_t>();
    if (s < from_ms || s >= to_ms) continue;
    if (!out.empty()) out += ' ';
    out += w["t"].get<std::string>();
  }
  return out;
}

// Every word inside the clip, each s < e, starts in order, texts joined equal to text.
void expect_well_formed(const json& t, uint64_t length_ms) {
  // An ASSERT in this helper returns from the helper only; the calling test goes on with its next
  // line.
  ASSERT_TRUE(t["words"].is_array()) << t.dump();
  std::string text;
  uint64_t last_start = 0;
  for (const auto& w : t["words"]) {
    // The unsigned check also turns away negative and fractional times, so the conversions below
    // lose nothing.
    ASSERT_TRUE(w["t"].is_string() && w["s"].is_number_unsigned() && w["e"].is_number_unsigned()) << w.dump();
    const auto s = w["s"].get<uint64_t>();
    const auto e = w["e"].get<uint64_t>();
    EXPECT_LT(s, e) << w.dump();
    // Equal starts pass, and so do overlapping words, because only the start is compared with the
    // previous start.
    EXPECT_GE(s, last_start) << w.dump();
    EXPECT_LE(e, length_ms) << w.dump();
    last_start = s;
    if (!text.empty()) text += ' ';
    text += w["t"].get<std::string>();
  }
  // An empty word list passes only when the text is empty too.
  EXPECT_EQ(text, t["text"]);
}

TEST(Words, a_sentence_comes_back_with_its_words_in_order_inside_the_clip) {
  Sidecar sidecar;
  const auto& pcm = speech().sentence_pcm;
  const auto e = testkit::session(sidecar.port(), sidecar.token(), words_start(), pcm);
  ASSERT_TRUE(e.terminal()) << e.failure;
  // Refers into e, which therefore has to stay alive as long as t is used.
  const json& t = *e.terminal();
  ASSERT_EQ(t["type"], "transcript") << t.dump();
  EXPECT_EQ(t["engine"], e.frames.front()["engine"]);
  EXPECT_FALSE(t["engine"].get<std::string>().empty());
  expect_well_formed(t, clip_ms(pcm));
  EXPECT_LE(word_errors_against(kSentence, t["text"]), 1u) << t["text"];
  EXPECT_EQ(t["corrections"], json::array());

  // The decoder outlives the session: the next clip's words are placed in that clip.
  const auto again = testkit::session(sidecar.port(), sidecar.token(), words_start(), pcm);
  ASSERT_TRUE(again.terminal()) << again.failure;
  expect_well_formed(*again.terminal(), clip_ms(pcm));
  const json& repeated = (*again.terminal())["words"];
  // Has to be an ASSERT: the loop uses one index for both lists.
  ASSERT_EQ(repeated.size(), t["words"].size()) << repeated.dump();
  for (size_t i = 0; i < repeated.size(); ++i) {
    // Signed, because an earlier second start would wrap around in unsigned arithmetic. Starts of
    // 480 and 500 give -20, which is within the 100 ms allowed.
    const auto s1 = t["words"][i]["s"].get<int64_t>();
    const auto s2 = repeated[i]["s"].get<int64_t>();
    EXPECT_LE(std::abs(s1 - s2), 100) << repeated[i].dump() << " vs " << t["words"][i].dump();
  }
}

TEST(Words, the_words_after_a_pause_are_placed_after_it) {
  auto second = testkit::speak_to_wav(kSecondSentence, speech().dir / "second.wav");
  ASSERT_TRUE(second) << second.error();
  const std::string first_pcm = speech().sentence_pcm;
  const std::string pause(32'000, '\0');  // one second
  const std::string pcm = first_pcm + pause + testkit::pcm_of_wav(*second);
  // With a first clip of 64,000 bytes, that clip ends at 2000 ms and the second sentence may start
  // from 3000 ms.
  const uint64_t pause_end_ms = clip_ms(first_pcm) + 1000;

  Sidecar sidecar;
  const auto e = testkit::session(sidecar.port(), sidecar.token(), words_start(), pcm);
  ASSERT_TRUE(e.terminal()) << e.failure;
  const json& t = *e.terminal();
  expect_well_formed(t, clip_ms(pcm));
  // A start inside the pause falls in neither window, so a spoken word misplaced there goes
  // missing from its sentence and counts as an error.
  const std::string before = joined(t["words"], 0, clip_ms(first_pcm));
  const std::string after = joined(t["words"], pause_end_ms, clip_ms(pcm));
  EXPECT_LE(word_errors_against(kSentence, before), 1u) << before;
  EXPECT_LE(word_errors_against(kSecondSentence, after), 1u) << after;
}

TEST(Words, an_empty_audio_frame_answers_an_empty_word_list) {
  Sidecar sidecar;
  // No audio at all is still a valid session: the answer is a transcript, not an error.
  const auto e = testkit::session(sidecar.port(), sidecar.token(), words_start(), std::string());
  ASSERT_TRUE(e.terminal()) << e.failure;
  const json& t = *e.terminal();
  EXPECT_EQ(t["type"], "transcript");
  EXPECT_EQ(t["text"], "");
  EXPECT_EQ(t["words"], json::array());
}

TEST(Words, a_words_member_that_is_no_boolean_is_a_bad_request) {
  Sidecar sidecar;
  // A quoted string, a number and null. The last shows that null is refused rather than read as
  // the member being left out.
  for (const char* value : {R"("yes")", "1", "null"}) {
    const auto e = testkit::session(sidecar.port(), sidecar.token(), words_start(value), std::string());
    ASSERT_TRUE(e.terminal()) << e.failure;
    EXPECT_EQ((*e.terminal())["type"], "error") << value;
    EXPECT_EQ((*e.terminal())["code"], "bad_request") << value;
  }
}

// The vocabulary rewrites dictation; a session with biasing "none" hears the words as spoken.
TEST(Words, no_biasing_leaves_the_words_unrewritten) {
  Sidecar sidecar;
  sidecar.write_vocab(R"({"generation": 5, "replacements": {"team": "squad"},
    "snippets": [{"expansion": "Friday at 9", "label": "deadline", "trigger": "friday morning"}]})");
  const auto plain = sidecar.dictate(speech().sentence_pcm);
  ASSERT_TRUE(plain.terminal()) << plain.failure;
  // Proves that the vocabulary is loaded and that this clip triggers it. Without this, the missing
  // "squad" below would prove nothing.
  ASSERT_NE((*plain.terminal())["text"].get<std::string>().find("squad"), std::string::npos) << plain.terminal()->dump();

  const auto unbiased = testkit::session(sidecar.port(), sidecar.token(), words_start(), speech().sentence_pcm);
  ASSERT_TRUE(unbiased.terminal()) << unbiased.failure;
  const json& t = *unbiased.terminal();
  const std::string heard = t["text"];
  EXPECT_EQ(heard.find("squad"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("Friday at 9"), std::string::npos) << heard;
  EXPECT_EQ(t["corrections"], json::array());
}

}  // namespace
}  // namespace brindor::voice_server
