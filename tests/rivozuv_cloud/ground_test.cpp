// Grounding a model reply: the text primitives each with their own table, the
// pair and term pipelines through `ground`, and one fixture reply that reaches
// every drop reason.
#include <gtest/gtest.h>

#include "rivozuv_cloud/ground.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::ground {
namespace {

using util::Json;
using vocab_text::code_points_of;

// Feeds tables to the text helpers and then whole JSON replies to ground, comparing what is kept
// and the drop counts by section and reason. Replies are assembled from valid proposals by two
// small builders, and a test then spoils or extends single fields. Most calls use an empty
// lexicon, in which no heard word counts as real, so narrowing is not held back on that account.
// Spans and indexes are in code points, not bytes.
words::Lexicon no_words() { return words::Lexicon::known({}); }

// The results fit one round of white space, then marks, then white space. For the bracketed word
// the inner spaces go as well, but the quotes around a.b stay, since they appear only after the
// ellipses and spaces are gone. Apostrophes and hyphens are not edge marks.
TEST(GroundText, TrimEdges) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Hello.  ", "Hello"},
      {"\u00ab(quoted)\u00bb", "quoted"},
      {"\u00bfQu\u00e9?", "Qu\u00e9"},
      {"\u2026 \"a.b\" \u2026", "\"a.b\""},
      {"'tis", "'tis"},
      {"-dash-", "-dash-"},
      {".,;:!?\"()[]\u2026\u00ab\u00bb\u2039\u203a\u00bf\u00a1", ""},
      {"\u00a0[ word ]\u3000", "word"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_edges(in), want) << in;
}

TEST(GroundText, SeedStopwordsAndFillers) {
  EXPECT_EQ(seed(" \"Don\u2019t!\" "), "don't");
  // Pins the size of the list, so an accidental edit of the stopword text fails here.
  EXPECT_EQ(white_pieces(stopword_text()).size(), 225u);
  EXPECT_TRUE(all_stopwords("The, AND it\u2019s"));
  EXPECT_TRUE(all_stopwords("o\u00f9 \u00c9T\u00c9"));
  EXPECT_FALSE(all_stopwords("the cat"));
  // Text without any word is not "all stopwords"; an empty match must not pass as true.
  EXPECT_FALSE(all_stopwords(" ... "));
  // "um", "like" and the adjacent "you know" are removed, while a lone "you" or "know" stays
  // because it may carry meaning.
  EXPECT_EQ(strip_fillers({"um", "you", "know", "the", "you", "cat", "like", "know"}),
            (std::vector<std::string>{"the", "you", "cat", "know"}));
}

// True when the meant words are the heard words in the same order with at least one non-filler
// missing. Losing "um" does not count, a changed order or another word does not match, and an
// empty meant side gives false.
TEST(GroundText, DropsRealWord) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"um the cat", "the cat", false},
      {"the cat", "cat", true},
      {"you know the cat", "the cat", false},
      {"the cat", "dog", false},
      {"the cat", "the cat", false},
      {"the cat sat", "sat cat", false},
      {"the cat", "", false},
  };
  for (const auto& [h, m, want] : cases) EXPECT_EQ(drops_real_word(h, m), want) << h << " -> " << m;
}

// Index i is the gap before character i. In this text 1 lies between "a" and "_", both word
// characters, so it is no boundary; 6 lies between the accented letter and "!". The end at 7 is
// none either, because "!" is not a word character.
TEST(GroundText, WordBoundary) {
  const auto chars = code_points_of("a_b c\u00e9!");
  const std::vector<std::pair<size_t, bool>> cases = {{0, true}, {1, false}, {3, true}, {4, true},
                                                      {6, true}, {7, false}, {5, false}};
  for (const auto& [i, want] : cases) EXPECT_EQ(word_boundary(chars, i), want) << i;
}

