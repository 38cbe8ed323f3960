// Learned and seeded rows: accepted suggestions, the identity seed, the
// starter snippets and the whole-list writers, with removed rows revived
// under their old ids.
#include <gtest/gtest.h>

#include "dict_fixture.h"
#include "dictionary/learned.h"
#include "dictionary/rows.h"
#include "util/json.h"

namespace brindor::dictionary::testing {
namespace {

using learned::CorrectionPair;
using learned::UserSnippet;

// Checks the writers of learned and seeded rows by giving them prepared tables and reading the
// result back through the sqlite3 command line. Some are called as Dictionary methods; the apply_*
// functions and ensure_target_word need a connection and a time, so in_cycle() runs them inside
// dict->act(). Removed rows stay in their tables with removed_at set, and the tests insert rows
// under known ids to tell a revived row from a new one. Order is kept in legacy_rank. Tests for
// calls that should change nothing compare a full dump and, in most cases, the published
// generation.
class LearnedTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dict = open();
    ASSERT_TRUE(dict);
  }
  std::string sql(const std::string& statement) const { return sqlite3_cli(paths_.db_file, statement).out; }
  // Runs a writer inside one write cycle; fails the test on error.
  template <class F>
  void in_cycle(F body) {
    // A failed writer's error goes back through act() to the check below instead of being lost in
    // the lambda.
    auto done = dict->act([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
      return body(conn, now);
    });
    // ASSERT leaves just this function, not the test that called it. A test that goes on to use
    // what the body produced must check that first.
    ASSERT_TRUE(done) << done.error().message;
  }
  static util::Json row(const std::string& text) { return util::Json::parse(text); }

  std::unique_ptr<Dictionary> dict;
};

TEST_F(LearnedTest, AcceptedCorrectionsBecomeWordsAndFormsOfTheirOwnSource) {
  LogCapture log;
  // A typed correction the user made stays whatever the suggestion says.
  run_sql(*dict,
          "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at) VALUES "
          "('w-pg', 'PostgreSQL', 'postgresql', NULL, 1, 0, 1);"
          "INSERT INTO heard_as (id, word_id, text, text_key, written, source, created_at, legacy_rank, updated_at) "
          "VALUES ('f-my', 'w-pg', 'my sequel', 'my sequel', 'PostgreSQL', 'typed', 1, 0, 1)");
  // Keys fold case and spacing, so "My  Sequel" meets the typed 'my sequel': MySQL becomes a word
  // but the typed correction stays. "kube ctl" repeats "Kube Ctl" with the same target and is
  // dropped. "cue bee" comes with two targets; both become words and the later one, K8s, gets the
  // correction. The term row adds React and no form, and the row without "meant" adds nothing.
  const std::vector<util::Json> rows = {
      row(R"({"heard": "post gres", "meant": "Postgres"})"),
      row(R"({"heard": "My  Sequel", "meant": "MySQL"})"),
      row(R"({"heard": "Kube Ctl", "meant": "kubectl"})"),
      row(R"({"heard": "kube ctl", "meant": "kubectl"})"),
      row(R"({"heard": "cue bee", "meant": "Kube"})"),
      row(R"({"heard": "cue bee", "meant": "K8s"})"),
      row(R"({"row_kind": "term", "heard": "ray act", "term": "React"})"),
      row(R"({"heard": "no meant"})"),
  };
  ASSERT_TRUE(dict->accept_rivozuv(rows));

  // The join on origin leaves out PostgreSQL, which was inserted by hand without an origin row.
  // The weights are NULL, so accepted targets are bias words, unlike the weight 0 targets that a
  // plain correction creates.
  EXPECT_EQ(sql("SELECT w.text, ifnull(w.bias_weight, 'null'), o.source FROM word w JOIN origin o ON o.word_id = "
                "w.id ORDER BY w.legacy_rank"),
            "Postgres|null|rivozuv\nMySQL|null|rivozuv\nkubectl|null|rivozuv\nKube|null|rivozuv\n"
            "K8s|null|rivozuv\nReact|null|rivozuv\n");
  EXPECT_EQ(sql("SELECT h.text, h.written, h.source, w.text FROM heard_as h JOIN word w ON w.id = h.word_id "
                "ORDER BY h.legacy_rank"),
            "my sequel|PostgreSQL|typed|PostgreSQL\npost gres|Postgres|rivozuv|Postgres\n"
            "Kube Ctl|kubectl|rivozuv|kubectl\ncue bee|K8s|rivozuv|K8s\n");
  // Counts the one twin of the same target. The "cue bee" correction replaced by a later target is
  // not part of this number.
  EXPECT_TRUE(log.contains("dictionary: Rivozuv accept dropped 1 case-only twin correction(s)"));
  // The 8 is the number of rows handed in, including the twin and the row without "meant", not the
  // number of rows written.
  EXPECT_TRUE(log.contains("vocab: saved 8 kept from review"));
}

