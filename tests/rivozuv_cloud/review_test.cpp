// Reviewing the suggestion queue against the real dictionary database in a
// temporary data folder, the added-rules watch and the statistics handed over.
#include <gtest/gtest.h>

#include <algorithm>

#include "dictionary/route.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/suggestions.h"
#include "rivozuv_cloud/user_vocab.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud::review {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using util::Json;

// Keeps whatever the reviewed code hands over, so a test can compare it exactly and in order.
// Counts pile up over calls, while the bucket holds the age of the latest call alone; a test with
// two steps therefore clears the counts in between.
class RecordingStats final : public ReviewStats {
 public:
  void record_rivozuv_counts(std::vector<Count> c, std::optional<std::string> age) override {
    // Appending instead of assigning shows a second call as extra entries, so an unexpected second
    // report fails the comparison.
    counts.insert(counts.end(), c.begin(), c.end());
    bucket = std::move(age);
  }
  void vocabulary_counts(uint32_t a, uint32_t d) override { vocab.emplace_back(a, d); }
  void run_event(const RunEvent& e) override { events.push_back(e); }
  void profile_present(bool p) override { profiles.push_back(p); }

  std::vector<Count> counts;
  std::optional<std::string> bucket;
  std::vector<std::pair<uint32_t, uint32_t>> vocab;
  std::vector<RunEvent> events;
  std::vector<bool> profiles;
};

class ReviewTest : public ::testing::Test {
 protected:
  // The clock is a constant, so opening does not depend on the wall time. The helper returns void
  // because ASSERT_TRUE needs that, and a failed assertion ends this helper, not the test that
  // called it.
  void open_database() {
    dictionary::route::open_at_launch(route, dir.path(), [] { return int64_t{1'772'366'400'000}; });
    ASSERT_TRUE(route.database());
  }
  // The admit check passes here and the day is constant, which lets tests compare the added-rules
  // file with literal text. Tests of a refusal replace the admit member afterwards.
  ReviewEnv env() { return ReviewEnv{dir.path(), route, stats, [] { return std::expected<void, std::string>{}; }, "2026-03-01"}; }
  // Replaces the whole queue file, so a second call does not add to the first.
  void queue(const Json& candidates) { write_file(dir.path() / kSuggestionsFile, Json{{"candidates", candidates}}.dump()); }
  std::optional<Json> queue_now() { return read_vocab_suggestions(dir.path()); }
  std::string declined() { return read_file(dir.path() / kDismissedFile); }
  std::vector<vocab_text::CorrectionPair> corrections() { return get_user_replacements(route); }
  std::vector<std::string> words() { return get_user_vocab(route); }

  TempDir dir;
  dictionary::route::Route route;
  RecordingStats stats;
};

// The confidence is part of the row, so a test comparing leftover rows has to build them with the
// same number it queued.
Json rule(std::string heard, std::string meant, double confidence = 0.5) {
  return Json{{"heard", heard}, {"meant", meant}, {"confidence", confidence}, {"row_kind", "rule"}};
}
// A term row carries no heard form. The review uses the meant text in its place, which is why
// declined terms show the same text as heard and as meant.
Json term(std::string meant) { return Json{{"meant", meant}, {"row_kind", "term"}}; }

TEST(AcceptedItems, FormsInOrderAndTheirKeys) {
  // Each text is paired with the key it must give. The first entry has a pair and a key together,
  // and the pair wins; the last is a bare string, which becomes a term key in lower case with
  // single spaces.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"heard": "Teh", "meant": "The", "key": "x"})", suggestion_pair_key("teh", "the")},
      {R"({"key": "  term:abc  "})", "term:abc"},
      {R"({"key": "   "})", ""},
      {R"({"heard": "a", "key": "k"})", "k"},  // no meant: not a pair
      {R"("  Post   Gres ")", "term:post gres"},
  };
  for (const auto& [text, key] : cases) {
    auto item = accepted_from_json(Json::parse(text));
    ASSERT_TRUE(item) << text;
    EXPECT_EQ(accepted_key(*item), key) << text;
  }
  // Half a pair without a key, a number, a null and a key that is not a string fit none of the
  // forms, and all four give the same error.
  for (const char* bad : {R"({"heard": "a"})", "3", "null", R"({"key": 1})"}) {
    auto item = accepted_from_json(Json::parse(bad));
    ASSERT_FALSE(item) << bad;
    EXPECT_EQ(item.error(), kNoVariant);
  }
}

