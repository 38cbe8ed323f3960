// Candidate rows from a grounded reply: ordering and dedupe, the replacement
// test over a small word list, the row kind, the context window, and the
// helpers on rows and suggestion documents.
#include <gtest/gtest.h>

#include <fstream>

#include "rivozuv_cloud/candidates.h"
#include "rivozuv_cloud/suggestions.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::candidates {
namespace {

using ground::GroundedPair;
using ground::GroundedTerm;
using util::Json;

// Each call overwrites the same file in the test temp folder, so a later list replaces an earlier
// one on disk.
std::shared_ptr<const words::WordList> word_list(const std::vector<std::string>& words) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "candidates-words.txt";
  std::ofstream out(path);
  for (const auto& w : words) out << w << "\n";
  // Closing flushes the buffered lines; loading before that could read a shorter list.
  out.close();
  return std::make_shared<const words::WordList>(words::WordList::load(path));
}

// Fills in a fixed reason and leaves the two optional fields empty; a test that needs a source or
// a verdict sets it on the pair afterwards.
GroundedPair pair(std::string heard, std::string meant, double confidence, std::vector<std::string> ids) {
  return GroundedPair{std::move(heard), std::move(meant), "why", std::move(ids), std::nullopt, std::nullopt, confidence};
}

// Holds the inputs of one run. Text i becomes row i with id "n<i>" and time 1000 + i, so evidence
// "n1" leads to the second text and to time 1001. The members stay open so that a test can change
// one of them and run again on the rest.
struct Fixture {
  std::vector<Row> rows;
  IdMap ids;
  Options options;
  replacement::Dictionary dictionary{{}, {}};
  // A known but empty lexicon: no word counts as real unless a test supplies it.
  words::Lexicon lexicon = words::Lexicon::known({});

  explicit Fixture(std::vector<std::string> texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      rows.push_back(Row{texts[i], std::nullopt, 1000 + static_cast<int64_t>(i)});
      ids.emplace("n" + std::to_string(i), i);
    }
    options.word_list = word_list({"sea", "see", "the", "ship", "cooper", "kubernetes", "cat", "dog", "a"});
  }
  Candidates run(const ground::Grounded& grounded, std::vector<std::string> skip = {}) const {
    return candidates_from(grounded, rows, ids, skip, lexicon, options, dictionary);
  }
};

std::vector<std::string> heards(const Candidates& c) {
  std::vector<std::string> out;
  for (const auto& row : c.rows) out.push_back(row["heard"].get<std::string>());
  return out;
}

TEST(Candidates, HighestConfidenceFirstAndOneRowPerKey) {
  Fixture f({"cooper netties and Cooper Netties", "grafanna"});
  ground::Grounded g;
  // The first two pairs differ in letter case alone and share one key, so the 0.9 proposal
  // supplies the whole row, including its spelling of both sides.
  g.kept_pairs = {pair("cooper netties", "Kubernetes", 0.5, {"n0"}), pair("Cooper Netties", "KUBERNETES", 0.9, {"n0"}),
                  pair("grafanna", "Grafana", 0.9, {"n1"})};
  // At 0.99 these two pairs would head the list if they gave rows, so the expected order below
  // also shows that they give none.
  g.kept_pairs.push_back(pair("cat", "Cat", 0.99, {"n0"}));
  g.kept_pairs.back().source = "diff_candidate";
  g.kept_pairs.push_back(pair("cat", "Cats", 0.99, {"n0"}));
  g.kept_pairs.back().verdict = "keep";
  const auto c = f.run(g);
  EXPECT_EQ(heards(c), (std::vector<std::string>{"Cooper Netties", "grafanna"}));
  const auto& row = c.rows[0];
  EXPECT_EQ(row["from"], "Cooper Netties");
  EXPECT_EQ(row["term"], "KUBERNETES");
  EXPECT_EQ(row["why"], "why");
  EXPECT_EQ(row["evidence_ts"], Json::array({1000}));
  EXPECT_EQ(row["kind"], "replacement");
  EXPECT_EQ(row["context"], "cooper netties and Cooper Netties");
  // The exact size makes a field added to or dropped from the row fail here.
  EXPECT_EQ(row.size(), 10u);

  // Of equal confidences the earlier proposal keeps the key.
  g.kept_pairs = {pair("grafanna", "Grafana", 0.9, {"n1"}), pair("Grafanna", "GRAFANA", 0.9, {"n1"})};
  EXPECT_EQ(heards(f.run(g)), (std::vector<std::string>{"grafanna"}));
}

