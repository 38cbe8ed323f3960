// Echo marking: microphone segments that only repeat the system audio.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "recordings/echo/echo.h"

namespace brindor::recordings::echo {
namespace {

using model::OutputRoute;
using model::Segment;
using model::StreamId;

// Words are cut at white space and laid out 100 ms apart, each lasting 90 ms, so five words from
// 1000 end the segment at 1500. An empty text gives no words and an end equal to the start.
// `hidden` is left unset, which the tests read as shown.
Segment segment(StreamId stream, uint64_t start_ms, const std::string& text) {
  Segment s;
  s.stream = stream;
  s.speaker = model::stream_speaker_id(stream);
  s.start_ms = start_ms;
  s.text = text;
  std::istringstream in(text);
  uint64_t at = start_ms;
  for (std::string w; in >> w; at += 100) s.words.push_back({w, at, at + 90});
  s.end_ms = at;
  return s;
}

// Input is stream 0 and Output stream 1; the tests below that reset or drop a stream rely on this
// order. Without an argument the output has no route list at all, which still lets marking run.
model::Manifest manifest(std::optional<std::vector<model::RouteSpan>> routes = std::nullopt) {
  model::Manifest m;
  model::Stream input;
  input.id = StreamId::Input;
  input.opened_at_ms = 0;
  model::Stream output;
  output.id = StreamId::Output;
  output.origin = model::Origin::System;
  output.opened_at_ms = 5;
  output.route_spans = std::move(routes);
  m.streams = {input, output};
  return m;
}

model::Transcript transcript(std::vector<Segment> segments) {
  model::Transcript t;
  t.segments = std::move(segments);
  return t;
}

// One entry per segment in transcript order, so comparing the whole list also catches a segment
// dropped, added or moved by the marking.
std::vector<std::optional<std::string>> marks(const model::Transcript& t) {
  std::vector<std::optional<std::string>> out;
  for (const auto& s : t.segments) out.push_back(s.hidden);
  return out;
}

// Five words, one more than the four that suffice for a comparison, so where a segment with this
// text stays shown the length rule is not the reason.
const std::string kFive = "we ship the release tomorrow";
// Both constants have the full optional type, so `std::vector{kShown, kEcho}` deduces the same
// element type that marks() returns.
const std::optional<std::string> kEcho = std::string("echo");
const std::optional<std::string> kShown;

TEST(EchoTokens, trimmed_of_marks_at_both_ends_and_lower_cased) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Hello,", "hello"}, {"\u00BFQu\u00E9?", "qu\u00E9"}, {"\u00C9COLE", "\u00E9cole"}, {"--", ""},
      {"\"don't\"", "don't"}, {"3.5%", "3.5"}, {"\u0661\u0662", "\u0661\u0662"}, {"", ""}, {"(a)", "a"}};
  for (const auto& [word, token] : table) EXPECT_EQ(token_of(word), token) << word;
  // A word made of marks alone becomes an empty token, and tokens_of leaves it out: three words
  // here, two tokens.
  EXPECT_EQ(tokens_of(segment(StreamId::Input, 0, "Yes, -- yes!")), (Tokens{"yes", "yes"}));
}

// Four tokens are enough by themselves; with fewer, the text joined by single spaces must reach 20
// characters. Three words of six letters give 18 plus 2 spaces, so 20; one letter less gives 19
// and fails.
TEST(EchoTokens, long_enough_to_compare) {
  EXPECT_TRUE(long_enough({"a", "b", "c", "d"}));
  EXPECT_FALSE(long_enough({"a", "b", "c"}));
  EXPECT_TRUE(long_enough({"abcdef", "abcdef", "abcdef"}));   // 20 characters joined
  EXPECT_FALSE(long_enough({"abcdef", "abcdef", "abcde"}));   // 19
  EXPECT_TRUE(long_enough({"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"}));
  EXPECT_FALSE(long_enough({}));
}

TEST(Echo, a_repeat_within_1750_ms_is_marked_and_one_later_is_not) {
  // The gap runs from the start of the output to the start of the microphone segment. From 1000 to
  // 2750 is exactly 1750 ms and still counts, 2751 is one too late, and 999 starts before the
  // sound it would repeat.
  auto marked = mark(transcript({segment(StreamId::Output, 1000, kFive), segment(StreamId::Input, 2750, kFive),
                                 segment(StreamId::Input, 2751, kFive), segment(StreamId::Input, 999, kFive)}),
                     manifest());
  EXPECT_EQ(marks(marked), (std::vector{kShown, kEcho, kShown, kShown}));
  EXPECT_EQ(marked.made_by.echo, "dedupe-1");
  EXPECT_EQ(marked.segments.size(), 4u);
}