// Repeated names are looked for in the raw text, in both list readers: a doubled heard fails one,
// a doubled meant the other. Names that differ cause no refusal.
TEST(AcceptedItems, TheTextPathRefusesAKeyGivenTwice) {
  EXPECT_TRUE(accepted_list_from_text(R"([{"heard": "a", "meant": "b"}, "c"])"));
  EXPECT_FALSE(accepted_list_from_text(R"([{"heard": "a", "heard": "x", "meant": "b"}])"));
  EXPECT_FALSE(refs_from_text(R"([{"heard": "a", "meant": "b", "meant": "c"}])"));
  // A field the reference does not know is ignored, so rows may carry more than heard and meant.
  auto refs = refs_from_text(R"([{"heard": "a", "meant": "b", "other": 1}])");
  ASSERT_TRUE(refs);
  EXPECT_EQ(*refs, (std::vector<SuggestionRef>{{"a", "b"}}));
  // The error names the absent field and the type that needed it.
  auto missing = refs_from_json(Json::parse(R"([{"heard": "a"}])"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `meant` of SuggestionRef");
}

TEST_F(ReviewTest, AnEmptyListDeclinesEveryPairAndRemovesTheQueue) {
  open_database();
  // Four rows: a rule, a term, a row whose meant text is blank, and the first rule once more. The
  // blank one has nothing to decline and the repeat must not be stored twice.
  queue(Json::array({rule("teh", "the"), term("Kubernetes"), Json{{"meant", "  "}}, rule("teh", "the")}));
  ASSERT_TRUE(resolve_vocab_suggestions(env(), {}));
  // With all rows settled the file is deleted, not left behind with an empty list.
  EXPECT_FALSE(fs::exists(dir.path() / kSuggestionsFile));
  EXPECT_TRUE(words().empty());
  // As Python's json.dumps(separators=(',', ':'), sort_keys=True, ensure_ascii=False) writes it.
  EXPECT_EQ(declined(),
            R"({"dismissed":["the","Kubernetes"],"dismissed_pairs":[{"heard":"teh","meant":"the"},)"
            R"({"heard":"Kubernetes","meant":"Kubernetes"}]})");
  // Rows are counted, not distinct pairs: the rule twice and the term once make 3, although the
  // declined list holds two pairs. The blank row does not count.
  EXPECT_EQ(stats.vocab, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}}));
}

TEST_F(ReviewTest, WithoutAQueueTheDeclinedListIsRewrittenAndNothingCounted) {
  open_database();
  // The accepted term has no row to match. The call still succeeds, and the declined list comes
  // out with both its arrays present and empty.
  ASSERT_TRUE(resolve_vocab_suggestions(env(), {AcceptedTerm{"x"}}));
  EXPECT_EQ(declined(), R"({"dismissed":[],"dismissed_pairs":[]})");
  EXPECT_TRUE(stats.vocab.empty());
}

