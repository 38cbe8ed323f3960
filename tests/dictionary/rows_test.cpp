/*
 * Checks the row primitives that insert, remove, revive, rank and list words, heard forms and
 * snippets, along with the keys, ids and generation counter they rely on. The tests run a
 * primitive inside Dictionary::act, which hands the body a connection and the current time, and
 * then read the stored columns back with plain SQL through query. set_now moves the clock between
 * steps, so the time stamps show which step wrote a row. An error returned from an act body comes
 * back as the result of act, where must turns it into a test failure.
 */
#include <gtest/gtest.h>

#include <set>

#include "dict_fixture.h"
#include "dictionary/rows.h"

namespace brindor::dictionary {
namespace {

using rows::OriginSource;
using rows::Table;
using testing::DictTest;
using vocab_text::UserSnippet;

using Conn = sqlite::Connection;

// The first column of the first row, "<null>" for NULL, "<none>" without a row.
std::string query(Dictionary& dict, const std::string& sql) {
  // The lock is declared first and so released last: the statement is destroyed while the writer's
  // connection is still held.
  auto locked = dict.lock_writer();
  auto stmt = locked.conn().prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return "<error>";
  auto row = stmt->step();
  EXPECT_TRUE(row) << row.error().message;
  // Two levels: an error from step is reported above, while a good result holding false means
  // there is no row, which is a normal answer here.
  if (!row || !*row) return "<none>";
  return stmt->is_null(0) ? "<null>" : stmt->text(0);
}

int64_t generation(Dictionary& dict) { return std::stoll(query(dict, "SELECT value FROM meta WHERE key = 'engine_generation'")); }

// Unwraps a result or records a failure with its message. It does not stop the test: the caller
// goes on with a default-constructed T, so T needs a default constructor unless it is void.
template <class T>
T must(std::expected<T, Error> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().message);
  if constexpr (!std::is_void_v<T>) {
    if (!result) return T{};
    return std::move(*result);
  }
}

// Passing nullopt as the origin leaves the word without an origin row; leaving the argument out
// gives it a typed one.
std::string insert_word(Dictionary& dict, const std::string& text, int64_t rank,
                        std::optional<OriginSource> origin = OriginSource::Typed) {
  return must(dict.act([&](Conn& c, int64_t now) { return rows::insert_word(c, text, std::nullopt, rank, now, origin); }));
}

void remove(Dictionary& dict, Table table, const std::string& id) {
  must(dict.act([&](Conn& c, int64_t now) { return rows::remove_row(c, table, id, now); }));
}

// Blanks the text columns of removed rows in all three tables but leaves the rows in place, with
// their ids and ranks. Live rows are untouched, so a row must go through remove first to be
// purged.
void purge_all(Dictionary& dict) {
  must(dict.act([](Conn& c, int64_t) -> std::expected<void, Error> {
    for (const char* sql : {"UPDATE word SET text = NULL, text_key = NULL WHERE removed_at IS NOT NULL",
                            "UPDATE heard_as SET text = NULL, text_key = NULL, written = NULL WHERE removed_at IS NOT NULL",
                            "UPDATE snippet SET trigger = NULL, trigger_key = NULL, expansion = NULL, label = NULL "
                            "WHERE removed_at IS NOT NULL"}) {
      if (auto ran = c.execute(sql); !ran) return std::unexpected(db(ran.error()));
    }
    return {};
  }));
}

// One row of the table at the given rank, through the table's own insert primitive.
std::string insert_at(Dictionary& dict, Table table, int64_t rank, const std::string& text) {
  return must(dict.act([&](Conn& c, int64_t now) -> std::expected<std::string, Error> {
    switch (table) {
      case Table::Word: return rows::insert_word(c, text, std::nullopt, rank, now, std::nullopt);
      case Table::HeardAs: {
        // A form needs a word to point at. Each gets its own, such as "target alpha", so two forms
        // do not clash on the word's unique key, and the word's rank 0 lies in another table than
        // the one being measured.
        auto word = rows::insert_word(c, "target " + text, std::nullopt, 0, now, std::nullopt);
        if (!word) return word;
        return rows::insert_form(c, *word, text, "Target", rows::FormSource::Typed, rank, now);
      }
      case Table::Snippet: return rows::insert_snippet(c, UserSnippet{text, "expanded", ""}, std::nullopt, rank, now, std::nullopt);
    }
    return std::unexpected(Error{"unreachable"});
  }));
}

TEST_F(DictTest, RanksLookAtRowsThatStillHoldText) {
  for (Table table : {Table::Word, Table::HeardAs, Table::Snippet}) {
    SCOPED_TRACE(std::string(rows::table_name(table)));
    // Each table gets its own directory and database, so ranks start from no rows. paths_ has to
    // be repointed before open.
    brindor::testing::TempDir dir;
    paths_ = Paths::make(dir.path());
    auto dict = open();
    ASSERT_TRUE(dict);
    // Answers the rank before the first row and the rank after the last one. With rows at 3 and 7
    // that is 2 and 8; with no rows holding text both are 0.
    auto ranks = [&] {
      return must(dict->act([&](Conn& c, int64_t) -> std::expected<std::pair<int64_t, int64_t>, Error> {
        auto first = rows::first_rank(c, table);
        auto next = rows::next_rank(c, table);
        if (!first || !next) return std::unexpected(Error{"rank query failed"});
        return std::pair{*first, *next};
      }));
    };
    EXPECT_EQ(ranks(), (std::pair<int64_t, int64_t>{0, 0}));
    auto a = insert_at(*dict, table, 3, "alpha");
    auto b = insert_at(*dict, table, 7, "beta");
    EXPECT_EQ(ranks(), (std::pair<int64_t, int64_t>{2, 8}));
    remove(*dict, table, b);
    EXPECT_EQ(ranks(), (std::pair<int64_t, int64_t>{2, 8})) << "a removed row still holds its rank";
    remove(*dict, table, a);
    // Both rows are already removed, so the purge takes the text of every row in the measured
    // table, and the ranks fall back to the empty answer although the rows still exist.
    purge_all(*dict);
    EXPECT_EQ(ranks(), (std::pair<int64_t, int64_t>{0, 0})) << "purged rows hold no rank";
  }
}

TEST_F(DictTest, KeysTrimAndLowerWordsButCollapseTriggers) {
  auto dict = open();
  ASSERT_TRUE(dict);
  // The outer blanks include a no-break space and a tab, and two spaces stand between the words. A
  // word key loses only the outer blanks and keeps both inner spaces, a trigger key reduces them
  // to one, and the stored text keeps everything.
  const std::string text = " \u00A0Foo  Bar\t ";
  auto word = insert_word(*dict, text, 0);
  auto snippet = must(dict->act([&](Conn& c, int64_t now) {
    return rows::insert_snippet(c, UserSnippet{text, "x", ""}, std::nullopt, 0, now, std::nullopt);
  }));
  EXPECT_EQ(query(*dict, "SELECT text FROM word WHERE id = '" + word + "'"), text);
  EXPECT_EQ(query(*dict, "SELECT text_key FROM word WHERE id = '" + word + "'"), "foo  bar");
  EXPECT_EQ(query(*dict, "SELECT trigger_key FROM snippet WHERE id = '" + snippet + "'"), "foo bar");
  EXPECT_EQ(query(*dict, "SELECT label FROM snippet WHERE id = '" + snippet + "'"), "<null>") << "an empty label is NULL";
  // Lower-casing depends on position: a capital sigma at the end of a word becomes the final form,
  // not the ordinary small sigma.
  EXPECT_EQ(rows::text_key("ΟΔΟΣ"), "οδος");
  // One code point becomes two here, a plain i and a combining dot, so a key can be longer than
  // its text.
  EXPECT_EQ(rows::text_key("\u0130stanbul"), "i\u0307stanbul");
}

TEST_F(DictTest, SecondLiveRowWithOneKeyFailsAndRollsBackTheWholeBody) {
  auto dict = open();
  ASSERT_TRUE(dict);
  insert_word(*dict, "Ada", 0);
  const auto g = generation(*dict);
  auto second = dict->act([](Conn& c, int64_t now) -> std::expected<void, Error> {
    if (auto ok = rows::insert_word(c, "Grace", std::nullopt, 1, now, OriginSource::Typed); !ok) return std::unexpected(ok.error());
    // " ada " trims and lowers to the key "ada", which the live "Ada" already holds. By then
    // "Grace" has been inserted in the same body, so its absence afterwards shows that the whole
    // body was undone.
    if (auto dup = rows::insert_word(c, " ada ", std::nullopt, 2, now, OriginSource::Typed); !dup) return std::unexpected(dup.error());
    return {};
  });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "dictionary: UNIQUE constraint failed: word.text_key");
  EXPECT_EQ(query(*dict, "SELECT count(*) FROM word"), "1") << "Grace went with the rollback";
  // The stored counter is back at its old value, and the published one must agree with it: a
  // failed body announces no change.
  EXPECT_EQ(generation(*dict), g);
  EXPECT_EQ(dict->published_generation(), g);
}

