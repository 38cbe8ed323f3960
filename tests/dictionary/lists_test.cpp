#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dict_fixture.h"
#include "dictionary/command_bodies.h"
#include "dictionary/lists.h"
#include "dictionary/route.h"
#include "dictionary/snapshot.h"
#include "util/atomic_write.h"

namespace brindor::dictionary {
namespace {

using testing::DictTest;

class ListsTest : public DictTest {};

// The statements the list runs on the reader connection.
std::vector<std::string> traced_list(Dictionary& dict) {
  std::vector<std::string> seen;
  dict.lock_reader().conn().set_statement_trace([&](std::string_view sql) { seen.emplace_back(sql); });
  auto listed = dict.dict_list();
  EXPECT_TRUE(listed);
  dict.lock_reader().conn().set_statement_trace({});
  return seen;
}

TEST_F(ListsTest, TheListRunsFourStatementsWhateverItsSize) {
  auto dict = open();
  ASSERT_TRUE(dict);
  const auto empty = traced_list(*dict);
  EXPECT_EQ(empty.size(), 4u) << fmt::format("{}", fmt::join(empty, "\n"));

  run_sql(*dict,
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
       "INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) "
       "SELECT 'w' || i, 'word' || i, 'word' || i, 1, i, 1 FROM n;"
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
       "INSERT INTO heard_as (id, word_id, text, text_key, written, source, created_at, legacy_rank, updated_at) "
       "SELECT 'h' || i, 'w' || i, 'heard' || i, 'heard' || i, 'word' || i, 'typed', 1, i, 1 FROM n;");
  const auto full = traced_list(*dict);
  EXPECT_EQ(full, empty);
  auto listed = dict->dict_list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->words.size(), 10000u);
  EXPECT_EQ(listed->words[4999].forms.size(), 1u);
  EXPECT_EQ(listed->words[5000].forms.size(), 0u);
}

TEST_F(ListsTest, AnEmptyDatabaseListsNothingAndMovedAtZero) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto listed = dict->dict_list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(lists::to_json(*listed).dump(), R"({"readOnly":false,"words":[],"movedAt":0})");
}

TEST_F(ListsTest, WordRowsJoinTheirFormsAndTakes) {
  auto dict = open();
  ASSERT_TRUE(dict);
  run_sql(*dict,
       "INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at, disabled_at) VALUES "
       "('a', 'Ada', 'ada', 100, 1, 100, NULL), ('b', 'Bob', 'bob', NULL, 0, 100, 50), "
       "('gone', 'Gone', 'gone', 100, 2, 100, NULL);"
       "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, "
       "updated_at) VALUES ('h1', 'a', 'ay da', 'ay da', 'ADA', 'typed', NULL, 300, 0, 300), "
       "('h2', 'a', 'aida', 'aida', NULL, 'takes', 'e', 200, 1, 200), "
       "('h3', 'gone', 'gon', 'gon', 'Gone', 'typed', NULL, 100, 2, 100), "
       "('h4', 'b', 'bop', 'bop', 'Bob', 'typed', NULL, NULL, 3, 100);"
       "UPDATE word SET removed_at = 500 WHERE id = 'gone';"
       "INSERT INTO take (id, kind, line_text, recorded_at, app_version) VALUES ('t', 'k', 'l', 1, 'v');"
       "INSERT INTO take_word (take_id, word_id) VALUES ('t', 'b');");
  auto listed = dict->dict_list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(lists::to_json(*listed).dump(),
            R"({"readOnly":false,"words":[{"id":"b","text":"Bob","forms":[{"id":"h4","text":"bop","written":"Bob",)"
            R"("source":"typed"}],"off":true,"addedAt":null,"latestAdd":null,"rank":0,"hasTakes":true},)"
            R"({"id":"a","text":"Ada","forms":[{"id":"h1","text":"ay da","written":"ADA","source":"typed"},)"
            R"({"id":"h2","text":"aida","written":"Ada","source":"takes"}],"off":false,"addedAt":100,)"
            R"("latestAdd":300,"rank":1,"hasTakes":false}],"movedAt":100})");
}

TEST_F(ListsTest, MovedAtIsTheEarliestWriteOfAnOldOrEditedRow) {
  struct Case {
    std::string rows;
    int64_t moved;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) VALUES ('a', 'A', 'a', 10, 0, 10)", 0},
      {"INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) VALUES "
       "('a', 'A', 'a', NULL, 0, 70), ('b', 'B', 'b', NULL, 1, 50)",
       50},
      {"INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) VALUES "
       "('a', 'A', 'a', NULL, 0, 70), ('b', 'B', 'b', 10, 1, 40);"
       "INSERT INTO heard_as (id, word_id, text, text_key, written, source, created_at, legacy_rank, updated_at) "
       "VALUES ('h', 'b', 'x', 'x', 'B', 'typed', 5, 0, 30)",
       30},
      {"INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at, removed_at) VALUES "
       "('a', 'A', 'a', 10, 0, 20, 20)",
       20},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(paths_.dict_dir);
    auto dict = open();
    ASSERT_TRUE(dict);
    run_sql(*dict, c.rows);
    auto locked = dict->lock_reader();
    auto moved = lists::moved_at(locked.conn());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, c.moved) << c.rows;
  }
}

