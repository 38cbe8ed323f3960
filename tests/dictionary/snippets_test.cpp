/*
 * Tests adding, saving and listing snippets on a real database, seeded with two rows. Refused
 * input comes back as an error text, while duplicate and unchanged are successful outcomes in the
 * JSON reply; for all of these the tables of cases also compare a dump of the database before and
 * after, as nothing may be written. The remaining tests follow accepted writes down to the stored
 * columns. The last one lists the same kind of rows from a live database and from a snapshot file
 * in read-only mode.
 */
#include <gtest/gtest.h>

#include "dict_fixture.h"
#include "dictionary/command_bodies.h"
#include "dictionary/snippets.h"
#include "util/atomic_write.h"

namespace brindor::dictionary {
namespace {

using snippets::AddSnippet;
using snippets::SaveSnippet;
using snippets::SnippetInput;
using testing::DictTest;

// Every test starts with two snippets: "on my way" (rank 0) and "brb" (rank 1, labelled).
class SnippetsTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dict = open();
    ASSERT_TRUE(dict);
    // Plain SQL gives the rows fixed ids and times that the tests can name, and leaves them
    // without an origin row. The trigger_key column holds the folded trigger, by which duplicates
    // are found.
    run_sql(*dict,
            "INSERT INTO snippet (id, trigger, trigger_key, expansion, label, created_at, legacy_rank, updated_at) "
            "VALUES ('s-omw', 'On my way', 'on my way', 'I am on my way!', NULL, 100, 0, 100), "
            "('s-brb', 'brb', 'brb', 'be right back', 'Away', 100, 1, 100)");
  }
  // The list test moves this into a route, after which it is null for the rest of that test.
  std::unique_ptr<Dictionary> dict;
};

// Builds n distinct words: words(3) is "w0 w1 w2" and words(0) is empty. words(13) is 41
// characters long, well under the limit of 80, so only the word limit can refuse it.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

TEST_F(SnippetsTest, AddOutcomes) {
  struct Case {
    SnippetInput input;
    std::string reply;  // exact for answers that write nothing
  };
  // Triggers are compared after folding case and spaces: "on MY  way" meets "on my way". The
  // lengths 81, 13 and 1,000,001 are each one over their limit. Texts with a NUL inside are built
  // with an explicit length, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {{"on MY  way", "x", ""}, R"({"outcome":"duplicate","id":"s-omw"})"},
      {{"  BRB ", "x", ""}, R"({"outcome":"duplicate","id":"s-brb"})"},
      {{"", "x", ""}, "snippet phrase is empty"},
      {{std::string(81, 'a'), "x", ""}, "snippet phrase is longer than 80 characters"},
      {{words(13), "x", ""}, "snippet phrase is longer than 12 words"},
      {{"...", "x", ""}, "snippet phrase has no words"},
      {{"hello", "   ", ""}, "snippet text is empty"},
      {{"hello", std::string(1'000'001, 'x'), ""}, "snippet text is longer than 1000000 characters"},
      // SQLite's length() stops at a NUL: such a text reads as empty to the
      // table's rules, and no paste carries one.
      {{"hello", std::string(3, '\0'), ""}, "snippet phrase, text and label cannot hold a NUL character"},
      {{"hello", std::string("a\0b", 3), ""}, "snippet phrase, text and label cannot hold a NUL character"},
      {{std::string("he\0llo", 6), "x", ""}, "snippet phrase, text and label cannot hold a NUL character"},
      {{"hello", "x", std::string(1, '\0')}, "snippet phrase, text and label cannot hold a NUL character"},
  };
  for (const auto& c : cases) {
    const std::string before = dump();
    auto added = dict->add_snippet(c.input);
    EXPECT_EQ(added ? snippets::to_json(*added).dump() : added.error().message, c.reply) << c.input.trigger.size();
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(SnippetsTest, AddedSnippetsGoFirstAndKeepTheirTexts) {
  set_now(5000);
  // Exactly at the limit: 2 + 999,996 + 2 spaces and letters make 1,000,000 characters. The outer
  // spaces must survive, unlike those around the label.
  const std::string expansion = "  " + std::string(999'996, 'x') + "  ";
  auto added = dict->add_snippet({std::string(80, 'a'), expansion, "  Label "});
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_EQ(added->outcome, AddSnippet::Outcome::Added);
  EXPECT_EQ(added->snippet->expansion, expansion);
  EXPECT_EQ(added->snippet->label, "Label");
  // One below the lowest rank in use, which is 0. The next snippet gets -2, so the newest leads
  // the list without other rows being renumbered.
  EXPECT_EQ(added->snippet->rank, -1);
  EXPECT_EQ(added->snippet->added_at, 5000);
  auto twelve = dict->add_snippet({words(12), "x", ""});
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->snippet->rank, -2);
  auto listed = dict->snippet_rows();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->snippets.front().id, twelve->snippet->id);
  // Adding records where a snippet came from; saving an existing one, tested further down, adds no
  // such row.
  EXPECT_EQ(first_value(*dict, "SELECT source FROM origin WHERE snippet_id = '" + twelve->snippet->id + "'"), "typed");
}