TEST_F(DictTest, TombstoneIsTheLastRemovedThenTheSmallerId) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto first = insert_word(*dict, "Ada", 0);
  set_now(testing::kNoon + 10);
  remove(*dict, Table::Word, first);
  // The same key "ada" can be inserted again because the first row is removed; the unique rule
  // binds live rows only.
  auto second = insert_word(*dict, "ADA", 1);
  set_now(testing::kNoon + 20);
  remove(*dict, Table::Word, second);
  auto tomb = [&] { return must(dict->act([](Conn& c, int64_t) { return rows::word_tombstone(c, "ada"); })); };
  // Removed at noon + 20 against noon + 10 for the first, so the later removal wins.
  EXPECT_EQ(tomb(), second);

  auto third = insert_word(*dict, "ada", 2);
  remove(*dict, Table::Word, third);  // removed at the same time as the second
  // New ids are random, so which of the two is smaller differs from run to run and the expected
  // one has to be worked out here.
  EXPECT_EQ(tomb(), std::min(second, third));
  EXPECT_EQ(must(dict->act([](Conn& c, int64_t) { return rows::live_word_id(c, "ada"); })), std::nullopt);
}

TEST_F(DictTest, RevivedWordKeepsItsIdAndComesBackOn) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto id = insert_word(*dict, "Ada", 0);
  must(dict->act([&](Conn& c, int64_t now) -> std::expected<void, Error> {
    // The word is switched off and then removed in one body, so the revival has both marks to
    // clear. No WHERE is needed with a single row.
    if (auto r = c.execute("UPDATE word SET disabled_at = 5"); !r) return std::unexpected(db(r.error()));
    return rows::remove_row(c, Table::Word, id, now);
  }));
  set_now(testing::kNoon + 99);
  must(dict->act([&](Conn& c, int64_t now) { return rows::revive_word(c, id, "ADA Lovelace", 0.5, 4, now); }));
  // In SQL, joining NULL with || makes the whole string NULL, so the two columns expected to be
  // NULL after the revival go through ifnull and show as "on" and "live".
  EXPECT_EQ(query(*dict, "SELECT id || '|' || text || '|' || text_key || '|' || bias_weight || '|' || legacy_rank || "
                         "'|' || updated_at || '|' || ifnull(disabled_at, 'on') || '|' || ifnull(removed_at, 'live') "
                         "FROM word"),
            id + "|ADA Lovelace|ada lovelace|0.5|4|" + std::to_string(testing::kNoon + 99) + "|on|live");
  EXPECT_EQ(must(dict->act([](Conn& c, int64_t) { return rows::live_word_id(c, "ada lovelace"); })), id);
}