TEST(Candidates, TermFormsAndRowKind) {
  Fixture f({"the cubes and coo burnettes", "coo burnettes again", "cue bernetes"});
  f.lexicon = words::Lexicon::known({"cubes", "coo"});
  ground::Grounded g;
  // One term with three heard forms gives three rows, in the order of the forms. "coo burnettes"
  // occurs in n0 and n1, the other two forms in one text each.
  g.kept_terms = {GroundedTerm{"Kubernetes", {"the cubes", "coo burnettes", "cue bernetes"}, "", {"n0", "n1", "n2"}, 0.7}};
  const auto c = f.run(g);
  ASSERT_EQ(c.rows.size(), 3u);
  for (const auto& row : c.rows) EXPECT_EQ(row["meant"], "Kubernetes");
  EXPECT_EQ(c.rows[0]["row_kind"], "term");         // real words and a stopword, one dictation
  EXPECT_EQ(c.rows[1]["row_kind"], "replacement");  // "burnettes" is not a real word
  EXPECT_EQ(c.rows[2]["row_kind"], "replacement");
  // Now both words of the second form are real, so the count of dictations is the one reason left
  // for it to stay a replacement.
  f.lexicon = words::Lexicon::known({"cubes", "coo", "burnettes"});
  EXPECT_EQ(f.run(g).rows[1]["row_kind"], "replacement");  // two dictations show it
}

TEST(Candidates, ReplacementTest) {
  Fixture f({"sea the ship", "cooper netties is up", "a dog"});
  ground::Grounded g;
  // "see" and "kubernetes" are ordinary words of the list, so those two pairs are gated. "sea" to
  // "Sea" changes case alone and passes, and "dawg" is not in the list, so it passes and is
  // counted as promoted. The two "sea" pairs differ in meaning and so do not share a key.
  g.kept_pairs = {pair("sea", "see", 0.9, {"n0"}), pair("sea", "Sea", 0.8, {"n0"}),
                  pair("cooper netties", "kubernetes", 0.7, {"n1"}), pair("dog", "dawg", 0.6, {"n2"})};
  auto c = f.run(g);
  EXPECT_EQ(heards(c), (std::vector<std::string>{"sea", "dog"}));
  EXPECT_EQ(c.rows[0]["row_kind"], "casing");
  EXPECT_EQ(c.rows[0]["kind"], "casing");
  EXPECT_EQ(c.rows[1]["row_kind"], "term");
  // The two fields part here: the promoted row is a term by row_kind while its kind still says
  // replacement.
  EXPECT_EQ(c.rows[1]["kind"], "replacement");
  EXPECT_EQ(c.gated, 2u);
  EXPECT_EQ(c.promoted, 1u);
  EXPECT_EQ(c.promoted_keys, (std::vector<std::string>{suggestion_pair_key("dog", "dawg")}));

  // Without "kubernetes" in the list the rare pair passes; so it does when two dictations show it.
  f.options.word_list = word_list({"sea", "see", "the", "ship", "cooper", "dog", "a"});
  EXPECT_EQ(heards(f.run(g)), (std::vector<std::string>{"sea", "cooper netties", "dog"}));
  f.options.word_list = word_list({"sea", "see", "the", "ship", "cooper", "kubernetes", "dog", "a"});
  // The pair cites n1 alone, so the second dictation is found in the rows and not through the
  // cited ids, and the doubled space does not hide it. Overwriting this text also removes the
  // evidence for "dog", whose row disappears.
  f.rows[2].text = "cooper  netties again";
  EXPECT_EQ(heards(f.run(g)), (std::vector<std::string>{"sea", "cooper netties"}));
  // A term of the user's dictionary, or the test switched off, passes.
  f.rows[2].text = "a dog";
  f.dictionary = replacement::Dictionary({"Dawg"}, {});
  EXPECT_EQ(f.run(g).promoted, 0u);
  f.options.replacement_test = false;
  c = f.run(g);
  EXPECT_EQ(c.rows.size(), 4u);
  EXPECT_EQ(c.gated, 0u);
}

TEST(Candidates, SkippedAndUnprovenProposalsCountNothing) {
  Fixture f({"dog here"});
  ground::Grounded g;
  // In turn: an id that leads to no row, a key in the skip list, a heard form absent from the
  // cited text, and no ids at all. None of them may reach the gated or promoted counts, which
  // cover proven proposals.
  g.kept_pairs = {pair("dog", "dawg", 0.9, {"zz"}), pair("dog", "dawgs", 0.8, {"n0"}), pair("cat", "catt", 0.7, {"n0"}),
                  pair("dog", "doge", 0.6, {})};
  const auto c = f.run(g, {suggestion_pair_key("dog", "dawgs")});
  EXPECT_TRUE(c.rows.empty());
  EXPECT_EQ(c.gated, 0u);
  EXPECT_EQ(c.promoted, 0u);
  EXPECT_TRUE(c.promoted_keys.empty());
}