TEST_F(ReviewTest, AcceptingWritesWordsAndCorrectionsAndDeclinesTheRest) {
  open_database();
  queue(Json::array({rule("post gres", "Postgres"), term("Zoë"), rule("jason", "JSON"), term("Other")}));
  // Matching goes by key, so other casing and doubled spaces still find their row. An unknown key
  // and a blank key match nothing and are passed over without an error.
  std::vector<AcceptedVocabSuggestion> accepted = {AcceptedPair{"Post  Gres", "postgres"}, AcceptedTerm{"zoë"},
                                                   AcceptedKey{"no such key"}, AcceptedKey{" "}};
  ASSERT_TRUE(resolve_vocab_suggestions(env(), accepted));
  // The stored spelling is that of the queued row, not that of the caller, who sent both in lower
  // case.
  EXPECT_EQ(words(), (std::vector<std::string>{"Postgres", "Zoë"}));
  // A rule gives both a word and a correction, while a term gives a word alone, so two accepted
  // rows leave one correction.
  EXPECT_EQ(corrections(), (std::vector<vocab_text::CorrectionPair>{{"post gres", "Postgres"}}));
  EXPECT_EQ(declined(),
            R"({"dismissed":["JSON","Other"],"dismissed_pairs":[{"heard":"jason","meant":"JSON"},)"
            R"({"heard":"Other","meant":"Other"}]})");
  // Two rows accepted and two declined; the two keys that matched nothing appear in neither
  // number.
  EXPECT_EQ(stats.vocab, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}));
}

// Each case starts from a queue and an older declined list, and both files must be byte for byte
// the same after the error. The refusal therefore has to come before the first write.
TEST_F(ReviewTest, FailuresWriteNothing) {
  struct Case {
    const char* name;
    bool database;
    Json candidates;
    std::vector<AcceptedVocabSuggestion> accepted;
    std::string error;
  };
  // In the first case the two rules share the key 'teh' but lead to 'the' and 'ten', which cannot
  // both hold. The message shows the heard form of the later row, trimmed but in its own casing.
  // The second case never opens its route, so accepting has no database to write to.
  const Case cases[] = {
      {"conflict", true, Json::array({rule("Teh", "the"), term("teh"), rule(" TEH ", "ten")}),
       {AcceptedPair{"teh", "the"}, AcceptedPair{"teh", "ten"}, AcceptedTerm{"teh"}},
       "conflicting corrections for 'TEH' in the same review"},
      {"read-only", false, Json::array({rule("teh", "the")}), {AcceptedPair{"teh", "the"}},
       std::string(dictionary::route::kReadOnly)},
  };
  for (const auto& c : cases) {
    // Folder and route belong to the case, so the files and words of one cannot reach the next.
    TempDir fresh;
    dictionary::route::Route own;
    if (c.database) dictionary::route::open_at_launch(own, fresh.path(), [] { return int64_t{1'772'366'400'000}; });
    write_file(fresh.path() / kSuggestionsFile, Json{{"candidates", c.candidates}}.dump());
    write_file(fresh.path() / kDismissedFile, R"({"dismissed":["old"]})");
    const std::string before = read_file(fresh.path() / kSuggestionsFile);
    ReviewEnv e{fresh.path(), own, stats, [] { return std::expected<void, std::string>{}; }, "2026-03-01"};
    auto done = resolve_vocab_suggestions(e, c.accepted);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(read_file(fresh.path() / kSuggestionsFile), before) << c.name;
    EXPECT_EQ(read_file(fresh.path() / kDismissedFile), R"({"dismissed":["old"]})") << c.name;
    // Words can be looked up where a database was opened. None may be there, though the conflict
    // shows up after rows that would have been acceptable alone.
    if (c.database) {
      EXPECT_TRUE(get_user_vocab(own).empty()) << c.name;
    }
  }
}

// Both rows have the same heard key and the same meant key, so one accepted pair takes them
// together and no conflict arises.
TEST_F(ReviewTest, CaseAndSpacingVariantsDoNotConflictAndBothAreAccepted) {
  open_database();
  queue(Json::array({rule("post gres", "Postgres"), rule("Post  Gres", "postgres")}));
  ASSERT_TRUE(resolve_vocab_suggestions(env(), {AcceptedPair{"post gres", "postgres"}}));
  EXPECT_EQ(words(), (std::vector<std::string>{"Postgres"}));
  // Two rows accepted although a single word was added: the count follows rows, not dictionary
  // entries.
  EXPECT_EQ(stats.vocab, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}}));
}