// A suggestion whose text holds a NUL (\u0000 in the queue file) is left out;
// the rest of the review lands.
TEST_F(LearnedTest, ASuggestionHoldingANulIsLeftOutAndTheRestLands) {
  const std::vector<util::Json> rows = {
      row(R"({"heard": "\u0000\u0000", "meant": "Nul"})"),
      row(R"({"heard": "cue bee", "meant": "\u0000"})"),
      row(R"({"row_kind": "term", "term": "Re\u0000act"})"),
      row(R"({"heard": "post gres", "meant": "Postgres"})"),
  };
  ASSERT_TRUE(dict->accept_rivozuv(rows));
  // "Nul" is missing although its own text was fine: a NUL in either half drops the whole pair, so
  // no word is added without its correction.
  EXPECT_EQ(sql("SELECT text FROM word ORDER BY legacy_rank"), "Postgres\n");
  EXPECT_EQ(sql("SELECT text, written FROM heard_as"), "post gres|Postgres\n");
}

TEST_F(LearnedTest, AnEmptyAcceptWritesNothingAndStillLogs) {
  LogCapture log;
  const std::string before = dump();
  const int64_t generation = dict->published_generation();
  ASSERT_TRUE(dict->accept_rivozuv({}));
  EXPECT_EQ(dump(), before);
  // An unchanged generation means that nothing was published, so an empty review gives no reason
  // to render or reload.
  EXPECT_EQ(dict->published_generation(), generation);
  EXPECT_TRUE(log.contains("vocab: saved 0 kept from review"));
}

TEST_F(LearnedTest, IdentityTurnsATargetIntoAWordRevivesARemovedOneAndSkipsALiveOne) {
  run_sql(*dict,
          "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at, removed_at, "
          "disabled_at) VALUES ('w-live', 'Ada', 'ada', NULL, 1, 0, 1, NULL, NULL), "
          "('w-target', 'lovelace', 'lovelace', 0, 1, 1, 1, NULL, NULL), "
          "('w-gone', 'Byron', 'byron', NULL, 1, 2, 1, 5, 4)");
  LogCapture log;
  // "ada" folds to the live Ada and is skipped. "Lovelace" gives the weight 0 target its spelling
  // and a NULL weight, " Byron " is trimmed and revives w-gone, and "Augusta" is new, which makes
  // the +3 in the log.
  auto seeded = dict->seed_identity({"ada", "Lovelace", " Byron ", "Augusta"});
  ASSERT_TRUE(seeded);
  EXPECT_TRUE(*seeded);
  EXPECT_TRUE(log.contains("vocab: saved identity seed (+3)"));
  // A new word's id is generated, so the CASE prints 'new' for it. The highest rank was 2, so the
  // three changed words move to the end as 3, 4 and 5, while Ada keeps 0. Byron's removed_at and
  // disabled_at are both cleared, so a revived word is not left switched off.
  EXPECT_EQ(sql("SELECT CASE WHEN id LIKE 'w-%' THEN id ELSE 'new' END, text, ifnull(bias_weight, 'null'), "
                "legacy_rank, ifnull(removed_at, '-'), ifnull(disabled_at, '-'), "
                "(SELECT group_concat(source) FROM origin o WHERE o.word_id = w.id) FROM word w ORDER BY legacy_rank"),
            "w-live|Ada|null|0|-|-|\nw-target|Lovelace|null|3|-|-|identity\nw-gone|Byron|null|4|-|-|identity\n"
            "new|Augusta|null|5|-|-|identity\n");
}

