// The launch check of vocab.json: a current file is left alone, a missing or
// stale one rendered, a hand-edited one merged into the database (adds and
// edits only) and rewritten; and the launch's own writes never restart the
// recogniser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "dict_fixture.h"
#include "dictionary/launch_snapshot.h"
#include "dictionary/route.h"
#include "dictionary/words.h"
#include "support/eventually.h"
#include "util/json.h"

namespace brindor::dictionary::testing {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::write_file;
using brindor::testing::eventually;

// Seeds a small database and plays out the states vocab.json can be in at launch: as rendered,
// deleted, behind, put back from an earlier render, hand-edited, damaged and unreadable. SetUp
// opens the dictionary and inserts this seed; a test then changes the file or the rows, runs
// launch_snapshot(), mostly through check(), and compares the summary, the tables and the file.
// Ada and Linus have a NULL weight and count as global terms, while Lovelace and Taught have
// weight 0 and serve as targets of a correction. The last two tests also go through
// route::open_at_launch, closing the fixture's own handle first.
constexpr std::string_view kSeed =
    "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at) VALUES "
    "('w-ada', 'Ada', 'ada', NULL, 1, 0, 1), ('w-linus', 'Linus', 'linus', NULL, 1, 1, 1), "
    "('w-target', 'Lovelace', 'lovelace', 0, 1, 2, 1), ('w-taught', 'Taught', 'taught', 0, 1, 3, 1);"
    "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, updated_at) "
    "VALUES ('f-love', 'w-target', 'love lace', 'love lace', 'Lovelace', 'typed', NULL, 1, 0, 1), "
    "('f-tot', 'w-taught', 'tot', 'tot', 'Taught', 'takes', 'e1', 1, 1, 1);"
    "INSERT INTO snippet (id, trigger, trigger_key, expansion, label, created_at, legacy_rank, updated_at) VALUES "
    "('s-brb', 'brb', 'brb', 'be right back', NULL, 1, 0, 1)";

class LaunchSnapshotTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dict = open();
    ASSERT_TRUE(dict);
    // Tests read vocab.json straight after SetUp, so run_sql has to leave the file rendered from
    // the seeded rows; the first test confirms this by getting "current" without touching
    // anything.
    run_sql(*dict, std::string(kSeed));
  }
  // Reads the database file through the sqlite3 command line, apart from the dict handle, so it
  // sees what was committed. Columns come back joined by '|' and rows end in a newline; a NULL
  // would print as nothing, hence the ifnull() in many queries.
  std::string sql(const std::string& statement) const { return sqlite3_cli(paths_.db_file, statement).out; }
  // The rendered file, edited as a person would: parsed, changed, written back indented.
  template <class F>
  void hand_edit(F change) {
    util::Json body = util::Json::parse(read_file(paths_.vocab_file));
    change(body);
    write_file(paths_.vocab_file, body.dump(4));
  }
  // The EXPECT does not stop the test, so on failure the error text is returned and also shows up
  // in the caller's comparison. A test that expects a failure must call launch_snapshot() itself.
  std::string check() {
    auto checked = dict->launch_snapshot();
    EXPECT_TRUE(checked) << checked.error().message;
    return checked ? checked->summary() : checked.error().message;
  }

  std::unique_ptr<Dictionary> dict;
};

TEST_F(LaunchSnapshotTest, ARenderedFileIsCurrentAndADeletedOneIsRenderedAgain) {
  const std::string rendered = read_file(paths_.vocab_file);
  EXPECT_EQ(check(), "current");
  EXPECT_EQ(read_file(paths_.vocab_file), rendered);
  fs::remove(paths_.vocab_file);
  EXPECT_EQ(check(), "missing, rendered");
  EXPECT_EQ(read_file(paths_.vocab_file), rendered);
  // A second check has to settle on "current": rendering again must also bring the recorded state
  // up to date, or each launch would write the file anew.
  EXPECT_EQ(check(), "current");
}

