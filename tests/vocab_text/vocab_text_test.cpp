/*
 * Pins down how vocabulary terms, trigger phrases, snippets and suggestion rows are normalized,
 * limited and read from JSON. The readers take a parsed body and only sort out wrong types, while
 * clean_vocab_terms and clean_snippets trim, drop repeats and enforce limits. Most tests are
 * tables of input and expected result, so a new rule usually means a new row. Non-ASCII text is
 * written as escapes, which keeps look-alike characters and odd spaces visible.
 */
#include <gtest/gtest.h>

#include "vocab_text/vocab_text.h"
#include "support/temp_home.h"

namespace brindor::vocab_text {
namespace {

using util::Json;

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

TEST(VocabKey, CollapsesWhiteSpaceAndLowerCasesFully) {
  // Each run of white space becomes one space and the ends are cut, so a text of nothing but white
  // space gives an empty key. Lower-casing can lengthen a text: U+0130 (two bytes) becomes i plus
  // U+0307 (three bytes), so a key must not be assumed to fit in the size of its source.
  const std::pair<std::string, std::string> cases[] = {
      {"  New\tYORK \n", "new york"},
      {" \t\n\u00A0\u3000", ""},
      {"", ""},
      {"Stra\u00DFe", "stra\u00DFe"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},               // final sigma at the end
      {"\u039F\u0394\u039F\u03A3 \u03A3\u039F", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF"},  // and not inside
      {"\u0130stanbul", "i\u0307stanbul"},
      {"Caf\u00C9\u2003\u2028Cr\u00C8me\u0085X", "caf\u00E9 cr\u00E8me x"},
      {"A\u200BB", "a\u200Bb"},  // zero-width space is not white space
      {"\uFF21\uFF22", "\uFF41\uFF42"},  // full-width letters lower-case but stay full-width
      {"Don\u2019t-Stop!", "don\u2019t-stop!"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(norm_vocab_part(text), key) << text;
}

TEST(VocabTerms, TrimDropBlanksAndCaseRepeats) {
  // The first spelling wins and keeps its case: "foo" goes as a repeat of "Foo", and the blank
  // entries vanish.
  EXPECT_EQ(clean_vocab_terms({" Foo ", "foo", "", "FOO bar", "\u00A0 "}), (std::vector<std::string>{"Foo", "FOO bar"}));
  // Inner spaces count here, unlike in norm_vocab_part. "New  York" with two spaces and "new york"
  // with one are different terms, while "NEW  YORK" repeats the first.
  EXPECT_EQ(clean_vocab_terms({"New  York", "new york", "NEW  YORK"}), (std::vector<std::string>{"New  York", "new york"}));
  EXPECT_EQ(clean_vocab_terms({"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"}),
            (std::vector<std::string>{"\u039F\u0394\u039F\u03A3"}));
}

TEST(TriggerWords, JoinersKeepAWordOnlyBetweenWordCharacters) {
  // A joiner counts only with a word character on both sides. In "rock 'n' roll" each apostrophe
  // touches a space, so the n stands alone and the count is 3, while "e-mail" stays one word. A
  // text of joiners only, such as "...", has no words at all.
  const std::pair<std::string, size_t> cases[] = {
      {"e-mail", 1},
      {"don\u2019t", 1},
      {"first.last", 1},
      {"ada@example", 1},
      {"rock 'n' roll", 3},
      {"end.", 1},
      {"a - b", 2},
      {"!!!", 0},
      {"...", 0},
      {"snake_case 42", 2},
      {"cafe\u0301 ole", 2},
      {"\u00BD price", 2},      // a vulgar fraction is numeric
      {"\u65E5\u672C\u8A9E", 1},  // ideographs are alphabetic and run together
      {"a\u2014b", 2},          // an em dash ends the word
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(trigger_word_count(text), words) << text;
}

// An empty error means that clean_snippets must accept the input. The three texts of a UserSnippet
// are trigger, expansion and label, in that order.
struct SnippetCase {
  std::string name;
  std::vector<UserSnippet> input;
  std::optional<std::string> error;
};

TEST(CleanSnippets, LimitsAndTheirMessages) {
  const std::string eighty = repeat("\u00E9", 80);  // 160 bytes, 80 characters
  // The rows sit on both sides of each limit and trip one limit at a time. Thirteen times "w " is
  // only 26 characters, so the word limit alone refuses it. The text of 1 + 999,998 + 1 characters
  // takes 1,000,002 bytes, so a limit counted in bytes would wrongly refuse it.
  const std::vector<SnippetCase> cases = {
      {"blank trigger", {{" \t ", "x", ""}}, "snippet phrase is empty"},
      {"80 characters", {{eighty, "x", ""}}, std::nullopt},
      {"81 characters", {{eighty + "e", "x", ""}}, "snippet phrase is longer than 80 characters"},
      {"80 after trimming", {{"  " + eighty + "\u3000", "x", ""}}, std::nullopt},
      {"no words", {{"!!!", "x", ""}}, "snippet phrase has no words"},
      {"12 words", {{repeat("w ", 12), "x", ""}}, std::nullopt},
      {"13 words", {{repeat("w ", 13), "x", ""}}, "snippet phrase is longer than 12 words"},
      {"blank text", {{"hi", " \n\u00A0", ""}}, "snippet text is empty"},
      {"1000000 characters", {{"hi", "\u00E9" + repeat("a", 999'998) + "\u00E9", ""}}, std::nullopt},
      {"1000001 characters", {{"hi", repeat("a", 1'000'001), ""}}, "snippet text is longer than 1000000 characters"},
      {"a later bad snippet fails the call", {{"ok", "x", ""}, {"ok again", "", ""}}, "snippet text is empty"},
      {"a bad snippet after a repeat still fails", {{"sign off", "a", ""}, {"Sign  OFF", "b", ""}, {"", "c", ""}},
       "snippet phrase is empty"},
  };
  for (const auto& c : cases) {
    auto result = clean_snippets(c.input);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
    }
  }
}

TEST(CleanSnippets, TrimsTriggerAndLabelKeepsExpansionAndDropsRepeats) {
  auto result = clean_snippets({{"  Sign off\t", "  Best,\nAda  ", "  Email "},
                                {"sign   OFF", "other", ""},
                                {"addr", " 1 Main St ", " \u00A0"}});
  ASSERT_TRUE(result);
  // "sign   OFF" is a repeat of "Sign off": triggers are compared without regard to case or the
  // length of inner spaces, and the first one stays with its own expansion.
  EXPECT_EQ(*result, (std::vector<UserSnippet>{{"Sign off", "  Best,\nAda  ", "Email"}, {"addr", " 1 Main St ", ""}}));
  // 2 + 999,996 + 2 makes exactly 1,000,000 characters, so the outer spaces use up the last of the
  // limit.
  auto big = clean_snippets({{"long", "  " + repeat("a", 999'996) + "  ", ""}});
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)[0].expansion.size(), 1'000'000u) << "surrounding spaces stay";
}

TEST(SnapshotReaders, TermsAreAllOrNothing) {
  EXPECT_EQ(vocab_from_body(Json::parse(R"({"global_terms": ["a", "B"]})")), (std::vector<std::string>{"a", "B"}));
  // A single element of the wrong type empties the whole list, where the snippet reader below
  // skips just that element.
  EXPECT_TRUE(vocab_from_body(Json::parse(R"({"global_terms": ["a", 1, "b"]})")).empty());
  EXPECT_TRUE(vocab_from_body(Json::parse(R"({"global_terms": "a"})")).empty());
  EXPECT_TRUE(vocab_from_body(Json::parse(R"({})")).empty());
  EXPECT_TRUE(vocab_from_body(Json::parse(R"([1])")).empty());
}

TEST(SnapshotReaders, SnippetsSkipBadElementsAndReadObjectsInKeyOrder) {
  auto list = snippets_from_body(Json::parse(R"({"snippets": [
      {"trigger": " a ", "expansion": " x ", "label": "L"},
      {"trigger": "b", "expansion": 2},
      "c",
      {"trigger": "d", "expansion": "y", "label": 5},
      {"expansion": "z"}
  ]})"));
  // The spaces around " a " survive because the reader does not trim. A label of the wrong type
  // only costs the label, but a missing trigger or an expansion that is no text costs the snippet.
  EXPECT_EQ(list, (std::vector<UserSnippet>{{" a ", " x ", "L"}, {"d", "y", ""}}));
  // In the object form the member name is the trigger and its value the expansion. "alpha" comes
  // out first although "zeta" is written first.
  auto map = snippets_from_body(Json::parse(R"({"snippets": {"zeta": "last", "alpha": "first", "mid": 3}})"));
  EXPECT_EQ(map, (std::vector<UserSnippet>{{"alpha", "first", ""}, {"zeta", "last", ""}}));
  EXPECT_TRUE(snippets_from_body(Json::parse(R"({"snippets": "x"})")).empty());
}

TEST(SnapshotReaders, ReplacementsComeInHeardOrderWithoutNonTexts) {
  auto pairs = replacements_from_body(Json::parse(R"({"replacements": {"zed": "Zed", "Ada": "ADA", "b": null, "a": "A"}})"));
  // The order is by character code, so "Ada" with its capital comes before "a". The null value is
  // dropped without emptying the rest.
  EXPECT_EQ(pairs, (std::vector<CorrectionPair>{{"Ada", "ADA"}, {"a", "A"}, {"zed", "Zed"}}));
  EXPECT_TRUE(replacements_from_body(Json::parse(R"({"replacements": ["a", "b"]})")).empty());
}

TEST(SnapshotReaders, FileReaderAnswersAnEmptyObjectForAnythingButAnObject) {
  brindor::testing::TempDir dir;
  const auto file = dir.path() / "vocab.json";
  // The file does not exist yet, so this is the case of a missing file. It has to run before the
  // loop, which writes that same path.
  EXPECT_EQ(read_vocab_file(file), Json::object());
  const std::pair<std::string, Json> cases[] = {
      {"", Json::object()},
      {"{\"snippets\": [", Json::object()},
      {"[]", Json::object()},
      {"\xff\xfe{}", Json::object()},
      {"{\"global_terms\": [\"\xc3\"]}", Json::object()},  // a string that is not UTF-8
      {"{\"a\": 1}", Json{{"a", 1}}},
  };
  for (const auto& [text, expected] : cases) {
    brindor::testing::write_file(file, text);
    EXPECT_EQ(read_vocab_file(file), expected) << text;
  }
}

TEST(SuggestionPair, MeantBeforeTermAndTheFirstPresentHeardOrMeantAgain) {
  // A member is chosen by being present, and only then is its value looked at. So "meant": 3 hides
  // a good "term" and yields no pair, and a blank "heard" hides "from". An unusable or absent
  // heard text is replaced by the meant one, which gives pairs such as "React|React".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"heard": " post gres ", "meant": " Postgres "})", "post gres|Postgres"},
      {R"({"term": "React"})", "React|React"},
      {R"({"meant": "A", "term": "B"})", "A|A"},
      {R"({"meant": 3, "term": "B"})", "none"},  // a meant that is there but no text does not fall back
      {R"({"meant": "   "})", "none"},
      {R"({"heard": "x"})", "none"},
      {R"({"misheard": "m", "from": "f", "meant": "M"})", "f|M"},  // the queue's order: heard, from, misheard
      {R"({"from": "f", "meant": "M"})", "f|M"},
      {R"({"heard": "  ", "from": "f", "meant": "M"})", "M|M"},  // a blank heard is meant, not the next member
      {R"({"heard": 1, "from": "f", "meant": "M"})", "M|M"},
      {R"(["meant"])", "none"},
  };
  for (const auto& [row, expected] : cases) {
    auto pair = suggestion_heard_meant(Json::parse(row));
    EXPECT_EQ(pair ? pair->first + "|" + pair->second : "none", expected) << row;
  }
}

TEST(SnippetJson, LabelLeftOutWhenEmpty) {
  // The dump is compared as text, so member order matters too: trigger comes before expansion,
  // which an object sorted by key would turn around.
  EXPECT_EQ(snippet_to_json({"t", "e", ""}).dump(), R"({"trigger":"t","expansion":"e"})");
  EXPECT_EQ(snippet_to_json({"t", "e", "l"}).dump(), R"({"trigger":"t","expansion":"e","label":"l"})");
}

}  // namespace
}  // namespace brindor::vocab_text
