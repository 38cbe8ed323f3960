// Speakers and the grouping of a stream's words into segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordings/speakers/speakers.h"

namespace brindor::recordings::speakers {
namespace {

using model::SpeakerKind;
using model::StreamId;
using model::Word;

// Checks how speakers get their ids and how lines() cuts one stream's words into segments. Three
// things end a segment here: a sentence end, a change of speaker id, and a length over
// kMaxSegmentMs. The tests hand lines() the words and a parallel list of speaker ids, then compare
// the grouping as plain strings through texts(). same_speaker() takes the speaker out of play, and
// monologue() the sentence ends, so that one cause of a split can be seen alone.
std::vector<std::string> texts(const std::vector<model::Segment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

std::vector<std::string> same_speaker(size_t n) { return std::vector<std::string>(n, "spk_input"); }

TEST(Speakers, stream_and_separated_speakers) {
  const auto out = stream_speaker(StreamId::Output);
  EXPECT_EQ(out.id, "spk_output");
  EXPECT_EQ(out.stream, StreamId::Output);
  EXPECT_EQ(out.kind, SpeakerKind::Stream);
  EXPECT_FALSE(out.index);
  EXPECT_FALSE(out.name);
  const auto second = separated_speaker(StreamId::Input, 2);
  EXPECT_EQ(second.id, "spk_input_2");
  EXPECT_EQ(second.kind, SpeakerKind::Separated);
  EXPECT_EQ(second.index, 2u);
  EXPECT_EQ(stream_speaker(StreamId::File).id, "spk_file");
}

TEST(Speakers, labels_are_renumbered_in_order_of_first_appearance) {
  // 7 is met first and becomes 1, 3 becomes 2, the second 7 is 1 again and 5 becomes 3. The empty
  // label stays empty and uses up no number, so distinct is 3.
  const std::vector<std::optional<uint32_t>> labels = {7, 3, 7, std::nullopt, 5};
  const auto r = renumber(labels);
  EXPECT_EQ(r.numbers, (std::vector<std::optional<uint32_t>>{1, 2, 1, std::nullopt, 3}));
  EXPECT_EQ(r.distinct, 3u);
  EXPECT_EQ(renumber({}).distinct, 0u);
}

TEST(Speakers, sentence_ends) {
  // Closing quotes and brackets are passed over before the last mark is looked at, so "(this.)"
  // ends a sentence while a lone quote does not. The titles match by exact case: "Mr." is no end,
  // "mr." is one.
  const std::vector<std::pair<std::string, bool>> table = {
      {"done.", true},   {"why?", true},     {"go!", true},         {"so\u2026", true},  {"end.\"", true},
      {"end.\u201D", true}, {"(this.)", true}, {"[it!]'", true},     {"word", false},     {"", false},
      {"Mr.", false},    {"Mrs.", false},    {"Ms.", false},        {"Dr.", false},      {"mr.", true},
      {"\"", false},     {"e.g,", false},    {"\u2019\u2019", false}};
  for (const auto& [text, ends] : table) EXPECT_EQ(ends_sentence(text), ends) << text;
}

TEST(Speakers, a_sentence_end_or_a_new_speaker_starts_a_segment) {
  const std::vector<Word> words = {{"It", 0, 100},     {"works.", 100, 200}, {"Mr.", 300, 400},
                                   {"Smith.", 400, 500}, {"He", 600, 700},     {"said", 700, 800},
                                   {"\"yes.\"", 800, 900}, {"and", 950, 990}};
  const auto segments = lines(StreamId::Input, words, same_speaker(words.size()));
  EXPECT_EQ(texts(segments), (std::vector<std::string>{"It works.", "Mr. Smith.", "He said \"yes.\"", "and"}));
  EXPECT_EQ(segments[0].start_ms, 0u);
  EXPECT_EQ(segments[0].end_ms, 200u);
  EXPECT_EQ(segments[0].stream, StreamId::Input);
  EXPECT_EQ(segments[0].speaker, "spk_input");
  EXPECT_TRUE(segments[0].id.empty());
  EXPECT_FALSE(segments[0].hidden);
  EXPECT_EQ(segments[0].words, (std::vector<Word>{words[0], words[1]}));

  // The id changes at "Mr.", where a sentence has ended anyway, and at "said", where only the
  // change of speaker can split it from "He".
  const std::vector<std::string> ids = {"spk_input_1", "spk_input_1", "spk_input_2", "spk_input_2",
                                        "spk_input_2", "spk_input_1", "spk_input_1", "spk_input_1"};
  const auto changed = lines(StreamId::Input, words, ids);
  EXPECT_EQ(texts(changed), (std::vector<std::string>{"It works.", "Mr. Smith.", "He", "said \"yes.\"", "and"}));
  EXPECT_EQ(changed[2].speaker, "spk_input_2");
  EXPECT_EQ(changed[3].speaker, "spk_input_1");
}

TEST(Speakers, only_as_many_words_as_ids_are_used_and_the_other_way_round) {
  const std::vector<Word> words = {{"a", 0, 10}, {"b", 10, 20}, {"c", 20, 30}};
  // Words and ids are paired up to the shorter list: three words with two ids lose "c", one word
  // with three ids gives one segment.
  EXPECT_EQ(texts(lines(StreamId::Output, words, same_speaker(2))), (std::vector<std::string>{"a b"}));
  EXPECT_EQ(texts(lines(StreamId::Output, std::span(words).first(1), same_speaker(3))),
            (std::vector<std::string>{"a"}));
  EXPECT_TRUE(lines(StreamId::Output, {}, same_speaker(3)).empty());
}

TEST(Speakers, the_end_is_the_largest_end_of_the_run) {
  const std::vector<Word> words = {{"long", 0, 900}, {"short", 100, 200}};
  const auto s = segment_of(StreamId::Input, words, "spk_input");
  // 900 comes from the first word; the last word's end would give 200 and cut the long word short.
  EXPECT_EQ(s.end_ms, 900u);
  EXPECT_EQ(s.text, "long short");
}

// 45 s of words without a sentence end: one word a second, 600 ms long.
std::vector<Word> monologue(const std::vector<std::pair<size_t, uint64_t>>& pauses) {
  std::vector<Word> words;
  uint64_t at = 0;
  for (size_t i = 0; i < 45; ++i) {
    for (const auto& [before, extra] : pauses) {
      // The extra time stays in the clock, so this word and all later ones move. Without it the
      // gap between words is 400 ms.
      if (before == i) at += extra;
    }
    words.push_back({"w" + std::to_string(i), at, at + 600});
    at += 1000;
  }
  return words;
}

TEST(Speakers, a_long_monologue_is_split_at_its_largest_pause) {
  const auto words = monologue({{12, 900}});
  const auto segments = lines(StreamId::Input, words, same_speaker(words.size()));
  ASSERT_GE(segments.size(), 2u);
  // w11 ends at 11,600 and w12 starts at 12,900: a gap of 1,300 ms against 400 elsewhere.
  EXPECT_EQ(segments[0].words.size(), 12u);
  EXPECT_EQ(segments[1].words.front().t, "w12");
  for (const auto& s : segments) EXPECT_LE(s.end_ms - s.start_ms, kMaxSegmentMs) << s.text;
  size_t total = 0;
  for (const auto& s : segments) total += s.words.size();
  EXPECT_EQ(total, words.size());
}

TEST(Speakers, of_two_equal_pauses_the_later_one_splits) {
  const auto words = monologue({{8, 900}, {20, 900}});
  const auto segments = lines(StreamId::Input, words, same_speaker(words.size()));
  ASSERT_GE(segments.size(), 2u);
  // w20 ends at 22,400, so both 1,300 ms gaps are met before the segment grows too long, and the
  // later one is taken.
  EXPECT_EQ(segments[0].words.size(), 20u);
  // Without any larger pause the gap before the word that overflows wins (the latest of equals).
  const auto even = monologue({});
  const auto plain = lines(StreamId::Input, even, same_speaker(even.size()));
  ASSERT_GE(plain.size(), 2u);
  // w29 ends at 29,600 and w30 at 30,600. All gaps are 400 ms, so the cut falls just before w30
  // and leaves 30 words.
  EXPECT_EQ(plain[0].words.size(), 30u);
  EXPECT_LE(plain[0].end_ms - plain[0].start_ms, kMaxSegmentMs);
}

}  // namespace
}  // namespace brindor::recordings::speakers