TEST_F(LaunchSnapshotTest, AFileBehindTheDatabasesGenerationIsRenderedAgainWithoutAMerge) {
  const std::string rendered = read_file(paths_.vocab_file);
  dict.reset();
  // The generation is moved from outside while the dictionary is closed, so no render follows it.
  // The file is still exactly what was last rendered, merely behind, which is why the check must
  // not treat it as an edit.
  ASSERT_EQ(sqlite3_cli(paths_.db_file, "UPDATE meta SET value = value + 5 WHERE key = 'engine_generation'").status, 0);
  dict = open();
  const std::string before = sql("SELECT * FROM word; SELECT * FROM heard_as; SELECT * FROM snippet");
  EXPECT_EQ(check(), "stale, rendered");
  // No row changed, yet the new text differs from the old one: the file depends on the generation
  // as well as on the rows.
  EXPECT_NE(read_file(paths_.vocab_file), rendered);
  EXPECT_EQ(sql("SELECT * FROM word; SELECT * FROM heard_as; SELECT * FROM snippet"), before);
  EXPECT_EQ(check(), "current");
}

// The snapshot's write is not synced, the commit before it is: a power cut
// can leave an earlier render in place of the last one, with the last one's
// hash recorded. It is rendered again, never merged back into the rows.
TEST_F(LaunchSnapshotTest, AnEarlierRenderLeftInPlaceIsRenderedAgainWithoutBringingBackWhatChanged) {
  const std::string earlier = read_file(paths_.vocab_file);
  // Guards the later search: if the earlier render did not hold Linus, his absence at the end
  // would prove nothing.
  ASSERT_NE(earlier.find("\"Linus\""), std::string::npos);
  ASSERT_TRUE(dict->remove_words({"w-linus"}));
  // After this no row has the key 'ada', so merging the earlier file would add Ada as a new word
  // beside 'Ada L', and would bring Linus back too.
  run_sql(*dict, "UPDATE word SET text = 'Ada L', text_key = 'ada l' WHERE id = 'w-ada'");
  write_file(paths_.vocab_file, earlier);
  const std::string before = sql("SELECT * FROM word; SELECT * FROM heard_as; SELECT * FROM snippet");
  EXPECT_EQ(check(), "stale, rendered");
  EXPECT_EQ(sql("SELECT * FROM word; SELECT * FROM heard_as; SELECT * FROM snippet"), before);
  const std::string file = read_file(paths_.vocab_file);
  EXPECT_EQ(file.find("\"Linus\""), std::string::npos);
  // The closing quote matters: "Ada" in quotes does not match inside "Ada L", so the old spelling
  // and the new one are told apart.
  EXPECT_EQ(file.find("\"Ada\""), std::string::npos);
  EXPECT_NE(file.find("\"Ada L\""), std::string::npos);
  EXPECT_EQ(check(), "current");
}

