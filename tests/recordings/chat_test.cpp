/*
 * Checks that chat lines survive the way to text and back, and that faulty ones are refused with a
 * fixed word. The tests start from one sample line, change a copy, write it with reply_form and
 * read it with chat_line, or join several lines and read them with parse_chat_counted. A fault in
 * a finished line fails the whole read, while a last line that was cut off is dropped and reported
 * through dropped_torn_line.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordings/model/chat.h"
#include "recordings/model/codec.h"
#include "samples.h"

namespace brindor::recordings::model {
namespace {

using recordings::testing::kRecId;
using recordings::testing::sample_chat_line;

// Relies on reply_form writing a line without validating it: the faulty lines below must reach the
// reader as text.
std::string line_text(const ChatLine& l) { return reply_form(l).value(); }

ChatLine person_line() {
  ChatLine l = sample_chat_line();
  l.id = "msg_000000";
  l.role = ChatRole::Person;
  // A Person line that carries citations is refused as chat_role, so they have to go along with
  // the change of role.
  l.citations.clear();
  l.model.reset();
  return l;
}

struct ChatCase {
  const char* name;
  std::function<void(ChatLine&)> change;
  std::string word;
};

// Checks run in a fixed order and the first fault gives the word: schema 2 with an empty id yields
// schema, not bad_id. An empty word stands for a valid line.
TEST(ValidateChatLine, FirstFailingWord) {
  const std::vector<ChatCase> cases = {
      {"sample", [](ChatLine&) {}, ""},
      {"schema 2", [](ChatLine& l) { l.schema = 2; l.id = ""; }, "schema"},
      {"short msg id", [](ChatLine& l) { l.id = "msg_12345"; }, "bad_id"},
      {"short chat id", [](ChatLine& l) { l.chat_id = "chat_1"; }, "bad_id"},
      {"empty scope", [](ChatLine& l) { l.scope.clear(); }, "bad_id"},
      {"scope entry not a recording id", [](ChatLine& l) { l.scope.push_back("rec_x"); }, "bad_id"},
      {"person with a citation", [](ChatLine& l) { l.role = ChatRole::Person; }, "chat_role"},
      {"citation bad id", [](ChatLine& l) { l.citations[0].recording_id = "x"; }, "bad_id"},
      {"citation end before start", [](ChatLine& l) { l.citations[0].end_ms = 0; l.citations[0].start_ms = 1; },
       "citation_span"},
      {"quote of spaces", [](ChatLine& l) { l.citations[0].quote = "  \t "; }, "citation_quote"},
      {"quote of U+3000", [](ChatLine& l) { l.citations[0].quote = "\u3000"; }, "citation_quote"},
      {"citation outside the scope", [](ChatLine& l) { l.citations[0].recording_id = "rec_" + std::string(20, 'z'); },
       "citation_scope"},
  };
  for (const auto& c : cases) {
    ChatLine l = sample_chat_line();
    c.change(l);
    const auto got = validate_chat_line(l);
    EXPECT_EQ(got ? "" : std::string(got.error().word), c.word) << c.name;
    // Reading the same line from text must give the same word as validating it in memory.
    const auto parsed = chat_line(line_text(l));
    EXPECT_EQ(parsed ? "" : std::string(parsed.error().word), c.word) << c.name;
  }
}

TEST(ChatLineReader, UnknownKeysIgnoredAndFaultsAreShape) {
  auto doc = util::OrderedJson::parse(line_text(sample_chat_line()));
  doc["colour"] = {1, 2};
  doc["citations"][0]["extra"] = true;
  // A line without this key still reads as equal to the sample, so its absence is no fault.
  doc.erase("outcome");
  EXPECT_EQ(chat_line(doc.dump()).value(), sample_chat_line());
  doc["role"] = "Answer";
  EXPECT_EQ(chat_line(doc.dump()).error().word, "shape");
  EXPECT_EQ(chat_line(R"({"schema":1,"schema":1})").error().word, "shape");
}

TEST(ParseChatCounted, LinesBlankLinesAndFailures) {
  const auto a = line_text(person_line());
  const auto b = line_text(sample_chat_line());
  // The carriage return, the line of spaces and the empty line are all skipped without being
  // counted as lines or as torn.
  auto read = parse_chat_counted(a + "\r\n   \n\n" + b + "\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->lines, (std::vector<ChatLine>{person_line(), sample_chat_line()}));
  EXPECT_FALSE(read->dropped_torn_line);

  auto bad_role = sample_chat_line();
  bad_role.role = ChatRole::Person;
  EXPECT_EQ(parse_chat_counted(a + "\n" + line_text(bad_role) + "\n" + b + "\n").error().word, "chat_role");
  EXPECT_EQ(parse_chat_counted(a + "\n{\n" + b + "\n").error().word, "shape");
  // The bad last line ends in a line feed, so it counts as finished and fails the read instead of
  // being dropped.
  EXPECT_EQ(parse_chat_counted(a + "\n\xFF\n").error().word, "shape");
  EXPECT_EQ(parse_chat_counted(a + "\n" + b + "  \t\r\n").value().lines.size(), 2u);
  EXPECT_EQ(parse_chat_counted("").value(), ChatRead{});
}

// Cut at every byte of the last line, as a write cut off would leave it.
TEST(ParseChatCounted, EveryCutOfTheLastLine) {
  const auto first = line_text(person_line()) + "\n";
  const auto last = line_text(sample_chat_line()) + "\n";
  const auto whole = first + last;
  for (size_t cut = first.size(); cut <= whole.size(); ++cut) {
    const auto read = parse_chat_counted(std::string_view(whole).substr(0, cut));
    ASSERT_TRUE(read.has_value()) << cut;
    const size_t tail = cut - first.size();
    // last.size() includes the line feed, so one byte less already holds the whole JSON object.
    const bool complete = tail >= last.size() - 1;  // the line is whole, with or without its line feed
    EXPECT_EQ(read->lines.size(), complete ? 2u : 1u) << cut;
    EXPECT_EQ(read->dropped_torn_line, tail > 0 && !complete) << cut;
    EXPECT_EQ(read->lines[0], person_line());
  }
  // A tail that is JSON but not a chat line fails the read; one of spaces only is no torn line.
  EXPECT_EQ(parse_chat_counted(first + "[1]").error().word, "shape");
  EXPECT_FALSE(parse_chat_counted(first + "   ").value().dropped_torn_line);
  // Unfinished JSON without a line feed is what counts as torn.
  EXPECT_TRUE(parse_chat_counted(first + "{\"schema\"").value().dropped_torn_line);
}

}  // namespace
}  // namespace brindor::recordings::model