TEST_F(SnippetsTest, AKeyHeldOnlyByARemovedSnippetIsFree) {
  run_sql(*dict, "UPDATE snippet SET removed_at = 200 WHERE id = 's-brb'");
  auto added = dict->add_snippet({"BRB", "back soon", ""});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->outcome, AddSnippet::Outcome::Added);
  // The removed row keeps its time of removal, so the new snippet is a row of its own and not the
  // old one revived.
  EXPECT_EQ(first_value(*dict, "SELECT removed_at FROM snippet WHERE id = 's-brb'"), "200");
}

TEST_F(SnippetsTest, SaveOutcomes) {
  // A stored trigger that the word limit would refuse today.
  run_sql(*dict, "INSERT INTO snippet (id, trigger, trigger_key, expansion, created_at, legacy_rank, updated_at) "
                 "VALUES ('s-long', '" + words(13) + "', '" + words(13) + "', 'long', 100, 2, 100)");
  struct Case {
    std::string id;
    SnippetInput input;
    std::string reply;
  };
  // An unchanged save is accepted before the word limit can refuse it, so s-long can be opened and
  // saved as it is. Outer spaces in trigger and label do not count as a change.
  const std::vector<Case> cases = {
      {"s-long", {words(13), "long", ""}, R"({"outcome":"unchanged"})"},
      {"s-brb", {"  brb ", "be right back", " Away  "}, R"({"outcome":"unchanged"})"},
      {"s-brb", {"on my  WAY", "x", ""}, R"({"outcome":"duplicate","id":"s-omw"})"},
      {"s-brb", {"brb", "  ", ""}, "snippet text is empty"},
      {"s-gone", {"brb", "x", ""}, "dictionary: no live snippet s-gone"},
  };
  for (const auto& c : cases) {
    const std::string before = dump();
    auto saved = dict->save_snippet(c.id, c.input);
    EXPECT_EQ(saved ? snippets::to_json(*saved).dump() : saved.error().message, c.reply) << c.id;
    EXPECT_EQ(dump(), before) << c.id;
  }
}

TEST_F(SnippetsTest, SavingANewCasingOfItsOwnTriggerAndAnEmptyLabel) {
  set_now(8000);
  // "BRB" folds to the key this row already holds. The row does not count as its own duplicate,
  // but the new casing is still a change to save.
  auto saved = dict->save_snippet("s-brb", {"BRB", "be right back", ""});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(snippets::to_json(*saved).dump(),
            R"({"outcome":"saved","snippet":{"id":"s-brb","trigger":"BRB","expansion":"be right back","label":"",)"
            R"("addedAt":100,"rank":1}})");
  // An empty label is stored as NULL, though the reply above gives it as an empty string. The
  // ifnull is needed because joining NULL with || yields NULL. Only updated_at takes the new time;
  // addedAt stays 100.
  EXPECT_EQ(first_value(*dict, "SELECT ifnull(label, 'null') || '/' || updated_at FROM snippet WHERE id = 's-brb'"),
            "null/8000");
  EXPECT_EQ(first_value(*dict, "SELECT count(*) FROM origin WHERE snippet_id = 's-brb'"), "0");
}

TEST_F(SnippetsTest, TheListFromTheDatabaseAndReadOnlyFromTheSnapshot) {
  route::Route live;
  ASSERT_TRUE(live.set_database(std::move(dict)));
  EXPECT_EQ(bodies::dict_snippet_list(live).dump(),
            R"({"readOnly":false,"snippets":[{"id":"s-omw","trigger":"On my way","expansion":"I am on my way!",)"
            R"("label":"","addedAt":100,"rank":0},{"id":"s-brb","trigger":"brb","expansion":"be right back",)"
            R"("label":"Away","addedAt":100,"rank":1}]})");

  route::Route read_only;
  ASSERT_TRUE(read_only.set_read_only(paths_));
  // The second entry has no expansion and is left out without using up a rank, so brb gets rank 1
  // although it stands third. Ids are made from the folded trigger, and addedAt is null because
  // these entries carry no time.
  ASSERT_TRUE(util::atomic_write(paths_.vocab_file,
                                 R"({"snippets":[{"trigger":"On  My way","expansion":"omw"},{"trigger":"x"},)"
                                 R"({"trigger":"brb","expansion":"back","label":"L"}]})"));
  EXPECT_EQ(bodies::dict_snippet_list(read_only).dump(),
            R"({"readOnly":true,"snippets":[{"id":"snapshot:s:on my way","trigger":"On  My way","expansion":"omw",)"
            R"("label":"","addedAt":null,"rank":0},{"id":"snapshot:s:brb","trigger":"brb","expansion":"back",)"
            R"("label":"L","addedAt":null,"rank":1}]})");
  // In read-only mode both writes are refused with the same error, even though this input would
  // pass the checks on a live route.
  EXPECT_EQ(bodies::dict_add_snippet(read_only, {"a", "b", ""}).error(), route::kReadOnly);
  EXPECT_EQ(bodies::dict_save_snippet(read_only, "s-brb", {"a", "b", ""}).error(), route::kReadOnly);
}

}  // namespace
}  // namespace brindor::dictionary