TEST_F(ReviewTest, ADeclineKeepsEarlierEntriesAndAddsNoTermTwiceInAnotherCase) {
  open_database();
  // Alongside valid entries the older file holds a number in each list and an unknown field, to
  // show what a rewrite keeps.
  write_file(dir.path() / kDismissedFile,
             R"({"dismissed":["The",7,"zoë"],"dismissed_pairs":[{"heard":"x","meant":"y"},5],"other":1})");
  // Both meant texts equal the stored 'The' when case is ignored, so the term list does not grow,
  // while the two pairs are new because their heard forms differ.
  queue(Json::array({rule("teh", "THE"), rule("tha", "the")}));
  ASSERT_TRUE(resolve_vocab_suggestions(env(), {}));
  // The number among the terms and the unknown field are gone after the rewrite, yet the number
  // among the pairs stays where it was.
  EXPECT_EQ(declined(),
            R"({"dismissed":["The","zoë"],"dismissed_pairs":[{"heard":"x","meant":"y"},5,)"
            R"({"heard":"teh","meant":"THE"},{"heard":"tha","meant":"the"}]})");
  // The reader skips the number that the file still holds, so callers see pairs alone.
  EXPECT_EQ(dismissed_pairs(dir.path()),
            (std::vector<HeardMeant>{{"x", "y"}, {"teh", "THE"}, {"tha", "the"}}));
}

// The accepted rows are in the dictionary before the declined list is
// written: a list that cannot be written is no failure of the review.
TEST_F(ReviewTest, ADeclinedListThatCannotBeWrittenStillSettlesTheReview) {
  // Both entry points must behave alike, so the same setup runs once for each.
  for (const bool whole_queue : {false, true}) {
    SCOPED_TRACE(whole_queue ? "resolve_vocab_suggestions" : "resolve_rivozuv_suggestions");
    TempDir fresh;
    dictionary::route::Route own;
    dictionary::route::open_at_launch(own, fresh.path(), [] { return int64_t{1'772'366'400'000}; });
    ASSERT_TRUE(own.database());
    // A directory standing at the path of the declined list makes writing that file fail while the
    // rest of the folder stays writable.
    fs::create_directories(fresh.path() / kDismissedFile);
    write_file(fresh.path() / kSuggestionsFile,
               Json{{"candidates", Json::array({rule("teh", "the"), rule("jason", "JSON"), rule("wiht", "with")})}}
                   .dump());
    ReviewEnv e{fresh.path(), own, stats, [] { return std::expected<void, std::string>{}; }, "2026-03-01"};
    if (whole_queue) {
      // The two rows not accepted count as declined. Their record cannot be saved, and the queue
      // is removed all the same.
      ASSERT_TRUE(resolve_vocab_suggestions(e, {AcceptedPair{"teh", "the"}}));
      EXPECT_FALSE(fs::exists(fresh.path() / kSuggestionsFile));
    } else {
      auto done = resolve_rivozuv_suggestions(e, {{"teh", "the"}, {"jason", "JSON"}}, true);
      ASSERT_TRUE(done) << done.error();
      // What was not under review stays queued.
      auto rest = read_vocab_suggestions(fresh.path());
      ASSERT_TRUE(rest);
      EXPECT_EQ(rest->at("candidates"), Json::array({rule("wiht", "with")}));
      // Noting the accepted rules for the watch does not depend on the declined list either.
      EXPECT_TRUE(fs::exists(fresh.path() / kAddedRulesFile));
    }
    const auto pairs = get_user_replacements(own);
    // Searched for, not compared as a whole, because the second path also accepts another
    // correction.
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), vocab_text::CorrectionPair{"teh", "the"}), pairs.end());
    // The directory is still there, which confirms that the write really was blocked in this run.
    EXPECT_TRUE(fs::is_directory(fresh.path() / kDismissedFile));
  }
}