TEST(Candidates, ContextWindow) {
  struct Case {
    std::string text;
    size_t start, end;
    std::string want;
  };
  const std::string a(300, 'a');
  const std::string spaced = "x \n\t y";
  // The result holds at most 140 code points, dots included. For "word" at 301 to 305, 68 on each
  // side gives 233 to 373, which is 67 letters, " word " and 67 letters. With the leading dots the
  // cut at 140 leaves 64 letters on the right and no room for closing dots. A side that reaches
  // the end of the text gets no dots, and a match longer than the window is cut as well.
  const std::vector<Case> cases = {
      {"short text", 0, 5, "short text"},
      {"four word" + a, 5, 9, "four word" + a.substr(0, 68) + "..."},
      {a + " word " + a, 301, 305, "..." + a.substr(0, 67) + " word " + a.substr(0, 64)},
      {a + " end", 301, 304, "..." + a.substr(0, 67) + " end"},
      {spaced, 0, 1, "x y"},
      {std::string(200, 'b'), 0, 200, std::string(140, 'b')},
  };
  for (const auto& c : cases) {
    // Start and end count code points, not bytes, hence the conversion first.
    EXPECT_EQ(context_window(vocab_text::code_points_of(c.text), c.start, c.end), c.want) << c.start;
  }
}

TEST(Candidates, EvidenceOnlyIn) {
  const std::set<int64_t> older{1, 2};
  // Values that are not integers are passed over, so 1, "x" and 2.5 still count as old, but at
  // least one integer must be there: "x" alone gives false. A field that is not an array, or a row
  // that is not an object, gives false too.
  const std::vector<std::pair<Json, bool>> cases = {
      {{{"evidence_ts", {1, 2}}}, true},      {{{"evidence_ts", {1, "x", 2.5}}}, true},
      {{{"evidence_ts", {1, 3}}}, false},     {{{"evidence_ts", Json::array()}}, false},
      {{{"evidence_ts", 1}}, false},          {Json::array(), false},
      {{{"evidence_ts", {"x"}}}, false},
  };
  for (const auto& [row, want] : cases) EXPECT_EQ(evidence_only_in(row, older), want) << row.dump();
  // With no older times nothing can lie among them.
  EXPECT_FALSE(evidence_only_in(Json{{"evidence_ts", {1}}}, {}));
}

TEST(Candidates, SplitCandidates) {
  const Json doc = {{"version", 2},
                    {"last", "x"},
                    {"candidates", {{{"heard", "a"}, {"meant", "A1"}}, {{"nothing", 1}}, {{"heard", "b"}, {"meant", "B"}},
                                    {{"heard", "c"}, {"meant", "C"}}}}};
  const auto key_a = suggestion_pair_key("a", "A1");
  const auto key_c = suggestion_pair_key("c", "C");
  // The keys are given as c, a, yet the picked entries keep the document's order. The first half
  // holds the picked entries and the second the rest, including the entry that has no heard or
  // meant; fields beside the list are carried over.
  auto split = split_candidates(doc, {key_c, key_a});
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first["version"], 2);
  EXPECT_EQ(split->second["last"], "x");
  EXPECT_EQ(split->first["candidates"], Json::array({doc["candidates"][0], doc["candidates"][3]}));
  EXPECT_EQ(split->second["candidates"], Json::array({doc["candidates"][1], doc["candidates"][2]}));
  // A key that matches no entry gives no split at all, and so does a candidates field that is not
  // an array.
  EXPECT_FALSE(split_candidates(doc, {"pair:zz"}));
  EXPECT_FALSE(split_candidates(Json{{"candidates", "x"}}, {key_a}));
  const Json one = {{"candidates", {{{"heard", "a"}, {"meant", "A1"}}}}};
  split = split_candidates(one, {key_a});
  ASSERT_TRUE(split);
  // When all entries are picked the rest still has its list, now empty.
  EXPECT_EQ(split->second["candidates"], Json::array());
}

TEST(Candidates, WordsOf) {
  // The no-break space separates words like a plain one, so the rows count 3, 0 and 1.
  EXPECT_EQ(words_of({Row{" a  b\u00a0c ", std::nullopt, 0}, Row{"", std::nullopt, 0}, Row{"d", std::nullopt, 0}}), 4u);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::candidates