TEST(Echo, three_short_words_are_never_marked) {
  // Three tokens and 10 characters miss both limits of long_enough, while the text is equal and
  // the gap only 100 ms, so length alone keeps this pair shown.
  auto marked = mark(transcript({segment(StreamId::Output, 0, "yes we can"), segment(StreamId::Input, 100, "yes we can")}),
                     manifest());
  EXPECT_EQ(marks(marked), (std::vector{kShown, kShown}));
}

TEST(Echo, contiguous_runs_are_echo_even_when_the_sets_differ) {
  const std::string long_output = "as I said we ship the release tomorrow at noon sharp";
  // The third segment wraps the short output that starts 50 ms before it. The last one shares four
  // of its five words with the outputs, but "another" breaks the run, so it stays shown.
  auto marked = mark(transcript({segment(StreamId::Output, 0, long_output),
                                 segment(StreamId::Input, 500, kFive),                       // inside the output
                                 segment(StreamId::Input, 600, "well " + kFive + " okay"),  // holds a short output
                                 segment(StreamId::Output, 550, "ship the release tomorrow"),
                                 segment(StreamId::Input, 700, "we ship another release tomorrow")}),
                     manifest());
  EXPECT_EQ(marks(marked), (std::vector{kShown, kEcho, kEcho, kShown, kShown}));
}

TEST(Echo, headphones_throughout_turn_marking_off_and_clear_old_marks) {
  auto old = transcript({segment(StreamId::Output, 0, kFive), segment(StreamId::Input, 100, kFive),
                         segment(StreamId::Input, 200, "kept as the user hid it")});
  // Two kinds of old mark go in: "echo", which a new run may take back, and "removed", which is
  // the user's own and has to survive it.
  old.segments[1].hidden = "echo";
  old.segments[2].hidden = "removed";
  old.made_by.echo = "dedupe-1";
  auto marked = mark(old, manifest(std::vector<model::RouteSpan>{{0, OutputRoute::Headphones}, {9000, OutputRoute::Headphones}}));
  EXPECT_EQ(marks(marked), (std::vector<std::optional<std::string>>{kShown, kShown, std::string("removed")}));
  EXPECT_EQ(marked.made_by.echo, "none");
}

TEST(Echo, the_route_at_the_microphone_segment_decides) {
  // The microphone segment at 1200 also lies within 1750 ms of the output at 0, where the route
  // was still unknown, and yet it stays shown: the route is looked up at the microphone's time,
  // not the output's.
  const auto routes = std::vector<model::RouteSpan>{{1000, OutputRoute::Headphones}, {5000, OutputRoute::BuiltInSpeakers}};
  auto marked = mark(transcript({segment(StreamId::Output, 0, kFive), segment(StreamId::Input, 500, kFive),
                                 segment(StreamId::Output, 1000, kFive), segment(StreamId::Input, 1200, kFive),
                                 segment(StreamId::Output, 5000, kFive), segment(StreamId::Input, 5100, kFive)}),
                     manifest(routes));
  // Before the first span nothing is known, so it counts; then headphones; then speakers.
  EXPECT_EQ(marks(marked), (std::vector{kShown, kEcho, kShown, kShown, kShown, kEcho}));
  // One stretch without headphones is enough for the transcript to name the marking pass; "none"
  // is kept for a recording in which marking was off throughout.
  EXPECT_EQ(marked.made_by.echo, "dedupe-1");
}

TEST(Echo, hidden_segments_neither_compare_nor_get_marked) {
  auto t = transcript({segment(StreamId::Output, 0, kFive), segment(StreamId::Input, 100, kFive)});
  // The output is the hidden one here, so the microphone segment has nothing left to repeat, and
  // the user's reason must come back unchanged.
  t.segments[0].hidden = "removed";
  EXPECT_EQ(marks(mark(t, manifest())), (std::vector<std::optional<std::string>>{std::string("removed"), kShown}));
}

TEST(Echo, without_both_streams_opened_nothing_is_marked) {
  const auto t = transcript({segment(StreamId::Output, 0, kFive), segment(StreamId::Input, 100, kFive)});
  auto unopened = manifest();
  // Two ways to lack an output: the stream is listed but has no opening time, or it is not listed
  // at all. Both must give the same answer.
  unopened.streams[1].opened_at_ms.reset();
  auto only_input = manifest();
  only_input.streams.pop_back();
  for (const auto& m : {unopened, only_input}) {
    auto marked = mark(t, m);
    EXPECT_EQ(marks(marked), (std::vector{kShown, kShown}));
    EXPECT_EQ(marked.made_by.echo, "none");
  }
}

}  // namespace
}  // namespace brindor::recordings::echo