TEST_F(DictTest, SetRankChangesOnlyTheRank) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto id = insert_word(*dict, "Ada", 3);
  const auto g = generation(*dict);
  // The clock moves on so that a rank change which also stamped updated_at would show; the row
  // must still carry noon.
  set_now(testing::kNoon + 1000);
  // set_rank answers whether it changed anything: 3 over 3 is false, 9 over 3 is true, and 9 again
  // is false.
  auto set = [&](int64_t rank) { return must(dict->act([&](Conn& c, int64_t) { return rows::set_rank(c, Table::Word, id, rank); })); };
  EXPECT_FALSE(set(3));
  EXPECT_TRUE(set(9));
  EXPECT_FALSE(set(9));
  EXPECT_EQ(query(*dict, "SELECT legacy_rank || '|' || updated_at FROM word"), "9|" + std::to_string(testing::kNoon));
  EXPECT_EQ(generation(*dict), g);
}

TEST_F(DictTest, OriginsAreWrittenOnceAndNotForNone) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto none = insert_word(*dict, "Ada", 0, std::nullopt);
  auto typed = insert_word(*dict, "Grace", 1, OriginSource::Typed);
  must(dict->act([&](Conn& c, int64_t) -> std::expected<void, Error> {
    // The insert already stored the typed origin, so this repeat must succeed without adding a
    // second row. The nullopt call below must succeed too, and write nothing.
    if (auto r = rows::add_word_origin(c, typed, OriginSource::Typed); !r) return r;
    if (auto r = rows::add_word_origin(c, typed, OriginSource::Rivozuv); !r) return r;
    return rows::add_word_origin(c, none, std::nullopt);
  }));
  EXPECT_EQ(query(*dict, "SELECT group_concat(source, ',') FROM (SELECT source FROM origin WHERE word_id = '" + typed +
                             "' ORDER BY source)"),
            "rivozuv,typed");
  EXPECT_EQ(query(*dict, "SELECT count(*) FROM origin WHERE word_id = '" + none + "'"), "0");
}