TEST_F(LaunchSnapshotTest, HandEditsAreMergedInOneTransactionAndTheFileRewritten) {
  hand_edit([](util::Json& body) {
    // Terms are matched by folded key. "ADA" meets w-ada and changes its spelling (1 edit),
    // "Linus" is unchanged, "Grace" is new (1 word), and "grace " folds to the same key as "Grace"
    // and adds nothing.
    body["global_terms"] = {"ADA", "Linus", "Grace", "grace "};
    // Babbage has no word yet, so the merge creates one of weight 0 as the target. The summary
    // counts this as 1 correction and leaves the target out of its word count.
    body["replacements"]["bab age"] = "Babbage";
    body["snippets"].push_back({{"trigger", "omw"}, {"expansion", "on my way"}});
  });
  LogCapture log;
  EXPECT_EQ(check(), "edited elsewhere, merged 1 words, 1 corrections, 1 snippets, 1 edits, rendered");
  EXPECT_TRUE(log.contains(
      "dictionary: vocab.json was edited outside this build; merged 1 words, 1 corrections, 1 snippets, 1 edits"));
  EXPECT_EQ(sql("SELECT text FROM word WHERE removed_at IS NULL AND bias_weight IS NULL ORDER BY legacy_rank"),
            "ADA\nLinus\nGrace\n");
  // The engine filter leaves out 'tot', the form learned by e1. Both targets keep weight 0 rather
  // than NULL, so a correction alone does not turn its target into a bias word.
  EXPECT_EQ(sql("SELECT h.text, w.text, ifnull(w.bias_weight, 'null') FROM heard_as h JOIN word w ON w.id = "
                "h.word_id WHERE h.removed_at IS NULL AND h.engine IS NULL ORDER BY h.legacy_rank"),
            "love lace|Lovelace|0.0\nbab age|Babbage|0.0\n");
  EXPECT_EQ(sql("SELECT trigger FROM snippet WHERE removed_at IS NULL ORDER BY legacy_rank"), "brb\nomw\n");
  // The correction-only word with only a learned form, which the merge never touched, stays live.
  EXPECT_EQ(sql("SELECT ifnull(removed_at, 'live') FROM word WHERE id = 'w-taught'"), "live\n");
  const std::string file = read_file(paths_.vocab_file);
  EXPECT_NE(file.find("\"_generated\""), std::string::npos);
  EXPECT_NE(file.find("\"bab age\": \"Babbage\""), std::string::npos);
  EXPECT_EQ(check(), "current");
}

// A hand edit that puts a NUL into a text (\u0000 in the JSON) cannot go into
// the tables; it is passed over and the rest of the edit is merged.
TEST_F(LaunchSnapshotTest, TextsHoldingANulArePassedOverAndTheRestIsMerged) {
  hand_edit([](util::Json& body) {
    // Built by length, because a "\0" literal converted to std::string would come out empty and
    // test a different case.
    body["global_terms"].push_back(std::string(2, '\0'));
    body["global_terms"].push_back("Grace");
    body["replacements"][std::string(1, '\0')] = "Ada";
    // The explicit 7 (3 letters, the NUL, 3 letters) keeps the whole text; without it the string
    // would end at "Hop" and merge as an ordinary correction.
    body["replacements"]["hop per"] = std::string("Hop\0per", 7);
    body["snippets"].push_back({{"trigger", "nul"}, {"expansion", std::string(3, '\0')}});
    body["snippets"].push_back({{"trigger", "omw"}, {"expansion", "on my way"}});
  });
  // Each list gets good and bad entries in turn: one of two terms and one of two snippets go in,
  // while both corrections are left out, one for its key and one for its value.
  EXPECT_EQ(check(), "edited elsewhere, merged 1 words, 0 corrections, 1 snippets, 0 edits, rendered");
  // Also looks for empty texts, which is what a word would become if it were cut off at a leading
  // NUL instead of being passed over.
  EXPECT_EQ(sql("SELECT count(*) FROM word WHERE instr(text, char(0)) > 0 OR text = ''"), "0\n");
  EXPECT_EQ(sql("SELECT trigger FROM snippet WHERE removed_at IS NULL ORDER BY legacy_rank"), "brb\nomw\n");
  EXPECT_EQ(check(), "current");
}

TEST_F(LaunchSnapshotTest, EntriesMissingFromTheFileAreNotDeletedAndComeBackInIt) {
  hand_edit([](util::Json& body) {
    body["global_terms"] = {"Ada"};
    body["replacements"] = util::Json::object();
    body["snippets"] = util::Json::array();
  });
  const std::string before = sql("SELECT * FROM word; SELECT * FROM heard_as; SELECT * FROM snippet");
  // All the counts are zero, but the file still differs from the last render, so it is reported as
  // edited and written again. That rewrite is what brings the missing entries back.
  EXPECT_EQ(check(), "edited elsewhere, merged 0 words, 0 corrections, 0 snippets, 0 edits, rendered");
  EXPECT_EQ(sql("SELECT * FROM word; SELECT * FROM heard_as; SELECT * FROM snippet"), before);
  const std::string file = read_file(paths_.vocab_file);
  EXPECT_NE(file.find("\"Linus\""), std::string::npos);
  EXPECT_NE(file.find("\"love lace\""), std::string::npos);
  EXPECT_NE(file.find("\"brb\""), std::string::npos);
}

