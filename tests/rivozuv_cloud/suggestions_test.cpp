/*
 * Exercises the stored queue of vocabulary suggestions from the key of a single candidate up to
 * the reply built from the queue file. The first tests run on JSON in memory: they derive the keys
 * that identify a candidate, match them against accepted ones, merge evidence and sort for review.
 * The later tests put files in a temporary folder of their own and read them back, so no test
 * depends on another. Optional results are turned into text by the show overloads, which lets one
 * table hold both found and absent values.
 */
#include "rivozuv_cloud/suggestions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "dictionary/route.h"
#include "log_capture.h"
#include "platform/posix/process.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using util::Json;

// Joins the two halves of a pair key. It is a std::string, so literals on either side are added at
// run time; written inside a literal, the hex escape would also swallow following letters such as
// the c of "c".
const std::string kSep = "\x1f";

// An absent result prints as "none", which stays distinct from a present but empty one. The key
// table needs both: a blank meant has the legacy key "" and no pair at all.
std::string show(const std::optional<HeardMeant>& pair) { return pair ? pair->first + "|" + pair->second : "none"; }
std::string show(const std::optional<std::string>& text) { return text ? *text : "none"; }

TEST(SuggestionKeys, HeardMeantPairKeyAndLegacyTermKey) {
  struct Case {
    const char* candidate;
    const char* heard_meant;
    std::string pair_key;
    const char* legacy;
  };
  // The pair keeps inner spacing and case, while the keys fold both: "  New   York  " gives the
  // text "New   York" but the key half "new york". A heard that is blank or no text falls back to
  // meant. The legacy key looks at term before meant, and a term that is present but no text ends
  // the search: {"term": 5, "meant": "Ada"} has a pair key but no legacy key.
  const Case cases[] = {
      {R"({"term": "Kubernetes"})", "Kubernetes|Kubernetes", "kubernetes" + kSep + "kubernetes", "kubernetes"},
      // A present meant that is no text wins over term.
      {R"({"meant": 7, "term": "Word"})", "none", "none", "word"},
      {R"({"meant": "  New   York  ", "heard": "   "})", "New   York|New   York", "new york" + kSep + "new york",
       "new york"},
      // heard is present, so from is never read.
      {R"({"heard": 3, "from": "nu york", "meant": "New York"})", "New York|New York",
       "new york" + kSep + "new york", "new york"},
      {R"({"from": "post gres", "misheard": "postgress", "meant": "Postgres"})", "post gres|Postgres",
       "post gres" + kSep + "postgres", "postgres"},
      {R"({"misheard": " Jason ", "meant": "JSON"})", "Jason|JSON", "jason" + kSep + "json", "json"},
      {R"({"meant": "   "})", "none", "none", ""},
      {R"({"heard": "x"})", "none", "none", "none"},
      {R"({"term": 5, "meant": "Ada"})", "Ada|Ada", "ada" + kSep + "ada", "none"},
      {R"(["meant"])", "none", "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    const Json candidate = Json::parse(c.candidate);
    EXPECT_EQ(show(suggestion_heard_meant(candidate)), c.heard_meant);
    EXPECT_EQ(show(suggestion_value_pair_key(candidate)), c.pair_key);
    EXPECT_EQ(show(suggestion_legacy_term_key(candidate)), c.legacy);
  }
}

TEST(SuggestionKeys, AcceptedByPairKeyOrLegacyTermKey) {
  const Json term_only = Json::parse(R"({"term": "Kubernetes"})");
  const Json pair = Json::parse(R"({"heard": "post gres", "meant": "Postgres", "term": "Postgres"})");
  const Json no_text = Json::parse(R"({"meant": 3})");
  EXPECT_TRUE(accepted_contains_candidate({"term:kubernetes"}, term_only));
  EXPECT_TRUE(accepted_contains_candidate({"kubernetes" + kSep + "kubernetes"}, term_only));
  // Stored entries are compared exactly as they are. "term:Kubernetes" is not folded to lower
  // case, and a bare "kubernetes" lacks the prefix that marks a legacy key.
  EXPECT_FALSE(accepted_contains_candidate({"term:Kubernetes", "kubernetes"}, term_only));
  EXPECT_TRUE(accepted_contains_candidate({"post gres" + kSep + "postgres"}, pair));
  EXPECT_TRUE(accepted_contains_candidate({"term:postgres"}, pair));
  // The heard half counts: this candidate's key starts with "post gres", so an accepted entry with
  // "postgres" on both sides is a different pair.
  EXPECT_FALSE(accepted_contains_candidate({"postgres" + kSep + "postgres"}, pair));
  // A meant of 3 yields no key of either kind, so it must match neither its printed number nor the
  // bare prefix.
  EXPECT_FALSE(accepted_contains_candidate({"term:3", "term:"}, no_text));
}

TEST(SuggestionEvidence, MergeAddsOnlyUnheldValuesWithIntegersAndFractionsApart) {
  struct Case {
    const char* target;
    const char* source;
    const char* merged;
  };
  // Only evidence_ts crosses over; why stays "kept" although the source has its own. Values are
  // added in source order and at most once: [1, 2] with [2, 3, 3] becomes [1, 2, 3]. Against a
  // held 5, the fraction 5.0 and the text "5" are both new. Evidence that is no array counts as
  // empty on either side, and a target that is no object is left alone.
  const Case cases[] = {
      {R"({"evidence_ts": [1, 2], "why": "kept", "confidence": 0.2})", R"({"evidence_ts": [2, 3, 3], "why": "new"})",
       R"({"confidence":0.2,"evidence_ts":[1,2,3],"why":"kept"})"},
      {R"({"meant": "x"})", R"({"evidence_ts": [2, 3, 3]})", R"({"evidence_ts":[2,3],"meant":"x"})"},
      {R"({"evidence_ts": [5]})", R"({"evidence_ts": [5.0, 5, "5"]})", R"({"evidence_ts":[5,5.0,"5"]})"},
      {R"({"evidence_ts": "oops"})", R"({"evidence_ts": "also"})", R"({"evidence_ts":[]})"},
      {R"([1])", R"({"evidence_ts": [1]})", R"([1])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Json target = Json::parse(c.target);
    merge_suggestion_evidence(target, Json::parse(c.source));
    // The printed form tells 5 from 5.0, which a numeric comparison would not.
    EXPECT_EQ(target.dump(), c.merged);
  }
}

TEST(SuggestionEvidence, StrictEqualityKeepsNumberKindsApartAtEveryDepth) {
  EXPECT_FALSE(json_strict_equal(Json::parse("5"), Json::parse("5.0")));
  EXPECT_TRUE(json_strict_equal(Json::parse("5"), Json(5u)));
  EXPECT_FALSE(json_strict_equal(Json::parse(R"({"a": [1]})"), Json::parse(R"({"a": [1.0]})")));
  EXPECT_TRUE(json_strict_equal(Json::parse(R"({"a": [1, {"b": 2.5}]})"), Json::parse(R"({"a": [1, {"b": 2.5}]})")));
  // The extra key sits on the right, so a comparison that walked only the left object's keys would
  // wrongly pass.
  EXPECT_FALSE(json_strict_equal(Json::parse(R"({"a": 1})"), Json::parse(R"({"a": 1, "b": 1})")));
}

TEST(SuggestionOrder, CorrectionsFirstThenHigherConfidenceStable) {
  // Only the exact text "term" makes a row a plain term; "Term", other kinds and a missing kind
  // all rank as corrections. A confidence that is missing or is text, like "0.99", ranks below
  // 0.1. The ties, two rows at 0.1 and two without a usable number, must keep their input order.
  Json candidates = Json::parse(R"([
    {"id": "term 0.9", "row_kind": "term", "confidence": 0.9},
    {"id": "replacement 0.1", "row_kind": "replacement", "confidence": 0.1},
    {"id": "casing", "row_kind": "casing"},
    {"id": "term 0.95", "row_kind": "term", "confidence": 0.95},
    {"id": "second replacement 0.1", "row_kind": "replacement", "confidence": 0.1},
    {"id": "Term 1, a correction", "row_kind": "Term", "confidence": 1},
    {"id": "no kind 0.5", "confidence": "0.99"}
  ])");
  sort_review_order(candidates);
  std::vector<std::string> order;
  for (const auto& c : candidates) order.push_back(c["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"Term 1, a correction", "replacement 0.1", "second replacement 0.1",
                                             "casing", "no kind 0.5", "term 0.95", "term 0.9"}));
}