TEST(ListFromBody, BuildsReadOnlyRowsWithMadeUpIds) {
  const auto body = util::Json::parse(R"({
    "global_terms": ["Ada", " ada ", "", "Bob", 7],
    "replacements": {"lie nus": "Linus", "ay da": "ADA", "  ": "Bob", "x": "", "bop": "Bob", "n": 1}
  })");
  // "global_terms" holds a number, so it reads as no terms at all.
  EXPECT_EQ(lists::to_json(lists::list_from_body(body)).dump(),
            R"({"readOnly":true,"words":[{"id":"snapshot:w:ada","text":"ADA","forms":[{"id":"snapshot:h:ay da",)"
            R"("text":"ay da","written":"ADA","source":"typed"}],"off":false,"addedAt":null,"latestAdd":null,)"
            R"("rank":0,"hasTakes":false},{"id":"snapshot:w:bob","text":"Bob","forms":[{"id":"snapshot:h:bop",)"
            R"("text":"bop","written":"Bob","source":"typed"}],"off":false,"addedAt":null,"latestAdd":null,)"
            R"("rank":1,"hasTakes":false},{"id":"snapshot:w:linus","text":"Linus","forms":[{"id":)"
            R"("snapshot:h:lie nus","text":"lie nus","written":"Linus","source":"typed"}],"off":false,)"
            R"("addedAt":null,"latestAdd":null,"rank":2,"hasTakes":false}],"movedAt":null})");
  const auto terms = util::Json::parse(R"({"global_terms": ["Ada", " ada ", "", "Bob"]})");
  const auto listed = lists::list_from_body(terms);
  ASSERT_EQ(listed.words.size(), 2u);
  EXPECT_EQ(listed.words[0].text, "Ada");
  EXPECT_EQ(listed.words[1].id, "snapshot:w:bob");
  EXPECT_EQ(listed.words[1].rank, 1);
}

TEST_F(ListsTest, OffAndCorrectionOnlyWords) {
  auto dict = open();
  ASSERT_TRUE(dict);
  run_sql(*dict,
       "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at, disabled_at) VALUES "
       "('a', 'Ada', 'ada', NULL, 1, 1, 1, 5), ('b', 'Bob', 'bob', 0, 1, 0, 1, NULL), "
       "('c', 'Cy', 'cy', 0, 1, 2, 1, 7)");
  EXPECT_EQ(dict->off_words(), (std::vector<std::string>{"Ada", "Cy"}));
  EXPECT_EQ(dict->correction_only_words(), (std::vector<std::string>{"Bob", "Cy"}));
  route::Route route;
  EXPECT_TRUE(lists::off_word_keys(route).empty());
  ASSERT_TRUE(route.set_database(std::move(dict)));
  EXPECT_EQ(lists::off_word_keys(route), (std::set<std::string>{"ada", "cy"}));
}

// The read-only route: a database file that does not open.
class ReadOnlyRouteTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    std::filesystem::create_directories(paths_.dict_dir);
    auto made = testing::sqlite3_cli(paths_.db_file, "PRAGMA application_id = 42; CREATE TABLE other (x);");
    ASSERT_EQ(made.status, 0);
    ASSERT_TRUE(util::atomic_write(paths_.vocab_file,
                                   R"({"global_terms":["Ada","Bob"],"replacements":{"lie nus":"Linus"}})"));
    before = dump();
    route::open_at_launch(route, paths_.data_dir, clock());
  }
  route::Route route;
  std::string before;
};

TEST_F(ReadOnlyRouteTest, TheListAnswersTheSnapshotAndEveryWriteTheReadOnlyText) {
  ASSERT_TRUE(route.is_set());
  EXPECT_EQ(route.database(), nullptr);
  const auto listed = bodies::dict_list(route);
  EXPECT_EQ(listed["readOnly"], true);
  ASSERT_EQ(listed["words"].size(), 3u);
  EXPECT_EQ(listed["words"][2]["id"], "snapshot:w:linus");
  EXPECT_EQ(listed["words"][2]["rank"], 2);
  EXPECT_EQ(listed["words"][2]["forms"][0]["id"], "snapshot:h:lie nus");
  EXPECT_EQ(listed["movedAt"], nullptr);

  const std::string read_only(route::kReadOnly);
  EXPECT_EQ(bodies::dict_add_word(route, "Cy").error(), read_only);
  EXPECT_EQ(bodies::dict_add_correction(route, "see", "Cy").error(), read_only);
  EXPECT_EQ(bodies::dict_save_word(route, "x", "Cy", {}).error(), read_only);
  EXPECT_EQ(bodies::dict_set_off(route, "x", true).error(), read_only);
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(lists::off_word_keys(route).empty());
}

TEST_F(ReadOnlyRouteTest, TheLaunchLogsTheFailedOpenAndASecondOpenKeepsTheFirstRoute) {
  testing::LogCapture log;
  route::open_at_launch(route, paths_.data_dir, clock());
  EXPECT_TRUE(log.contains("dictionary: open_at_launch ran twice; the first route stays"));
  EXPECT_EQ(route.database(), nullptr);
  route::Route fresh;
  route::open_at_launch(fresh, paths_.data_dir, clock());
  EXPECT_TRUE(log.contains("dictionary: open failed, read-only route: not a Brindor Dictionary (application_id 42)"));
}

TEST_F(ListsTest, AFailedDatabaseReadAnswersTheDictionarysOwnSnapshot) {
  auto dict = open();
  ASSERT_TRUE(dict);
  ASSERT_TRUE(dict->add_correction("lie nus", "Linus"));
  run_sql(*dict, "DROP TABLE take_result; DROP TABLE take_word;");
  route::Route route;
  ASSERT_TRUE(route.set_database(std::move(dict)));
  testing::LogCapture log;
  const auto listed = bodies::dict_list(route);
  EXPECT_EQ(listed["readOnly"], true);
  ASSERT_EQ(listed["words"].size(), 1u);
  EXPECT_EQ(listed["words"][0]["id"], "snapshot:w:linus");
  EXPECT_TRUE(log.contains("dictionary: list read failed, answering the snapshot read-only: dictionary: no such table"));
}

}  // namespace
}  // namespace brindor::dictionary