TEST_F(LaunchSnapshotTest, ADamagedFileMergesNothingAndIsRewrittenFromTheDatabase) {
  const std::string rendered = read_file(paths_.vocab_file);
  // The first text does not parse at all; the second is valid JSON but an array, not an object
  // with the expected lists. Both must end the same way.
  for (std::string_view damaged : {"not json {", "[1, 2]"}) {
    SCOPED_TRACE(damaged);
    write_file(paths_.vocab_file, damaged);
    // Made anew in each round, so a line logged for the first text cannot affect the second.
    LogCapture log;
    EXPECT_EQ(check(), "edited elsewhere, merged 0 words, 0 corrections, 0 snippets, 0 edits, rendered");
    EXPECT_FALSE(log.contains("was edited outside this build"));
    EXPECT_EQ(read_file(paths_.vocab_file), rendered);
  }
}

TEST_F(LaunchSnapshotTest, ATermOfACorrectionOnlyTargetMakesItABiasWordKeepingItsCorrection) {
  hand_edit([](util::Json& body) { body["global_terms"].push_back("lovelace"); });
  // The key 'lovelace' finds w-target, whose weight goes from 0 to NULL and whose text takes the
  // file's lower case. Gaining the word as a term counts as 1 word, and the respelling is not
  // counted as an edit on top.
  EXPECT_EQ(check(), "edited elsewhere, merged 1 words, 0 corrections, 0 snippets, 0 edits, rendered");
  EXPECT_EQ(sql("SELECT text, ifnull(bias_weight, 'null') FROM word WHERE id = 'w-target'"), "lovelace|null\n");
  EXPECT_EQ(sql("SELECT word_id FROM heard_as WHERE id = 'f-love'"), "w-target\n");
}

TEST_F(LaunchSnapshotTest, EditedCorrectionsAndSnippetsTakeTheFilesTexts) {
  hand_edit([](util::Json& body) {
    body["replacements"] = {{"Love Lace", "Lovelace"}};
    body["snippets"] = {{{"trigger", "BRB"}, {"expansion", "back soon"}, {"label", "Away"}}};
  });
  // One edit is the correction, one the snippet. Both keys fold to those of the seeded rows, so
  // the rows keep their ids and no second row is added.
  EXPECT_EQ(check(), "edited elsewhere, merged 0 words, 0 corrections, 0 snippets, 2 edits, rendered");
  EXPECT_EQ(sql("SELECT text, written FROM heard_as WHERE id = 'f-love'"), "Love Lace|Lovelace\n");
  EXPECT_EQ(sql("SELECT trigger, expansion, label FROM snippet WHERE id = 's-brb'"), "BRB|back soon|Away\n");
}