TEST_F(ReviewTest, TheMostConfidentCorrectionWinsAndTheOthersAreSkipped) {
  open_database();
  // Three rows compete for 'teh': 'ten' at 0.5, 'the' at 0.9 and 'THE' at 0.2, and the middle one
  // wins. For 'tehh' both rows stand at 0.7, and the earlier one wins the tie. The last row is
  // queued but not part of the review.
  queue(Json::array({rule("teh", "ten", 0.5), rule("teh", "the", 0.9), rule("tehh", "a", 0.7),
                     rule("tehh", "b", 0.7), rule("teh", "THE", 0.2), term("teh"), rule("keep", "me")}));
  auto skipped = resolve_rivozuv_suggestions(
      env(), {{"teh", "ten"}, {"teh", "the"}, {"tehh", "a"}, {"tehh", "b"}, {"teh", "THE"}, {"teh", "teh"}}, true);
  ASSERT_TRUE(skipped) << skipped.error();
  // A skipped row is reported to the caller, not treated as an error as it would be when the whole
  // queue is resolved.
  EXPECT_EQ(*skipped, (std::vector<SuggestionRef>{{"teh", "ten"}, {"tehh", "b"}}));
  // "THE" shares the winner's meant key, so it does not compete; the later row's spelling stays.
  EXPECT_EQ(corrections(), (std::vector<vocab_text::CorrectionPair>{{"teh", "THE"}, {"tehh", "a"}}));
  const auto rest = queue_now();
  ASSERT_TRUE(rest);
  // Skipped rows stay in the queue beside the row nobody reviewed, with their order and confidence
  // unchanged, so they can be offered again.
  EXPECT_EQ((*rest)["candidates"], Json::array({rule("teh", "ten", 0.5), rule("tehh", "b", 0.7), rule("keep", "me")}));
  // Three rules were accepted: 'the', 'THE' and 'a'. The term row with the same heard form
  // competes with none of them and is counted under its own kind.
  EXPECT_EQ(stats.counts, (std::vector<Count>{{"accepted_rule", 3}, {"accepted_term", 1}}));
  // A heard form noted again moves to the end.
  EXPECT_EQ(load_added_rules(dir.path()), (AddedRules{{"tehh", "2026-03-01"}, {"teh", "2026-03-01"}}));
}

// Competing meanings matter for accepting alone. Here 'ten' and 'the' share a heard form and both
// are declined, so the skipped list stays empty.
TEST_F(ReviewTest, DecliningSkipsNothingAndCountsByKindAndTrigger) {
  open_database();
  Json standing = rule("teh", "ten");
  // The trigger adds a counter without replacing the one for the kind, so this row counts once as
  // a rule and once as standing.
  standing["trigger"] = "standing";
  queue(Json::array({standing, rule("teh", "the"), term("Zoë")}));
  auto skipped = resolve_rivozuv_suggestions(env(), {{"teh", "ten"}, {"teh", "the"}, {"Zoë", "zoë"}}, false);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->empty());
  EXPECT_FALSE(fs::exists(dir.path() / kSuggestionsFile));  // everything was reviewed
  // The watch follows accepted rules, so a decline does not create its file.
  EXPECT_FALSE(fs::exists(dir.path() / kAddedRulesFile));
  EXPECT_EQ(stats.counts, (std::vector<Count>{{"dismissed_rule", 2}, {"dismissed_standing", 1}, {"dismissed_term", 1}}));
  // The term was named in lower case but is stored as queued, with its meant text in both places.
  EXPECT_EQ(dismissed_pairs(dir.path()), (std::vector<HeardMeant>{{"teh", "ten"}, {"teh", "the"}, {"Zoë", "Zoë"}}));
}