TEST_F(LearnedTest, AnIdentityAlreadyPresentWritesNothing) {
  ASSERT_TRUE(dict->seed_identity({"Ada"}));
  // Created after the first seeding, whose own log line would otherwise make the last check fail.
  LogCapture log;
  const std::string before = dump();
  auto seeded = dict->seed_identity({"ADA "});
  ASSERT_TRUE(seeded);
  // False tells the caller that nothing was written, which is different from an error: the call
  // itself succeeded.
  EXPECT_FALSE(*seeded);
  EXPECT_EQ(dump(), before);
  EXPECT_FALSE(log.contains("identity seed"));
}

TEST_F(LearnedTest, StartersSkipLiveTriggersReviveRemovedOnesAndStampEachSeedKeyOnce) {
  run_sql(*dict,
          "INSERT INTO snippet (id, trigger, trigger_key, expansion, label, seed_key, created_at, legacy_rank, "
          "updated_at, removed_at) VALUES "
          "('s-mine', 'brb', 'brb', 'my own text', NULL, NULL, 1, 0, 1, NULL), "
          "('s-old', 'omw', 'omw', 'old', NULL, 'omw', 1, 1, 1, 7)");
  LogCapture log;
  // The three starters meet the three cases in order: a live trigger, a removed one and one that
  // is not there yet.
  const std::vector<UserSnippet> starters = {
      {"brb", "be right back", ""}, {"omw", "on my way", ""}, {"ty", "thank you", "Thanks"}};
  ASSERT_TRUE(dict->seed_snippet_rows(starters, learned::seed_label(starters.size())));
  // The label is built from the length of the list, so it says 3 although just two snippets were
  // written.
  EXPECT_TRUE(log.contains("vocab: saved snippets seed (3)"));
  // The user's brb keeps its text and gets neither a seed key nor an origin. The highest rank was
  // 1, so omw and ty take 2 and 3; the skipped starter uses up no rank. The first column is 1 for
  // a row that kept its inserted id.
  EXPECT_EQ(sql("SELECT id = 's-mine' OR id = 's-old', trigger, expansion, ifnull(label, '-'), ifnull(seed_key, '-'), "
                "legacy_rank, (SELECT group_concat(source) FROM origin o WHERE o.snippet_id = s.id) FROM snippet s "
                "WHERE removed_at IS NULL ORDER BY legacy_rank"),
            "1|brb|my own text|-|-|0|\n1|omw|on my way|-|omw|2|seed\n0|ty|thank you|Thanks|ty|3|seed\n");
}

TEST_F(LearnedTest, TheSeedStoreReadsTheLiveSnippetsAndWritesTheBodysSnippets) {
  learned::SeedStore store(*dict);
  ASSERT_TRUE(store.write_body(util::Json::parse(R"({"snippets": [{"trigger": "ty", "expansion": "thank you"}]})"),
                               learned::seed_label(1)));
  // The body left out the label, and it is read back as an empty string, so a reader finds all
  // three keys in each snippet.
  EXPECT_EQ(store.read_body().dump(), R"({"snippets":[{"expansion":"thank you","label":"","trigger":"ty"}]})");
}