// A correction the file points at another word retires the word it wrote
// before once nothing else corrects to it: no live word of weight 0 without
// a correction stays behind. A target the edit never touched stays.
TEST_F(LaunchSnapshotTest, ARepointedCorrectionRetiresTheWordItWroteBefore) {
  struct Case {
    std::string name;
    util::Json replacements;
    bool old_target_live;
  };
  // In the first case f-love was the one correction to Lovelace, so w-target is retired. In the
  // second the file adds 'lovelaze' for the same word, which keeps it live although f-love has
  // moved away.
  const Case cases[] = {
      {"re-pointed", {{"love lace", "Lovelace Jr"}}, false},
      {"another correction still writes it", {{"love lace", "Lovelace Jr"}, {"lovelaze", "Lovelace"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the seed untouched by the one before. The handle is closed before its
    // directory is deleted, then a new database is opened and seeded.
    dict.reset();
    fs::remove_all(paths_.data_dir);
    dict = open();
    ASSERT_TRUE(dict);
    run_sql(*dict, std::string(kSeed));
    hand_edit([&](util::Json& body) { body["replacements"] = c.replacements; });
    ASSERT_TRUE(dict->launch_snapshot());
    // Looks the correction up by its old id: the row is pointed at the new word, not removed and
    // replaced.
    EXPECT_EQ(sql("SELECT w.text FROM word w JOIN heard_as h ON h.word_id = w.id WHERE h.id = 'f-love'"),
              "Lovelace Jr\n");
    EXPECT_EQ(sql("SELECT removed_at IS NULL FROM word WHERE id = 'w-target'"), c.old_target_live ? "1\n" : "0\n");
    const auto only = dict->correction_only_words();
    EXPECT_EQ(std::count(only.begin(), only.end(), "Lovelace"), c.old_target_live ? 1 : 0);
    EXPECT_EQ(sql("SELECT removed_at IS NULL FROM word WHERE id = 'w-taught'"), "1\n");
  }
}

// Counts the restarts the reload task asks for.
class CountingHost final : public reload::Host {
 public:
  // Returns at once, so the recorder never holds a restart back in this test.
  void wait_until_recorder_idle() override {}
  std::expected<void, std::string> restart_inference() override {
    ++restarts;
    return {};
  }
  // Atomic, since the test polls it while the reload work may be adding to it from another thread.
  std::atomic<int> restarts{0};
};

TEST_F(LaunchSnapshotTest, TheLaunchLogsTheMergeAndItsOwnWritesNeverRestartTheRecogniser) {
  hand_edit([](util::Json& body) { body["global_terms"].push_back("Grace"); });
  dict.reset();
  auto host = std::make_shared<CountingHost>();
  LogCapture log;
  {
    // The route sits in its own scope so that it is destroyed before the final log check, which
    // then covers its shutdown as well.
    route::Route route;
    route::open_at_launch(route, paths_.data_dir, clock(), host);
    ASSERT_NE(route.database(), nullptr);
    EXPECT_TRUE(log.contains("dictionary: snapshot edited elsewhere, merged 1 words, 0 corrections, 0 snippets, "
                             "0 edits, rendered"));
    // A word added after the launch must cause a restart, which shows that the host is really
    // connected. Reading the count after that restart avoids taking an early zero for success, and
    // a total of 1 leaves none for the launch's own merge and render.
    ASSERT_TRUE(route.database()->add_word("Hopper"));
    EXPECT_TRUE(eventually([&] { return host->restarts.load() != 0; }));
    EXPECT_EQ(host->restarts.load(), 1);
  }
  EXPECT_FALSE(log.contains("dictionary: launch snapshot failed"));
}

TEST_F(LaunchSnapshotTest, AnUnreadableFileFailsTheCheckAndTheDatabaseRouteStays) {
  fs::remove(paths_.vocab_file);
  // A directory in the file's place makes reading fail even for a user whom permission bits would
  // not stop.
  fs::create_directories(paths_.vocab_file);
  auto checked = dict->launch_snapshot();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with("dictionary: vocab.json unreadable: ")) << checked.error().message;
  dict.reset();
  LogCapture log;
  route::Route route;
  route::open_at_launch(route, paths_.data_dir, clock());
  // A failed check is logged and does not close the database: the dictionary stays usable without
  // a readable vocab.json.
  EXPECT_NE(route.database(), nullptr);
  EXPECT_TRUE(log.contains("dictionary: launch snapshot failed: dictionary: vocab.json unreadable: "));
}

}  // namespace
}  // namespace brindor::dictionary::testing