// Heard and meant differ in case alone. That is still a correction that can be removed later, so
// the watch has to note it.
TEST_F(ReviewTest, ACasingCorrectionIsAnAddedRule) {
  open_database();
  queue(Json::array({rule("iphone", "iPhone")}));
  ASSERT_TRUE(resolve_rivozuv_suggestions(env(), {{"iphone", "iPhone"}}, true));
  EXPECT_EQ(load_added_rules(dir.path()), (AddedRules{{"iphone", "2026-03-01"}}));
  EXPECT_EQ(read_file(dir.path() / kAddedRulesFile), R"({"rules":[{"add_day":"2026-03-01","heard":"iphone"}]})");
}

// A reference without a row is success with nothing skipped. Unlike resolving the whole queue,
// this path leaves the declined list unwritten when it has nothing to settle.
TEST_F(ReviewTest, NoMatchWritesNothingAndCountsNothing) {
  open_database();
  queue(Json::array({rule("teh", "the")}));
  const std::string before = read_file(dir.path() / kSuggestionsFile);
  auto skipped = resolve_rivozuv_suggestions(env(), {{"nope", "none"}}, true);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->empty());
  EXPECT_EQ(read_file(dir.path() / kSuggestionsFile), before);
  EXPECT_FALSE(fs::exists(dir.path() / kDismissedFile));
  EXPECT_TRUE(stats.counts.empty());
}