TEST_F(DictTest, RemoveStampsBothTimesAndIgnoresUnknownIds) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto id = insert_word(*dict, "Ada", 0);
  set_now(testing::kNoon + 7);
  remove(*dict, Table::Word, id);
  // must fails the test on an error, so removing an id that no row has is required to succeed and
  // leave the one word as it was.
  remove(*dict, Table::Word, rows::new_uuid());
  EXPECT_EQ(query(*dict, "SELECT removed_at || '|' || updated_at FROM word"),
            std::to_string(testing::kNoon + 7) + "|" + std::to_string(testing::kNoon + 7));
}

TEST_F(DictTest, LiveListsFollowDisplayOrderAndLeaveOutTakesForms) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto ids = must(dict->act([](Conn& c, int64_t now) -> std::expected<std::vector<std::string>, Error> {
    // Inserted first but at rank 5, so it must list after "Early" at -2. Its weight of 0.0 must
    // come back as a number, distinct from the missing weight of "Early".
    auto late = rows::insert_word(c, "Late", 0.0, 5, now, std::nullopt);
    auto early = rows::insert_word(c, "Early", std::nullopt, -2, now, std::nullopt);
    if (!late || !early) return std::unexpected(Error{"insert failed"});
    auto typed = rows::insert_form(c, *late, "layt", "Late", rows::FormSource::Edit, 1, now);
    if (!typed) return std::unexpected(typed.error());
    // Written as raw SQL to get a live form with source 'takes', an engine and no written text.
    // Its rank 0 is below the other form's 1, so it would come first if live_forms let it through.
    auto takes = c.execute("INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, "
                           "legacy_rank, updated_at) VALUES ('f1', '" + *late + "', 'lait', 'lait', NULL, 'takes', "
                           "'engine-a', 1, 0, 1)");
    if (!takes) return std::unexpected(db(takes.error()));
    return std::vector<std::string>{*late, *early, *typed};
  }));
  auto words = must(dict->act([](Conn& c, int64_t) { return rows::live_words(c); }));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (rows::LiveWord{ids[1], "Early", "early", std::nullopt, -2}));
  EXPECT_EQ(words[1], (rows::LiveWord{ids[0], "Late", "late", 0.0, 5}));
  auto forms = must(dict->act([](Conn& c, int64_t) { return rows::live_forms(c); }));
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0], (rows::LiveForm{ids[2], "layt", "layt", "Late", ids[0], 1}));
  EXPECT_EQ(query(*dict, "SELECT source FROM heard_as WHERE id = '" + ids[2] + "'"), "edit");
}

