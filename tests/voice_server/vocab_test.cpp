// The dictionary as the recogniser applies it: reading the snapshot, the
// rewriting of a transcript, and the UTF-16 offsets of what was replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "voice-server/vocab.h"

namespace brindor::voice_server {
namespace {

using nlohmann::json;

// UTF-16 code units of `utf8`, decoded independently of the code under test.
std::u16string to_utf16(std::string_view utf8) {
  // Expects valid UTF-8: the lead byte sets the length, and the bytes after it are read without a
  // bounds check.
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) cp = b, n = 1;
    else if (b < 0xE0) cp = b & 0x1F, n = 2;
    else if (b < 0xF0) cp = b & 0x0F, n = 3;
    else cp = b & 0x07, n = 4;
    // Each continuation byte adds its low six bits to those kept from the lead byte.
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Splits the 20 bits that remain into a surrogate pair. For 📊, U+1F4CA, they are 0xF4CA: the
      // upper ten give 0x3D and the unit D83D, the lower ten give 0xCA and the unit DCCA.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The span a correction names must hold exactly the text it wrote.
void expect_offsets_hold(const Rewritten& r) {
  // Offsets count units of the rewritten text, not of what was heard, so they are checked against
  // r.text. A failing ASSERT leaves just this helper; the calling test goes on.
  const auto units = to_utf16(r.text);
  for (const auto& c : r.corrections) {
    // A correction that wrote nothing has no span to check.
    if (!c.start) continue;
    ASSERT_TRUE(c.end);
    // Strictly less: a span that is present holds at least one unit, and its end is exclusive.
    ASSERT_LT(*c.start, *c.end);
    ASSERT_LE(*c.end, units.size());
    EXPECT_EQ(units.substr(*c.start, *c.end - *c.start), to_utf16(*c.to)) << "in: " << r.text;
  }
}

// The text must be valid JSON, since parse throws otherwise. Members of the wrong type are a
// matter for from_json.
Vocabulary vocab_of(const char* text) { return Vocabulary::from_json(json::parse(text)); }

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// use just letters, digits and underscores.
struct RewriteCase {
  const char* name;
  const char* snapshot;
  // Passed straight to the Rewriter, which takes the packs' terms here ("Friday") and not a pack's
  // name such as "calendar".
  std::vector<std::string> packs;
  const char* heard;
  const char* written;
  std::vector<std::string> kinds;  // of the corrections, in order
};

// The leading colons matter: inside namespace brindor, plain testing finds brindor::testing, which
// holds the test helpers, before it finds GoogleTest's namespace.
class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, writes_the_text_and_reports_each_span) {
  const auto& c = GetParam();
  Rewriter rewriter(vocab_of(c.snapshot), c.packs);
  const Rewritten r = rewriter.apply(c.heard);
  EXPECT_EQ(r.text, c.written);
  std::vector<std::string> kinds;
  for (const auto& corr : r.corrections) kinds.push_back(corr.kind);
  // Compares the whole list, so a missing, extra or misplaced correction fails as well as a wrong
  // kind.
  EXPECT_EQ(kinds, c.kinds);
  expect_offsets_hold(r);
}

// Matching ignores case, respects word borders and prefers the longest heard form; on equal forms
// a snippet beats a replacement. The kind follows the effect: a replacement that changes nothing
// but letter case is reported as "casing", and a word already right is not reported. In the
// surrogate case "📊 chart" spans units 4 to 12 and "café" 20 to 24; counting code points would put
// the second at 19. Dropping "um" also drops one of the spaces around it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteTest,
    ::testing::Values(
        RewriteCase{"replacement", R"({"replacements": {"sequel light": "SQLite"}})", {},
                    "we store it in sequel light now", "we store it in SQLite now", {"replacement"}},
        RewriteCase{"heard_form_case_insensitive", R"({"replacements": {"Sequel Light": "SQLite"}})", {},
                    "SEQUEL light is small", "SQLite is small", {"replacement"}},
        RewriteCase{"snippet", R"({"snippets": [{"trigger": "my address", "expansion": "1 Main St", "label": ""}]})", {},
                    "send it to my address please", "send it to 1 Main St please", {"snippet"}},
        RewriteCase{"longest_match_wins", R"({"replacements": {"new": "New", "new york": "New York"}})", {},
                    "new york is new", "New York is New", {"casing", "casing"}},
        RewriteCase{"snippet_beats_equal_correction",
                    R"({"replacements": {"sign off": "Sign-off"}, "snippets": [{"trigger": "sign off", "expansion": "Best, Ana", "label": "sig"}]})",
                    {}, "thanks sign off", "thanks Best, Ana", {"snippet"}},
        RewriteCase{"term_fixes_casing", R"({"global_terms": ["Kubernetes"]})", {}, "deploy to kubernetes today",
                    "deploy to Kubernetes today", {"casing"}},
        RewriteCase{"pack_term", R"({})", {"Friday"}, "by friday morning", "by Friday morning", {"casing"}},
        RewriteCase{"already_right_is_no_correction", R"({"global_terms": ["Kubernetes"]})", {}, "Kubernetes works",
                    "Kubernetes works", {}},
        RewriteCase{"no_partial_word_match", R"({"replacements": {"cat": "dog"}})", {}, "concatenate the cats",
                    "concatenate the cats", {}},
        // A character outside the BMP counts two units: the second span must still line up.
        RewriteCase{"offsets_after_a_surrogate_pair",
                    R"({"replacements": {"chart": "📊 chart", "cafe": "café"}})", {}, "the chart at the cafe",
                    "the 📊 chart at the café", {"replacement", "replacement"}},
        RewriteCase{"empty_written_drops_the_word", R"({"replacements": {"um": ""}})", {}, "so um yes", "so yes",
                    {"replacement"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rewriter, correction_record_names_term_and_both_texts) {
  Rewriter rewriter(vocab_of(R"({"snippets": [{"trigger": "sig", "expansion": "Best,\nAna", "label": "signature"}],
                                  "replacements": {"brin door": "Brindor"}})"),
                    {});
  const Rewritten r = rewriter.apply("brin door sig");
  // Stops the test before the two elements are indexed.
  ASSERT_EQ(r.corrections.size(), 2u);
  const auto& fix = r.corrections[0];
  EXPECT_EQ(fix.term, "Brindor");
  EXPECT_EQ(fix.from, "brin door");
  EXPECT_EQ(fix.to, "Brindor");
  EXPECT_EQ(fix.start, 0u);
  EXPECT_EQ(fix.end, 7u);
  const auto& snip = r.corrections[1];
  EXPECT_EQ(snip.term, "signature");  // a snippet is named by its label
  EXPECT_EQ(snip.kind, "snippet");
  EXPECT_EQ(snip.from, "sig");
  // Counted in the output: "Brindor" takes units 0 to 7 and the space is unit 7. In the heard text
  // the same word starts at 10.
  EXPECT_EQ(snip.start, 8u);
  EXPECT_EQ(snip.end, 8u + 9u);  // "Best,\nAna"
  // Comparing the dumped string pins the order of the keys as well as their values.
  EXPECT_EQ(correction_json(fix).dump(),
            R"({"term":"Brindor","kind":"replacement","from":"brin door","to":"Brindor","start":0,"end":7})");
}

TEST(Rewriter, an_emptied_span_carries_no_offsets) {
  Rewriter rewriter(vocab_of(R"({"replacements": {"um": ""}})"), {});
  const Rewritten r = rewriter.apply("um");
  ASSERT_EQ(r.corrections.size(), 1u);
  EXPECT_FALSE(r.corrections[0].start);
  // The start and end keys are left out altogether, not written as null. With nothing written to
  // name the correction by, the term is the heard word.
  EXPECT_EQ(correction_json(r.corrections[0]).dump(), R"({"term":"um","kind":"replacement","from":"um","to":""})");
}

TEST(Vocabulary, reads_members_of_the_wrong_shape_as_empty) {
  // Lists and objects differ in how they treat a bad element: the number 3 empties the whole list
  // of terms, while in the two objects just the entry with the number is skipped. The snippets
  // come as a plain object here, which has no place for a label, hence the empty one below.
  const auto v = vocab_of(R"({"generation": 7, "global_terms": ["ok", 3], "replacements": {"a": "b", "c": 1},
                               "snippets": {"brb": "be right back", "n": 2}})");
  EXPECT_EQ(v.generation, 7);
  EXPECT_TRUE(v.terms.empty());  // one non-text element spoils the list, as every reader has it
  ASSERT_EQ(v.replacements.size(), 1u);
  EXPECT_EQ(v.replacements[0], (std::pair<std::string, std::string>{"a", "b"}));
  ASSERT_EQ(v.snippets.size(), 1u);
  EXPECT_EQ(v.snippets[0].trigger, "brb");
  EXPECT_EQ(v.snippets[0].label, "");
}

TEST(VocabStore, rereads_the_snapshot_when_it_changes) {
  testing::TempDir dir;
  const auto path = dir.path() / "vocab.json";
  // The store is made before the file exists. A missing snapshot means an empty dictionary, and
  // text passes through unchanged.
  VocabStore store(path, {});
  EXPECT_EQ(store.current()->rewriter.apply("hello there").text, "hello there");  // no file yet

  testing::write_file(path, R"({"generation": 1, "replacements": {"there": "world"}})");
  EXPECT_EQ(store.current()->rewriter.apply("hello there").text, "hello world");

  // Written without a pause after the last read, so noticing the change must not depend on time
  // passing between two writes.
  testing::write_file(path, R"({"generation": 2, "replacements": {"hello": "goodbye"}})");
  auto snap = store.current();
  EXPECT_EQ(snap->vocab.generation, 2);
  // The new snapshot replaces the old one instead of being merged with it: "there" is no longer
  // turned into "world".
  EXPECT_EQ(snap->rewriter.apply("hello there").text, "goodbye there");

  testing::write_file(path, "not json");
  // A snapshot that does not parse gives an empty dictionary, not the last good one, which would
  // still write "goodbye there".
  EXPECT_EQ(store.current()->rewriter.apply("hello there").text, "hello there");
}

TEST(VocabStore, enabled_packs_apply_their_terms) {
  // Neither store has a snapshot file, so the different results below come from the enabled pack
  // alone.
  VocabStore with(std::nullopt, {"calendar"});
  VocabStore without(std::nullopt, {});
  EXPECT_EQ(with.current()->rewriter.apply("see you on monday").text, "see you on Monday");
  EXPECT_EQ(without.current()->rewriter.apply("see you on monday").text, "see you on monday");
  EXPECT_TRUE(with.pack_enabled("calendar"));
  EXPECT_FALSE(with.pack_enabled("tech"));
}

}  // namespace
}  // namespace brindor::voice_server