TEST(GroundText, FindTerm) {
  struct Case {
    std::string haystack, needle;
    size_t from;
    std::optional<Span> want;
  };
  const std::vector<Case> cases = {
      {"the cat sat", "Cat", 0, Span{4, 7}},
      {"concatenate", "cat", 0, std::nullopt},
      {"Hello. Bye", "Hello.", 0, std::nullopt},
      {"Hello. Bye", "Hello", 0, Span{0, 5}},
      {"cat cat", "cat", 1, Span{4, 7}},
      {"caf\u00e9 CAF\u00c9", "caf\u00e9", 1, Span{5, 9}},
      {"a cat", " cat", 0, Span{1, 5}},  // the needle is used untrimmed
      {"x  y", "   ", 0, std::nullopt},
      {"cat", "cats", 0, std::nullopt},
      {"\u0130stanbul istanbul", "istanbul", 0, Span{9, 17}},
      {"the cat_x", "cat", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_term(c.haystack, c.needle, c.from), c.want) << c.haystack << " / " << c.needle;
}

// Every occurrence has to open a sentence, and at least one must exist. The start of the text, a
// line break, and a full stop, colon, "!" or "?" with white space after it count; a comma does
// not. A no-break space before the word spoils even the start of the text.
TEST(GroundText, StartsSentenceEverywhere) {
  struct Case {
    std::string term;
    std::vector<std::string> texts;
    bool want;
  };
  const std::vector<Case> cases = {
      {"apple", {"Apple pie. apple tart", "ok:\tapple"}, true},
      {"apple", {"I like apple"}, false},
      {"apple", {"apple", "pear! apple"}, true},
      {"apple", {"no fruit here"}, false},
      {"apple", {"a\napple", "x?  apple"}, true},
      {"apple", {"x, apple"}, false},
      {"apple", {"\u00a0apple"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::u32string> chars;
    for (const auto& t : c.texts) chars.push_back(code_points_of(t));
    const Texts texts(chars.begin(), chars.end());
    EXPECT_EQ(starts_sentence_everywhere(code_points_of(c.term), texts), c.want) << c.term << " in " << c.texts[0];
  }
}

// Shared words are cut from both ends, compared without their punctuation, so "cluster" matches
// "cluster." in both modes. Strict mode also compares case, so "the" and "The" stay. Identical
// phrases leave two empty sides, and so can one side alone, as with "a b c" against "a (c)".
TEST(GroundText, EdgeTrim) {
  struct Case {
    std::string heard, meant;
    bool strict;
    std::string want_heard, want_meant;
  };
  const std::vector<Case> cases = {
      {"the cooper netties cluster", "the Kubernetes cluster.", false, "cooper netties", "Kubernetes"},
      {"the cooper netties cluster", "The Kubernetes cluster.", true, "the cooper netties", "The Kubernetes"},
      {"sea the ship", "see the ship", false, "sea", "see"},
      {"the cat", "the cat", false, "", ""},
      {"a b c", "a (c)", false, "b", ""},
      {"\"x y\"", "x z", false, "y", "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edge_trim(c.heard, c.meant, c.strict), std::make_pair(c.want_heard, c.want_meant)) << c.heard;
  }
}

// A pair without a reason passes. Lower-casing "Apple pie" is refused even mid-sentence, while
// raising "apple" is refused only where it opens each sentence it appears in, so "my apple"
// passes. A side may have 48 characters but not 49. The 48-character case has an empty text and
// still passes: whether the heard phrase occurs is not decided here.
TEST(GroundText, PairFilterReason) {
  struct Case {
    std::string heard, meant, text;
    std::optional<std::string_view> want;
  };
  const std::string long_side(49, 'x');
  const std::vector<Case> cases = {
      {"Hello", "Hello.", "Hello", "noop"},
      {"e-mail", "email", "e-mail", "punct_only"},
      {"Apple pie", "apple pie", "I ate Apple pie", "sentence_case"},
      {"apple", "Apple", "Ok. apple", "sentence_case"},
      {"apple", "Apple", "my apple", std::nullopt},
      {"123", "1 2 4", "123", "no_letter"},
      {long_side, "y", long_side, "too_long_side"},
      {std::string(48, 'x'), "y", "", std::nullopt},
      {"their", "there", "their", "stopword"},
      {"the cat", "cat", "the cat", "drops_word"},
      {"cooper netties", "Kubernetes", "cooper netties", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chars = code_points_of(c.text);
    EXPECT_EQ(pair_filter_reason(c.heard, c.meant, Texts{chars}), c.want) << c.heard << " -> " << c.meant;
  }
}

TEST(GroundText, KnownEvidenceAndReplyWords) {
  const Transcripts transcripts{{"n0", "a"}, {"n1", "b"}};
  // Keeps the reply's order, skips the number and the unknown id, and lists n1 once although it is
  // cited twice.
  EXPECT_EQ(known_evidence(Json{{"evidence_ids", {"n1", 3, "zz", "n0", "n1"}}}, transcripts),
            (std::vector<std::string>{"n1", "n0"}));
  EXPECT_TRUE(known_evidence(Json{{"evidence_ids", "n0"}}, transcripts).empty());
  const Json reply = {
      {"dictionary_pairs", {{{"heard", " (sea) the"}}, {{"heard", 5}}, "x", {{"heard", "the ship"}}}},
      {"dictionary_terms", {{{"heard_forms", {"cooper, netties", 7, "sea"}}}, {{"heard_forms", "ship"}}}},
  };
  // Words come out trimmed, once each, in order of first appearance, pairs before terms. Entries
  // of the wrong type are passed over without ending the scan.
  EXPECT_EQ(reply_words(reply), (std::vector<std::string>{"sea", "the", "ship", "cooper", "netties"}));
}

// The extra fields are applied last, so they can replace a default as well as add a key such as
// verdict or source.
Json pair(std::string heard, std::string meant, std::vector<std::string> ids, Json extra = Json::object()) {
  Json out = {{"heard", heard}, {"meant", meant}, {"confidence", 0.9}, {"evidence_ids", ids}};
  for (const auto& [k, v] : extra.items()) out[k] = v;
  return out;
}

Json term(std::string text, std::vector<std::string> forms, std::vector<std::string> ids) {
  return {{"term", text}, {"heard_forms", forms}, {"confidence", 0.8}, {"evidence_ids", ids}};
}

TEST(Ground, NarrowsToTheDifferingWords) {
  const Transcripts transcripts{{"n0", "we ran the cooper netties cluster"}, {"n1", "cooper netties again"},
                                {"n2", "sea the ship sail"}};
  const Json reply = {{"dictionary_pairs",
                       {pair("the cooper netties cluster", "the Kubernetes cluster", {"n0", "n1"}),
                        pair("sea the ship", "see the ship", {"n2"}),
                        pair("their cat", "there cat", {"n2"})}}};
  auto grounded = ground(reply, Transcripts(transcripts), VocabContext{}, no_words());
  ASSERT_EQ(grounded.kept_pairs.size(), 2u);
  EXPECT_EQ(grounded.kept_pairs[0].heard, "cooper netties");
  EXPECT_EQ(grounded.kept_pairs[0].meant, "Kubernetes");
  // n1 does not contain the whole proposed phrase, only the narrowed one, and still stays as
  // evidence.
  EXPECT_EQ(grounded.kept_pairs[0].evidence, (std::vector<std::string>{"n0", "n1"}));
  EXPECT_EQ(grounded.kept_pairs[1].heard, "sea");
  EXPECT_EQ(grounded.kept_pairs[1].meant, "see");
  // The third pair cites n2, whose text here has no "their cat".
  EXPECT_EQ(grounded.drops.at("dictionary_pairs").at("heard_not_found"), 1u);

  // With "sea" a real word the pair stays whole; "their" is a stopword, so that pair stays whole too.
  const Transcripts with_their{{"n2", "sea the ship, their cat"}};
  const Json whole = {{"dictionary_pairs", {pair("sea the ship", "see the ship", {"n2"}),
                                            pair("their cat", "there cat", {"n2"})}}};
  grounded = ground(whole, with_their, VocabContext{}, words::Lexicon::known({"sea"}));
  ASSERT_EQ(grounded.kept_pairs.size(), 2u) << Json(grounded.drops).dump();
  EXPECT_EQ(grounded.kept_pairs[0].heard, "sea the ship");
  EXPECT_EQ(grounded.kept_pairs[1].heard, "their cat");
  EXPECT_EQ(grounded.kept_pairs[1].meant, "there cat");
}

// Of five pairs the third alone is dropped. The first changes nothing yet is kept, since a reject
// verdict skips the filter. The second has the same words as the third but comes from
// diff_candidate, so the known rule does not stop it.
TEST(Ground, RoutesBySourceAndVerdict) {
  const Transcripts transcripts{{"n0", "hello hello world"}, {"n1", "the old colour"}};
  VocabContext context;
  // The rule matches on the heard side alone and in any case: it maps to "hi", yet it still blocks
  // "hello" to "hullo".
  context.rules = {{"HELLO", "hi"}};
  const Json reply = {{"dictionary_pairs",
                       {pair("hello", "hello", {"n0"}, {{"verdict", "reject"}}),
                        pair("hello", "hullo", {"n0"}, {{"source", "diff_candidate"}}),
                        pair("hello", "hullo", {"n0"}, {{"verdict", " keep "}}),
                        pair("the old colour", "the old color", {"n1"}, {{"source", "diff_candidate"},
                                                                          {"verdict", "reword"}}),
                        pair("hello world", "hello there", {"n0"}, {{"verdict", "maybe"}})}}};
  const auto grounded = ground(reply, transcripts, context, no_words());
  ASSERT_EQ(grounded.kept_pairs.size(), 4u);
  EXPECT_EQ(grounded.kept_pairs[0].verdict, "reject");
  EXPECT_EQ(grounded.kept_pairs[1].source, "diff_candidate");  // the known check is skipped
  EXPECT_EQ(grounded.kept_pairs[2].heard, "the old colour");   // not narrowed
  EXPECT_EQ(grounded.kept_pairs[3].verdict, "maybe");          // other verdicts skip the filter
  EXPECT_EQ(grounded.drops.at("dictionary_pairs").at("already_known"), 1u);
}

// The first term lists its own spelling as a form and counts as no_mishearing. The second would
// lose "the". The third is on the rejected list in another case and counts as already_known. The
// fourth survives with its one real mishearing, after the blank form and "the kubernetes" are
// removed.
TEST(Ground, Terms) {
  const Transcripts transcripts{{"n0", "we use the kubernetes thing"}, {"n1", "cooper netties is down"}};
  VocabContext context;
  context.rejected_terms = {"GRAFANA"};
  const Json reply = {{"dictionary_terms",
                       {term("Kubernetes", {"Kubernetes", "the kubernetes"}, {"n0"}),
                        term("Kubernetes", {"the kubernetes"}, {"n0"}),
                        term("grafana", {"the kubernetes"}, {"n0"}),
                        term("Kubernetes", {"cooper netties", "  ", "the kubernetes"}, {"n0", "n1"})}}};
  const auto grounded = ground(reply, transcripts, context, no_words());
  ASSERT_EQ(grounded.kept_terms.size(), 1u);
  EXPECT_EQ(grounded.kept_terms[0].heard_forms, (std::vector<std::string>{"cooper netties"}));
  EXPECT_EQ(grounded.kept_terms[0].evidence, (std::vector<std::string>{"n0", "n1"}));
  const std::map<std::string, uint32_t> want{{"already_known", 1}, {"drops_word", 1}, {"no_mishearing", 1}};
  EXPECT_EQ(grounded.drops.at("dictionary_terms"), want);
}

// Both ends of 0 to 1 are allowed, and whole numbers are as good as fractions. A numeric string is
// refused, not converted.
TEST(Ground, ConfidenceValues) {
  const Transcripts transcripts{{"n0", "cooper netties"}};
  const std::vector<std::pair<Json, bool>> cases = {{1, true}, {0, true}, {0.5, true}, {1.01, false},
                                                    {-0.1, false}, {"0.5", false}, {nullptr, false}};
  for (const auto& [value, kept] : cases) {
    Json p = pair("cooper netties", "Kubernetes", {"n0"});
    // The null case stands for a missing key, so the field is erased instead of being set to null.
    if (value.is_null()) p.erase("confidence"); else p["confidence"] = value;
    const auto grounded = ground(Json{{"dictionary_pairs", {p}}}, transcripts, VocabContext{}, no_words());
    EXPECT_EQ(grounded.kept_pairs.size(), kept ? 1u : 0u) << value.dump();
  }
}

// One reply that reaches each of the fifteen reasons.
TEST(Ground, EveryDropReason) {
  // Each heard phrase meant for a later check has to occur here, or it would stop at
  // heard_not_found. That is why n2 holds a run of 49 letters for the length check, while "concat"
  // is absent on purpose: "cat" alone does not match it.
  const Transcripts transcripts{
      {"n0", "Hello there. e-mail me 123 the cat and cooper netties their"},
      {"n1", "we use the kubernetes thing and grafana"},
      {"n2", std::string(49, 'x') + " " + std::string(49, 'y')},
  };
  VocabContext context;
  context.rules = {{"cooper netties", "Kubernetes"}};
  // "their" to "there" matches this rejected pair but is counted as a stopword, so the filter
  // decides before the dismissed list is asked.
  context.rejected_pairs = {{"Their", "There"}};
  context.terms = {"Grafana"};
  const std::string long_x(49, 'x');
  Json bad_pair = pair("x", "y", {"n0"});
  bad_pair.erase("confidence");
  Json bad_term = term("z", {"z"}, {"n0"});
  bad_term["confidence"] = "high";
  const Json reply = {
      {"dictionary_pairs",
       {pair("", "y", {"n0"}), bad_pair, pair("cat", "dog", {"zz"}), pair("concat", "x", {"n0"}),
        pair("Hello", "Hello.", {"n0"}), pair("e-mail", "email", {"n0"}), pair("Hello", "hello", {"n0"}),
        pair("123", "1 2 3 4", {"n0"}), pair(long_x, "x", {"n2"}), pair("their", "there", {"n0"}),
        pair("the cat", "cat", {"n0"}), pair("cooper netties", "Kubernetes", {"n0"}),
        pair("cat and", "Cat-and-Co", {"n0"}, {{"verdict", "keep"}})}},
      {"dictionary_terms",
       {term(" ", {"x"}, {"n1"}), bad_term, term("k8s", {"kubernetes"}, {"zz"}), term("Nope", {"absent"}, {"n1"}),
        term("123", {"kubernetes"}, {"n1"}), term(std::string(49, 'k'), {"kubernetes"}, {"n1"}),
        term("and the", {"kubernetes"}, {"n1"}), term("grafana", {"grafana"}, {"n1"}),
        term("Kubernetes", {"the kubernetes"}, {"n1"}), term("Kubernetes", {"kubernetes"}, {"n1"}),
        term("Thing", {"thing"}, {"n1"})}},
      {"snippet_candidates", {1}},
      {"format_rules", {"a", nullptr, {{"x", 1}}}},
      {"other_observations", Json::array({Json::array()})},
  };
  // Differs in case from the "Cat-and-Co" in the reply, so the one dismissed count also shows that
  // the comparison ignores case.
  context.rejected_pairs.push_back({"cat and", "cat-and-co"});
  const auto grounded = ground(reply, transcripts, context, no_words());
  const DropCounts want = {
      {"dictionary_pairs",
       {{"malformed", 1}, {"bad_confidence", 1}, {"unknown_evidence", 1}, {"heard_not_found", 1}, {"noop", 1},
        {"punct_only", 1}, {"sentence_case", 1}, {"no_letter", 1}, {"too_long_side", 1}, {"stopword", 1},
        {"drops_word", 1}, {"already_known", 1}, {"dismissed", 1}}},
      {"dictionary_terms",
       {{"malformed", 1}, {"bad_confidence", 1}, {"unknown_evidence", 1}, {"heard_not_found", 1}, {"no_letter", 1},
        {"too_long_side", 1}, {"stopword", 1}, {"already_known", 1}, {"drops_word", 1}, {"no_mishearing", 2}}},
      {"snippet_candidates", {{"not_surfaced", 1}}},
      {"format_rules", {{"not_surfaced", 3}}},
      {"other_observations", {{"not_surfaced", 1}}},
  };
  // Compares the whole map, so an unexpected reason or a count in the wrong section fails too.
  EXPECT_EQ(grounded.drops, want);
  // 13 pairs, 11 terms and 1 + 3 + 1 entries from the other sections. Every proposal is counted
  // under exactly one reason, so a new entry in the reply must raise this sum as well.
  EXPECT_EQ(grounded.dropped_total(), 29u);
  EXPECT_TRUE(grounded.kept_pairs.empty());
  EXPECT_TRUE(grounded.kept_terms.empty());
}

// The root may be null, an array or a string, and a section may have the wrong type. None of these
// may throw or keep anything, and at most two drops may be counted.
TEST(Ground, ReplyOfAnotherShapeCountsNothing) {
  for (const Json& reply : {Json(nullptr), Json::array(), Json("x"), Json{{"dictionary_pairs", "x"}},
                            Json{{"dictionary_terms", {{"term", 1}}}}}) {
    const auto grounded = ground(reply, Transcripts{{"n0", "x"}}, VocabContext{}, no_words());
    EXPECT_TRUE(grounded.kept_pairs.empty() && grounded.kept_terms.empty());
    EXPECT_LE(grounded.dropped_total(), 2u) << reply.dump();
  }
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::ground