TEST_F(DictTest, OnlyDictionaryColumnsMoveTheEngineGeneration) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto word = insert_word(*dict, "Ada", 0);
  auto form = must(dict->act([&](Conn& c, int64_t now) { return rows::insert_form(c, word, "aida", "Ada", rows::FormSource::Typed, 0, now); }));
  auto snippet = must(dict->act([](Conn& c, int64_t now) {
    return rows::insert_snippet(c, UserSnippet{"sign off", "Best", ""}, std::nullopt, 0, now, std::nullopt);
  }));
  // moves is how far the engine generation must advance when the statement runs: 1 for a change to
  // the dictionary's content, 0 for keys, ranks, times, origins and other meta values.
  struct Case {
    std::string sql;
    int64_t moves;
  };
  const std::vector<Case> cases = {
      {"UPDATE word SET text = 'Ada L' WHERE id = '" + word + "'", 1},
      {"UPDATE word SET bias_weight = 2 WHERE id = '" + word + "'", 1},
      {"UPDATE word SET disabled_at = 1 WHERE id = '" + word + "'", 1},
      {"UPDATE word SET text_key = 'ada l', created_at = 2, legacy_rank = 3, updated_at = 4 WHERE id = '" + word + "'", 0},
      {"UPDATE heard_as SET written = 'Ada L' WHERE id = '" + form + "'", 1},
      {"UPDATE heard_as SET source = 'edit', text_key = 'x', updated_at = 9 WHERE id = '" + form + "'", 0},
      {"UPDATE snippet SET label = 'L' WHERE id = '" + snippet + "'", 1},
      {"UPDATE snippet SET seed_key = 's', trigger_key = 'k', legacy_rank = 4 WHERE id = '" + snippet + "'", 0},
      {"INSERT INTO origin (word_id, source) VALUES ('" + word + "', 'edit')", 0},
      {"UPDATE meta SET value = 'x' WHERE key = 'snapshot_sha256'", 0},
      {"DELETE FROM heard_as WHERE id = '" + form + "'", 1},
      {"DELETE FROM word WHERE id = '" + word + "'", 1},
  };
  // The cases run in order on the same three rows, so the deletes stand last, and the form goes
  // before its word so that deleting the word has no form left to touch.
  for (const auto& c : cases) {
    // Read anew for each case, since the inserts above and the earlier cases have already moved
    // the counter.
    const auto before = generation(*dict);
    must(dict->act([&](Conn& conn, int64_t) -> std::expected<void, Error> {
      if (auto r = conn.execute(c.sql); !r) return std::unexpected(db(r.error()));
      return {};
    }));
    EXPECT_EQ(generation(*dict) - before, c.moves) << c.sql;
  }
}

TEST(Uuid, NewIdsAreLowerCaseVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = rows::new_uuid();
    ASSERT_TRUE(rows::is_uuid(id)) << id;
    // With groups of 8, 4, 4, 4 and 12 digits and a hyphen between them, index 14 (8 + 1 + 4 + 1)
    // is the version digit and index 19 opens the fourth group, whose first digit holds the
    // variant: 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, OnlyTheHyphenatedLowerCaseFormCounts) {
  // The path-like string is 36 characters long, just like a real id, so a check of length alone
  // would let it through. The one after it differs from a valid id only by a slash where the last
  // hyphen belongs.
  const std::pair<const char*, bool> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"../../../../../../etc/passwd-aaaaaaa", false},
      {"0f8fad5b-d9cb-469f-a165/70867728950e", false},
      {"", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(rows::is_uuid(text), ok) << text;
}

}  // namespace
}  // namespace brindor::dictionary