TEST(DeclinedList, TermsAllOrNothingPairsOneByOne) {
  TempDir dir;
  struct Case {
    const char* text;
    std::vector<std::string> terms;
    std::vector<std::string> pair_keys;
  };
  // One entry that is no text empties the whole term list, as ["Foo", 3] shows, whereas a bad pair
  // is skipped alone. Terms come back with case and spaces intact, but pairs come back as folded
  // keys. Duplicates are kept: "Z" and "z" yield the same key twice.
  const Case cases[] = {
      {R"({"dismissed": ["Foo", " Bar "], "dismissed_pairs": [{"heard": " A b", "meant": "C"}]})", {"Foo", " Bar "},
       {"a b" + kSep + "c"}},
      {R"({"dismissed": ["Foo", 3], "dismissed_pairs": [{"heard": "x"}, {"heard": "x", "meant": 2}, 5,
          {"heard": "y", "meant": "Z"}, {"heard": "y", "meant": "z"}]})",
       {},
       {"y" + kSep + "z", "y" + kSep + "z"}},
      {R"({"dismissed": "Foo", "dismissed_pairs": {}})", {}, {}},
      {R"([])", {}, {}},
      {R"({"dismissed": [)", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir.path() / kDismissedFile, c.text);
    EXPECT_EQ(read_dismissed_terms(dir.path()), c.terms);
    EXPECT_EQ(read_dismissed_pair_keys(dir.path()), c.pair_keys);
  }
  fs::remove(dir.path() / kDismissedFile);
  EXPECT_TRUE(read_dismissed_terms(dir.path()).empty());
  EXPECT_TRUE(read_dismissed_pair_keys(dir.path()).empty());
}