TEST_F(ReviewTest, ARefusedBuildTouchesNothing) {
  queue(Json::array({rule("teh", "the")}));
  ReviewEnv e = env();
  // The text from admit comes back unchanged although no database is open in this test either.
  e.admit = [] { return std::expected<void, std::string>(std::unexpect, "Rivozuv vocabulary review is only available in Brindor Dev."); };
  auto done = resolve_rivozuv_suggestions(e, {{"teh", "the"}}, true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Rivozuv vocabulary review is only available in Brindor Dev.");
  EXPECT_FALSE(fs::exists(dir.path() / kDismissedFile));
}

TEST_F(ReviewTest, RemovedRulesOfThePastWeekAreCountedAndOldOnesForgotten) {
  open_database();
  queue(Json::array({rule("kept", "Kept")}));
  // Accepting first puts 'kept' into the dictionary as a real correction; the other names saved
  // below exist in the watch file alone.
  ASSERT_TRUE(resolve_rivozuv_suggestions(env(), {{"kept", "Kept"}}, true));
  // Accepting has already recorded a counter, which would otherwise mix with those of the check.
  stats.counts.clear();
  // Seen from the eighth: 'gone' is exactly seven days old and still counts, 'old' is eight days
  // old and is dropped without counting, and 'bad' lacks the two-digit month and day and is
  // dropped too. A day still to come counts as recent.
  save_added_rules(dir.path(), {{"gone", "2026-03-01"}, {"old", "2026-02-28"}, {"kept", "2026-03-01"},
                                {"bad", "2026-3-1"}, {"future", "2026-03-10"}});
  check_removed_rules(dir.path(), route, stats, "2026-03-08");
  EXPECT_EQ(stats.counts, (std::vector<Count>{{"rules_removed_7d", 2}}));  // gone and future
  EXPECT_EQ(load_added_rules(dir.path()), (AddedRules{{"kept", "2026-03-01"}}));

  stats.counts.clear();
  // Time and text are both kept because an unchanged rewrite would show in the time alone.
  const auto before = fs::last_write_time(dir.path() / kAddedRulesFile);
  const std::string text = read_file(dir.path() / kAddedRulesFile);
  // With 'kept' still in the dictionary and within the week there is nothing to count or forget,
  // so a second check leaves the file alone.
  check_removed_rules(dir.path(), route, stats, "2026-03-08");
  EXPECT_TRUE(stats.counts.empty());
  EXPECT_EQ(read_file(dir.path() / kAddedRulesFile), text);
  EXPECT_EQ(fs::last_write_time(dir.path() / kAddedRulesFile), before);
}

TEST(AddedRules, ReadingAndNoting) {
  TempDir dir;
  // A rule may be stored as a two-element array or as an object; both are read, and the unknown
  // field is ignored.
  write_file(dir.path() / kAddedRulesFile, R"({"rules":[["a","2026-01-01"],{"heard":"b","add_day":"2026-01-02"}],"x":1})");
  auto rules = load_added_rules(dir.path());
  EXPECT_EQ(rules, (AddedRules{{"a", "2026-01-01"}, {"b", "2026-01-02"}}));
  // The heard form is trimmed and lowered before the comparison, so ' A ' finds 'a', which moves
  // to the end with the new day.
  note_added_rules(rules, {" A "}, "2026-02-01");
  EXPECT_EQ(rules, (AddedRules{{"b", "2026-01-02"}, {"a", "2026-02-01"}}));
  write_file(dir.path() / kAddedRulesFile, "not json");
  // Unreadable text counts as an empty list, so a damaged file does not stop a review.
  EXPECT_TRUE(load_added_rules(dir.path()).empty());
}

TEST(RunTelemetryRecord, SkipsRunsAndCounterOrder) {
  {
    RecordingStats stats;
    // Having nothing new records nothing at all, not even the profile flag. The same goes for a
    // called run that brings no telemetry.
    record_run_telemetry(stats, std::nullopt, skip_code(Skip::NothingNew), 1, 0, "0-7", true);
    record_run_telemetry(stats, std::nullopt, kCalledCode, 1, 0, "0-7", true);
    EXPECT_TRUE(stats.counts.empty());
    EXPECT_TRUE(stats.profiles.empty());
  }
  {
    RecordingStats stats;
    // This skip is worth a counter, and the age bucket and the profile flag go with it.
    record_run_telemetry(stats, std::nullopt, skip_code(Skip::Gap), 1, 0, "8-30", false);
    EXPECT_EQ(stats.counts, (std::vector<Count>{{"skip_gap", 1}}));
    EXPECT_EQ(stats.bucket, "8-30");
    EXPECT_EQ(stats.profiles, std::vector<bool>{false});
  }
  RecordingStats stats;
  RunTelemetry t;
  t.outcome = "completed";
  t.trigger = "standing";
  t.spend = 1234;
  // The reasons are given out of order on purpose: the counters must come out sorted by name,
  // after all the others.
  t.drop_counts = {{"heard_not_found", 2}, {"a_reason", 1}};
  // The values from here on differ from one another, so two swapped fields would show in the
  // comparison.
  t.rows_sent = 3;
  t.cards_proposed = 4;
  t.cards_grounded = 5;
  t.queue_depth = 6;
  t.tripwire = 7;
  t.budget_cut = true;
  t.old_window_words = 8;
  t.candidate_words = 9;
  t.cards_old_only = 10;
  t.suggestions = 11;
  // Two seconds and 345,678,901 nanoseconds become 2345 whole milliseconds in the counter, with
  // the rest cut off, while the event keeps the full fraction as 2.345678901 seconds.
  record_run_telemetry(stats, t, kCalledCode, 2, 345'678'901, std::nullopt, true);
  EXPECT_EQ(stats.counts, (std::vector<Count>{{"outcome_completed", 1}, {"duration_ms_sum", 2345},
                                              {"spend_micro_sum", 1234}, {"rows_sent", 3}, {"cards_proposed", 4},
                                              {"cards_grounded", 5}, {"queue_depth_max", 6}, {"tripwire", 7},
                                              {"budget_cut", 1}, {"old_window_words", 8}, {"candidate_words", 9},
                                              {"cards_old_only", 10}, {"runs_standing", 1},
                                              {"dropped_a_reason", 1}, {"dropped_heard_not_found", 2}}));
  ASSERT_EQ(stats.events.size(), 1u);
  // The number of suggestions travels in the event and has no counter in the list above.
  EXPECT_EQ(stats.events[0].suggestions, 11u);
  EXPECT_DOUBLE_EQ(stats.events[0].duration_s, 2.345678901);
  EXPECT_EQ(stats.profiles, std::vector<bool>{true});
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::review