TEST_F(LearnedTest, SetReplacementsMakeTheListExactAndRetireOnlyTheTargetsTheyEmptied) {
  run_sql(*dict,
          "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at) VALUES "
          "('w-a', 'Alpha', 'alpha', 0, 1, 0, 1), ('w-b', 'Beta', 'beta', 0, 1, 1, 1), "
          "('w-lone', 'Lonely', 'lonely', 0, 1, 2, 1), ('w-learned', 'Taught', 'taught', 0, 1, 3, 1);"
          "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, "
          "updated_at, removed_at) VALUES "
          "('f-a', 'w-a', 'al fa', 'al fa', 'Alpha', 'typed', NULL, 1, 0, 1, NULL), "
          "('f-b', 'w-b', 'bay ta', 'bay ta', 'Beta', 'typed', NULL, 1, 1, 1, NULL), "
          "('f-t', 'w-learned', 'tot', 'tot', 'Taught', 'takes', 'e1', 1, 0, 1, NULL), "
          "('f-old', 'w-a', 'gam ma', 'gam ma', 'Gamma', 'import', NULL, 1, 5, 1, 9)");
  // Alpha's form respelled and moved to the end; Beta's form left out; a removed form revived.
  in_cycle([&](sqlite::Connection& conn, int64_t now) {
    // The place in the list becomes the rank: Gamma gets 0 and Alpha moves from 0 to 1. The
    // removed f-old matches "Gam Ma" by key and is revived, but it pointed at w-a, so a Gamma word
    // has to be created for it.
    return learned::apply_set_replacements(conn, {{"Gam Ma", "Gamma"}, {"AL FA", "Alpha"}}, now);
  });
  // The revived form keeps its source 'import'. The left-out f-b is stamped with the cycle's time,
  // kNoon, and keeps its old rank and text.
  EXPECT_EQ(sql("SELECT id, text, written, source, legacy_rank, ifnull(removed_at, '-') FROM heard_as "
                "WHERE engine IS NULL ORDER BY id"),
            "f-a|AL FA|Alpha|typed|1|-\nf-b|bay ta|Beta|typed|1|" + std::to_string(kNoon) +
                "\nf-old|Gam Ma|Gamma|import|0|-\n");
  // Beta lost its only typed form; Lonely never had one and Taught has only a learned one: both stay.
  EXPECT_EQ(sql("SELECT id, ifnull(removed_at, '-') FROM word ORDER BY legacy_rank"),
            "w-a|-\nw-b|" + std::to_string(kNoon) + "\nw-lone|-\nw-learned|-\n" +
                sql("SELECT id FROM word WHERE text = 'Gamma'").substr(0, 36) + "|-\n");
}

TEST_F(LearnedTest, AnEqualListWritesNoRowAndMovesNoGeneration) {
  in_cycle([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
    // Returns before the snippets are written if the corrections failed, so that error is the one
    // reported.
    if (auto done = learned::apply_set_replacements(conn, {{"al fa", "Alpha"}}, now); !done) return done;
    return learned::apply_set_snippets(conn, {{"brb", "be right back", ""}}, now);
  });
  // Taken after the first cycle, so what is compared is the second, identical one: it must touch
  // no row, not even its updated_at.
  const std::string before = dump();
  const int64_t generation = dict->published_generation();
  in_cycle([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
    if (auto done = learned::apply_set_replacements(conn, {{"al fa", "Alpha"}}, now); !done) return done;
    return learned::apply_set_snippets(conn, {{"brb", "be right back", ""}}, now);
  });
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(dict->published_generation(), generation);
}

TEST_F(LearnedTest, APureSnippetReorderMovesTheGenerationAndRendersTheNewOrder) {
  const std::vector<UserSnippet> first = {{"one", "1", ""}, {"two", "2", "L"}};
  in_cycle([&](sqlite::Connection& conn, int64_t now) { return learned::apply_set_snippets(conn, first, now); });
  const int64_t generation = dict->published_generation();
  in_cycle([&](sqlite::Connection& conn, int64_t now) {
    return learned::apply_set_snippets(conn, {first[1], first[0]}, now);
  });
  // Just the ranks differ, yet the file lists snippets in that order, so the move must be
  // published or the file would keep the old order. One cycle moves the generation by one, however
  // many rows it changes.
  EXPECT_EQ(dict->published_generation(), generation + 1);
  const std::string file = brindor::testing::read_file(paths_.vocab_file);
  EXPECT_LT(file.find("\"two\""), file.find("\"one\""));
}