// What Python writes for the same document with sorted keys.
std::string python_sorted_dump_of(const fs::path& file) {
  // The script parses the very file under test and prints it again, so equal text means that key
  // order, indentation, escapes and number forms all agree with Python. The path travels as an
  // argument and needs no quoting.
  const std::string script =
      "import json, sys\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "sys.stdout.write(json.dumps(json.loads(text), indent=2, sort_keys=True, ensure_ascii=False))\n";
  auto run = platform::posix::run_tool("/usr/bin/python3", {"-c", script, file.string()},
                                       platform::posix::minimal_environment(), std::chrono::seconds(30));
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The empty string returned on failure then makes the caller's comparison fail too.
  EXPECT_TRUE(run && run->status.code == 0) << "python3 could not read the queue";
  return run ? run->output : std::string();
}

constexpr std::string_view kDocument = R"({
  "schema_version": 3, "model": "claude-sonnet-5-5", "summary": "", "generated_at": "2026-03-02T08:00:00+01:00",
  "engine_kind": "cloud", "x_unknown": {"nested": [1, 2.5, -0.0, 1e-7, 12345678901234567890, null, true, {}, []]},
  "candidates": [
    {"term": "Zoë", "meant": "Zoë", "heard": "zo way", "from": "zo way", "row_kind": "replacement",
     "kind": "replacement", "evidence_ts": [1772400000, 1772400001.5, "x"], "confidence": 0.85,
     "why": "nom propre \"cité\" \\ ici\n", "context": "… avec Zoë \u0001\u007f 日本語 😀 \u2028 ok",
     "trigger": "run_now", "producer_field": {"Ä": 1, "a": 2, "Z": 3, "é": 4}},
    {"meant": "Straße", "row_kind": "term", "confidence": 1}
  ]
})";

TEST(SuggestionFile, WritesAsPythonSortsAndReadsBackTheSameDocument) {
  TempDir dir;
  const Json doc = Json::parse(kDocument);
  ASSERT_TRUE(write_vocab_suggestions_doc(doc, dir.path()));
  const auto path = dir.path() / kSuggestionsFile;
  const std::string text = read_file(path);
  EXPECT_EQ(text, python_sorted_dump_of(path));
  EXPECT_NE(text.back(), '\n');
  auto read = read_vocab_suggestions(dir.path());
  ASSERT_TRUE(read);
  EXPECT_TRUE(json_strict_equal(*read, doc));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the queue itself: no temporary left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SuggestionFile, ReaderTakesAnyJsonAndNothingElse) {
  TempDir dir;
  EXPECT_FALSE(read_vocab_suggestions(dir.path()));
  // The reader does not ask for an object: an array or a bare text passes. With a repeated key the
  // last value wins. Empty, cut off or trailing input gives no document, the same result as a
  // missing file.
  const std::pair<const char*, const char*> cases[] = {
      {"[1, 2]", "[1,2]"}, {"\"text\"", "\"text\""}, {"{\"a\": 1, \"a\": 2}", "{\"a\":2}"},
      {"{\"a\": ", "none"}, {"", "none"},        {"{} trailing", "none"},
  };
  for (const auto& [text, expected] : cases) {
    write_file(dir.path() / kSuggestionsFile, text);
    auto read = read_vocab_suggestions(dir.path());
    EXPECT_EQ(read ? read->dump() : "none", expected) << text;
  }
}

TEST(SuggestionFile, FailedWriteWarnsAndKeepsTheOldQueue) {
  testing::LogCapture log;
  TempDir dir;
  EXPECT_FALSE(write_vocab_suggestions_doc(Json::object(), dir.path() / "missing"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("vocab: suggestions temp write failed: "), std::string::npos) << log.lines()[0];

  // The target is a folder: the rename fails and whatever was there stays.
  fs::create_directory(dir.path() / kSuggestionsFile);
  write_file(dir.path() / kSuggestionsFile / "keep", "x");
  EXPECT_FALSE(write_vocab_suggestions_doc(Json::object(), dir.path()));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("vocab: suggestions rename failed: "), std::string::npos) << log.lines()[1];
  EXPECT_EQ(read_file(dir.path() / kSuggestionsFile / "keep"), "x");

  // Text that is not UTF-8 cannot be written, and nothing is logged for it.
  EXPECT_FALSE(write_vocab_suggestions_doc(Json{{"summary", "\xff"}}, dir.path() / "other"));
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(SuggestionReply, NullWithoutAQueueAndTheFileUnchangedWithoutTurnedOffWords) {
  TempDir dir;
  const dictionary::route::Route unset;
  EXPECT_TRUE(vocab_suggestions_reply(unset, dir.path()).is_null());
  write_file(dir.path() / kSuggestionsFile, kDocument);
  EXPECT_TRUE(json_strict_equal(vocab_suggestions_reply(unset, dir.path()), Json::parse(kDocument)));
  // The stored text is not in the sorted, indented form of the writer, so any rewrite by the reply
  // would change these bytes.
  EXPECT_EQ(read_file(dir.path() / kSuggestionsFile), kDocument);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