TEST_F(LearnedTest, SetSnippetsEditReviveAndRemove) {
  run_sql(*dict,
          "INSERT INTO snippet (id, trigger, trigger_key, expansion, label, created_at, legacy_rank, updated_at, "
          "removed_at) VALUES ('s-a', 'brb', 'brb', 'be right back', 'Away', 1, 0, 1, NULL), "
          "('s-b', 'omw', 'omw', 'on my way', NULL, 1, 1, 1, NULL), "
          "('s-gone', 'ty', 'ty', 'thanks', NULL, 1, 2, 1, 3)");
  in_cycle([&](sqlite::Connection& conn, int64_t now) {
    // Revives s-gone at rank 0, edits s-a at rank 1 through its key 'brb', inserts "new" at rank
    // 2, and removes s-b because the list lacks "omw".
    return learned::apply_set_snippets(conn, {{"ty", "thank you", ""}, {"BRB", "back soon", ""}, {"new", "x", ""}},
                                       now);
  });
  // An empty label is stored as NULL, so s-a loses 'Away'. The new row alone gets the origin
  // 'typed'; the revived and edited ones gain none. Live rows sort first, because the removed s-b
  // still holds rank 1, the same as BRB.
  EXPECT_EQ(sql("SELECT id = 's-a' OR id = 's-b' OR id = 's-gone', trigger, trigger_key, expansion, "
                "ifnull(label, '-'), legacy_rank, ifnull(removed_at, '-'), "
                "ifnull((SELECT group_concat(source) FROM origin o WHERE o.snippet_id = s.id), '-') "
                "FROM snippet s ORDER BY removed_at IS NOT NULL, legacy_rank"),
            "1|ty|ty|thank you|-|0|-|-\n1|BRB|brb|back soon|-|1|-|-\n0|new|new|x|-|2|-|typed\n1|omw|omw|on my "
            "way|-|1|" + std::to_string(kNoon) + "|-\n");
}

TEST_F(LearnedTest, EnsureTargetWordKeepsALiveWordRevivesARemovedOneOrInsertsATarget) {
  run_sql(*dict,
          "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at, removed_at, "
          "disabled_at) VALUES ('w-off', 'Off', 'off', NULL, 1, 0, 1, NULL, 2), "
          "('w-gone', 'Gone', 'gone', NULL, 1, 1, 1, 5, 4)");
  std::vector<std::string> ids;
  in_cycle([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
    // The three texts take one path each. "OFF" finds a live word and leaves it alone, "gone"
    // finds a removed one, and "Fresh" matches nothing.
    for (const char* text : {"OFF", "gone", "Fresh"}) {
      auto id = learned::ensure_target_word(conn, text, now);
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
    }
    return {};
  });
  // Stops the test before ids is indexed, since a failed cycle would leave it short.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "w-off");
  EXPECT_EQ(ids[1], "w-gone");
  // Off stays disabled and keeps its spelling, as being a target does not switch a word on. The
  // revived word takes the new spelling and weight 0 instead of its old NULL, so it returns as a
  // target and not as a bias word; its disabled_at is cleared and it goes to rank 2.
  EXPECT_EQ(sql("SELECT text, ifnull(bias_weight, 'null'), legacy_rank, ifnull(removed_at, '-'), "
                "ifnull(disabled_at, '-'), ifnull((SELECT group_concat(source) FROM origin o WHERE o.word_id = w.id), "
                "'-') FROM word w ORDER BY legacy_rank"),
            "Off|null|0|-|2|-\ngone|0.0|2|-|-|-\nFresh|0.0|3|-|-|typed\n");
}

}  // namespace
}  // namespace brindor::dictionary::testing
