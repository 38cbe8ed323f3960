/*
 * Drives a dictionary through removing, restoring and purging words and snippets, then checks the
 * rows by SQL, the reply JSON and the files on disk. The fixture seeds rows under fixed ids, so a
 * test can name them directly. A removal is a stamp in removed_at, a restore clears it while the
 * key is still free, and a purge blanks the texts of rows that are already removed, so tests
 * remove before they restore or purge. A second fixture adds recordings and an older copy to show
 * how far a purge reaches. Tests about exact times set the clock first.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dict_fixture.h"
#include "dictionary/command_bodies.h"
#include "dictionary/lists.h"
#include "dictionary/maintenance.h"
#include "dictionary/snippets.h"
#include "dictionary/trash.h"
#include "dictionary/words.h"
#include "support/temp_home.h"

namespace brindor::dictionary {
namespace {

using testing::DictTest;
using testing::kDayMs;
using testing::kNoon;

// Taken from the maintenance code instead of written out, so the boundary test stays on the exact
// edge if the window changes.
constexpr int64_t kWindow = maintenance::kTrashWindowMs;

// Ada with the typed form "ay da" and the learned form "aida"; Bob; the correction target Kay
// (weight 0) with the typed form "kay"; the snippet "brb".
class TrashTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dict = open();
    ASSERT_TRUE(dict);
    run_sql(*dict,
            "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at) VALUES "
            "('w-ada', 'Ada', 'ada', NULL, 100, 0, 100), ('w-bob', 'Bob', 'bob', NULL, 100, 1, 100), "
            "('w-kay', 'Kay', 'kay', 0, 100, 2, 100);"
            "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, "
            "updated_at) VALUES ('f-ayda', 'w-ada', 'ay da', 'ay da', 'Ada', 'typed', NULL, 100, 0, 100), "
            "('f-aida', 'w-ada', 'aida', 'aida', NULL, 'takes', 'eng', 100, 1, 100), "
            "('f-kay', 'w-kay', 'kay', 'kay', 'Kay', 'typed', NULL, 100, 2, 100);"
            "INSERT INTO snippet (id, trigger, trigger_key, expansion, created_at, legacy_rank, updated_at) "
            "VALUES ('s-brb', 'brb', 'brb', 'be right back', 100, 0, 100)");
  }
  std::string removed_at(const std::string& table, const std::string& id) {
    return first_value(*dict, "SELECT ifnull(removed_at, 'live') FROM " + table + " WHERE id = '" + id + "'");
  }
  // Gives back the ids the restore answered with, in its order; an id that was skipped is simply
  // absent. On an error the expectation has already failed the test, so the empty list returned
  // then cannot pass for "nothing restored".
  std::vector<std::string> restored_ids(const std::vector<std::string>& ids) {
    auto rows = dict->unremove_words(ids);
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::string> out;
    if (rows) {
      for (const auto& row : *rows) out.push_back(row.id);
    }
    return out;
  }
  // Owned through a pointer because the trash list test hands the dictionary over to a route.
  std::unique_ptr<Dictionary> dict;
};

// The word and its forms share one stamp. That equality is what tells a restore which forms left
// together with the word and which were gone before.
TEST_F(TrashTest, RemovingStampsTheWordAndItsLiveFormsAlike) {
  set_now(kNoon);
  ASSERT_TRUE(dict->remove_words({"w-ada"}));
  EXPECT_EQ(removed_at("word", "w-ada"), std::to_string(kNoon));
  EXPECT_EQ(removed_at("heard_as", "f-ayda"), std::to_string(kNoon));
  EXPECT_EQ(removed_at("heard_as", "f-aida"), std::to_string(kNoon));
  // Five milliseconds on, a second removal that stamped again would show as kNoon + 5.
  set_now(kNoon + 5);
  ASSERT_TRUE(dict->remove_words({"w-ada"}));  // removed already: passes, keeps the first stamp
  EXPECT_EQ(removed_at("word", "w-ada"), std::to_string(kNoon));
}

// The unknown id stands between two good ones, so a removal that worked through the list and
// stopped at the error would leave w-ada stamped. The equal dumps show that the list is applied
// whole or not at all.
TEST_F(TrashTest, AListWithAnUnknownIdChangesNothing) {
  const std::string before = dump();
  auto words = dict->remove_words({"w-ada", "w-nope", "w-bob"});
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().message, "dictionary: no word w-nope");
  auto snippets = dict->remove_snippets({"s-brb", "s-nope"});
  ASSERT_FALSE(snippets);
  EXPECT_EQ(snippets.error().message, "dictionary: no snippet s-nope");
  EXPECT_EQ(dump(), before);
}

TEST_F(TrashTest, AFormRemovedInTheSameMillisecondStaysBehindOnRestore) {
  set_now(kNoon);
  // Stamped by hand with the very time the clock shows, so a removal at the plain clock time would
  // make this form look as if it had left with the word.
  run_sql(*dict, "UPDATE heard_as SET removed_at = " + std::to_string(kNoon) + " WHERE id = 'f-ayda'");
  ASSERT_TRUE(dict->remove_words({"w-ada"}));
  // The word moves on to kNoon + 1 because kNoon is already used by one of its forms. The two
  // removals stay apart, and the restore clears only the later stamp.
  EXPECT_EQ(removed_at("word", "w-ada"), std::to_string(kNoon + 1));
  EXPECT_EQ(restored_ids({"w-ada"}), std::vector<std::string>{"w-ada"});
  EXPECT_EQ(removed_at("heard_as", "f-ayda"), std::to_string(kNoon));
  // The learned form came back with its word.
  EXPECT_EQ(removed_at("heard_as", "f-aida"), "live");
}

// Removes three words, takes some of their keys with new rows, and restores them in one call.
// Blocked and unknown ids are skipped without failing the call, unlike in a removal, where one
// unknown id refuses the whole list.
TEST_F(TrashTest, RestoreRules) {
  ASSERT_TRUE(dict->remove_words({"w-ada", "w-bob", "w-kay"}));
  // Bob's key is live again on another word; "ay da" is now a typed form of Bob's twin; Kay's only form is taken.
  ASSERT_TRUE(dict->add_word("BOB"));
  ASSERT_TRUE(dict->add_correction("ay da", "Bob"));
  // Cay is a new word whose typed form holds the key "kay". No live word is called Kay, so it is
  // the form and not the word's own key that blocks w-kay.
  ASSERT_TRUE(dict->add_correction("kay", "Cay"));
  // Ada also loses a form, "ay da", yet comes back without it, since it is a word in its own
  // right. Kay has weight 0 and exists only for its correction, so with its one form taken it
  // stays removed.
  EXPECT_EQ(restored_ids({"w-bob", "w-kay", "w-nope", "w-ada"}), std::vector<std::string>{"w-ada"});
  EXPECT_NE(removed_at("heard_as", "f-ayda"), "live");
  EXPECT_EQ(removed_at("heard_as", "f-aida"), "live");
  EXPECT_NE(removed_at("word", "w-bob"), "live");
  EXPECT_NE(removed_at("word", "w-kay"), "live");
  // Ada is live by now, and a live word is skipped like an unknown one: the answer is empty and no
  // error.
  EXPECT_EQ(restored_ids({"w-ada"}), std::vector<std::string>{});

  // With its form free again the correction-only word comes back with it.
  auto cay = dict->dict_list();
  ASSERT_TRUE(cay);
  // Cay's id was generated, so it is looked up as the last word of the list. The assertion on its
  // text stops the test if the order ever differs.
  const auto& cay_word = cay->words.back();
  ASSERT_EQ(cay_word.text, "Cay");
  // Removing Cay stamps its form as well, which frees the key "kay" for the older word.
  ASSERT_TRUE(dict->remove_words({cay_word.id}));
  EXPECT_EQ(restored_ids({"w-kay"}), std::vector<std::string>{"w-kay"});
  EXPECT_EQ(removed_at("heard_as", "f-kay"), "live");
}

// Counterpart to the blocked Kay above: here the form was removed on its own before the word. No
// form left with the word, so none can be found taken, and the word comes back bare.
TEST_F(TrashTest, ACorrectionOnlyWordRemovedWithoutFormsIsRestored) {
  run_sql(*dict, "UPDATE heard_as SET removed_at = 50 WHERE id = 'f-kay'");
  ASSERT_TRUE(dict->remove_words({"w-kay"}));
  EXPECT_EQ(restored_ids({"w-kay"}), std::vector<std::string>{"w-kay"});
}

TEST_F(TrashTest, SnippetsRestoreWhileTheirKeyIsFree) {
  ASSERT_TRUE(dict->remove_snippets({"s-brb"}));
  ASSERT_TRUE(dict->remove_snippets({"s-brb"}));
  // The trigger differs from "brb" only in case, so both snippets have the same key and the old
  // one cannot return beside it.
  auto twin = dict->add_snippet({"BRB", "back", ""});
  ASSERT_TRUE(twin);
  auto blocked = dict->unremove_snippets({"s-brb"});
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->empty());
  ASSERT_TRUE(dict->remove_snippets({twin->snippet->id}));
  // One good id, its repeat and an unknown one give a single row: a repeat is not restored or
  // listed twice.
  auto back = dict->unremove_snippets({"s-brb", "s-brb", "s-nope"});
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  // The creation time 100 and rank 0 are those of the seeded row, so a restore puts the snippet
  // back in its old place and not at the end.
  EXPECT_EQ(snippets::to_json(back->front()).dump(),
            R"({"id":"s-brb","trigger":"brb","expansion":"be right back","label":"","addedAt":100,"rank":0})");
}

// Checks the two rules at the edge of the window. At kNoon + kWindow Ada's removal is exactly
// kWindow old and Kay's is one millisecond younger. The list still shows Ada, while the hold-back
// has already let her key go and holds only Kay's.
TEST_F(TrashTest, TheTrashListIsInclusiveAndTheHoldBackStrict) {
  set_now(kNoon);
  ASSERT_TRUE(dict->remove_words({"w-ada"}));
  ASSERT_TRUE(dict->remove_snippets({"s-brb"}));
  set_now(kNoon + 1);
  ASSERT_TRUE(dict->remove_words({"w-kay"}));

  set_now(kNoon + kWindow);
  route::Route route;
  // The move on the next line empties dict, so the reference is taken first to reach the same
  // object afterwards.
  Dictionary& d = *dict;
  ASSERT_TRUE(route.set_database(std::move(dict)));
  // The newest removal comes first, so Kay precedes Ada. Ada's forms hold the typed "ay da" but
  // not the learned "aida", and "correction" is true for Kay, the word of weight 0.
  EXPECT_EQ(bodies::dict_trash_list(route).dump(),
            R"({"words":[{"id":"w-kay","text":"Kay","forms":["kay"],"correction":true,"removedAt":)" +
                std::to_string(kNoon + 1) +
                R"(},{"id":"w-ada","text":"Ada","forms":["ay da"],"correction":false,"removedAt":)" +
                std::to_string(kNoon) + R"(}],"snippets":[{"id":"s-brb","trigger":"brb","expansion":"be right back",)"
                                        R"("removedAt":)" +
                std::to_string(kNoon) + "}]}");
  {
    auto reader = d.lock_reader();
    // The result has two layers: the outer one says whether the lookup worked, the inner one
    // carries the id of the removed word that holds the key, or nothing.
    auto held = trash::word_held_back(reader.conn(), "ada", kNoon + kWindow);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, std::nullopt);
    auto kay = trash::word_held_back(reader.conn(), "kay", kNoon + kWindow);
    ASSERT_TRUE(kay);
    EXPECT_EQ(*kay, "w-kay");
  }
  // With a read-only route the list answers empty instead of failing, while the edits are refused
  // with the read-only error.
  route::Route read_only;
  ASSERT_TRUE(read_only.set_read_only(paths_));
  EXPECT_EQ(bodies::dict_trash_list(read_only).dump(), R"({"words":[],"snippets":[]})");
  EXPECT_EQ(bodies::dict_remove_words(read_only, {"w-bob"}).error(), route::kReadOnly);
  EXPECT_EQ(bodies::dict_purge_snippets(read_only, {"s-brb"}).error(), route::kReadOnly);
}

TEST_F(TrashTest, PurgeCounts) {
  struct Step {
    std::vector<std::string> ids;
    uint64_t purged;
  };
  ASSERT_TRUE(dict->remove_words({"w-ada"}));
  // The steps run in order on one dictionary. Live Bob counts 0, Ada counts 1 with the unknown id
  // ignored, and Ada a second time counts 0 because she is purged already.
  const std::vector<Step> steps = {{{"w-bob"}, 0}, {{"w-ada", "w-nope"}, 1}, {{"w-ada"}, 0}};
  for (const auto& step : steps) {
    auto purged = dict->purge_words(step.ids);
    ASSERT_TRUE(purged) << purged.error().message;
    EXPECT_EQ(*purged, step.purged);
  }
  // The row itself stays and only its texts and weight are cleared. Each column needs its own
  // ifnull, since in SQL joining anything to NULL gives NULL.
  EXPECT_EQ(first_value(*dict, "SELECT ifnull(text, 'null') || ifnull(text_key, 'null') || ifnull(bias_weight, 'null') "
                               "FROM word WHERE id = 'w-ada'"),
            "nullnullnull");
  // A learned form keeps its key; a typed one loses it.
  EXPECT_EQ(first_value(*dict, "SELECT ifnull(text_key, 'null') FROM heard_as WHERE id = 'f-aida'"), "aida");
  EXPECT_EQ(first_value(*dict, "SELECT ifnull(text_key, 'null') FROM heard_as WHERE id = 'f-ayda'"), "null");
  EXPECT_EQ(first_value(*dict, "SELECT count(*) FROM origin WHERE word_id = 'w-ada'"), "0");

  auto live_snippet = dict->purge_snippets({"s-brb"});
  ASSERT_TRUE(live_snippet);
  EXPECT_EQ(*live_snippet, 0u);
  ASSERT_TRUE(dict->remove_snippets({"s-brb"}));
  // The repeated id counts once.
  auto snippet = dict->purge_snippets({"s-brb", "s-brb"});
  ASSERT_TRUE(snippet);
  EXPECT_EQ(*snippet, 1u);
}

// The texts of purged rows are gone from every file of the dictionary.
class PurgePrivacyTest : public TrashTest {
 protected:
  // Rare words that no other seeded row contains, so finding one in a file means that a purged
  // text is still there.
  static constexpr std::string_view kWordText = "Xylophonique";
  static constexpr std::string_view kSnippetText = "Qwertyzzzexpansion";
  // This take is linked to the purged word alone, the next one also to Ada. That link decides
  // which recording may go.
  const std::string only_take = "11111111-1111-4111-8111-111111111111";
  const std::string mixed_take = "22222222-2222-4222-8222-222222222222";

  void SetUp() override {
    TrashTest::SetUp();
    // A failed assertion in the base SetUp returns only from that function. Without this check the
    // lines below would go on with a dictionary that may not have opened.
    if (HasFatalFailure()) return;
    auto added = dict->add_correction("zai lo", std::string(kWordText));
    ASSERT_TRUE(added);
    word_id = added->word->id;
    auto snippet = dict->add_snippet({"secret phrase", std::string(kSnippetText), ""});
    ASSERT_TRUE(snippet);
    snippet_id = snippet->snippet->id;
    // The word's text is also put into a take's line and a take's result, so blanking the word row
    // alone would not be enough to pass.
    run_sql(*dict, "INSERT INTO take (id, kind, line_text, recorded_at, app_version) VALUES "
                   "('" + only_take + "', 'k', '" + std::string(kWordText) + " said', 1, 'v'), "
                   "('" + mixed_take + "', 'k', 'ada', 1, 'v');"
                   "INSERT INTO take_word (take_id, word_id) VALUES ('" + only_take + "', '" + word_id + "'), "
                   "('" + mixed_take + "', '" + word_id + "'), ('" + mixed_take + "', 'w-ada');"
                   "INSERT INTO take_result (take_id, word_id, engine, variant, heard_text) VALUES "
                   "('" + only_take + "', '" + word_id + "', 'eng', 'v', '" + std::string(kWordText) + "')");
    std::filesystem::create_directories(paths_.takes_dir);
    for (const auto& take : {only_take, mixed_take}) brindor::testing::write_file(wav(take), "RIFF");
    // An older day's copy, holding the texts.
    ASSERT_TRUE(dict->vacuum_into(paths_.auto_dir / maintenance::copy_name("2026-02-20")));
    // Removed only after the copy was written, so the copy holds both texts in live rows while the
    // dictionary is ready for the purge.
    ASSERT_TRUE(dict->remove_words({word_id}));
    ASSERT_TRUE(dict->remove_snippets({snippet_id}));
  }

  std::filesystem::path wav(const std::string& take) const { return paths_.takes_dir / (take + ".wav"); }

  // One copy is left and it bears today's local date, so the one from 2026-02-20 is gone and a
  // fresh one stands in its place. The integrity check shows that it is a whole database.
  void expect_copies_replaced() {
    const auto copies = maintenance::safety_copies(paths_.auto_dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].filename(), maintenance::copy_name(local_day(now_->load())));
    EXPECT_EQ(testing::sqlite3_cli(copies[0], "PRAGMA integrity_check").out, "ok\n");
  }
  void expect_audio_of_the_purged_take_only_gone() {
    EXPECT_FALSE(std::filesystem::exists(wav(only_take)));
    EXPECT_TRUE(std::filesystem::exists(wav(mixed_take)));
    EXPECT_EQ(first_value(*dict, "SELECT count(*) FROM take WHERE id = '" + only_take + "'"), "0");
    EXPECT_EQ(first_value(*dict, "SELECT count(*) FROM take WHERE id = '" + mixed_take + "'"), "1");
  }

  std::string word_id;
  std::string snippet_id;
};

// Searches the raw bytes of the files, because SQLite can keep old content in free pages and in
// the write-ahead log after a query no longer finds it.
TEST_F(PurgePrivacyTest, NoFileOfTheDictionaryHoldsAPurgedText) {
  auto words = dict->purge_words({word_id});
  ASSERT_TRUE(words) << words.error().message;
  EXPECT_EQ(*words, 1u);
  auto snippets = dict->purge_snippets({snippet_id});
  ASSERT_TRUE(snippets) << snippets.error().message;
  EXPECT_EQ(*snippets, 1u);

  std::vector<std::filesystem::path> files = {paths_.db_file, std::filesystem::path(paths_.db_file.string() + "-wal")};
  for (const auto& entry : std::filesystem::directory_iterator(paths_.auto_dir)) files.push_back(entry.path());
  for (const auto& file : files) {
    if (!std::filesystem::exists(file)) continue;
    for (auto text : {kWordText, kSnippetText}) {
      // With -c and one file grep prints just the number of matching lines, also for binary files,
      // so "0" and a newline means it read the file and found nothing.
      EXPECT_EQ(testing::run_program({"grep", "-c", std::string(text), file.string()}).out, "0\n")
          << text << " in " << file;
    }
  }
  expect_copies_replaced();
  expect_audio_of_the_purged_take_only_gone();
}

// The purge reports the failed render as its error, but the commit before it stands. The texts are
// already gone from the row, and the cleanup of recordings and copies must not depend on the
// render.
TEST_F(PurgePrivacyTest, AFailedRenderAfterTheCommitStillRemovesTheAudioAndTheCopies) {
  // A folder where vocab.json goes: the rename over it fails, even for root.
  std::filesystem::remove(paths_.vocab_file);
  // Creating the inner folder makes the vocab path itself a folder that is not empty, which a file
  // cannot replace.
  std::filesystem::create_directories(paths_.vocab_file / "inside");
  auto words = dict->purge_words({word_id});
  ASSERT_FALSE(words);
  EXPECT_NE(words.error().message.find("vocab"), std::string::npos) << words.error().message;
  EXPECT_EQ(first_value(*dict, "SELECT ifnull(text, 'purged') FROM word WHERE id = '" + word_id + "'"), "purged");
  expect_audio_of_the_purged_take_only_gone();
  expect_copies_replaced();
}

TEST_F(PurgePrivacyTest, TheCheckpointWaitsForTheApplicationsOwnReads) {
  std::promise<void> reading;
  std::thread reader([&] {
    auto locked = dict->lock_reader();
    ASSERT_TRUE(locked.conn().execute("BEGIN"));
    {
      // A plain BEGIN in SQLite takes no snapshot yet. The first step of a query does, and from
      // then on the open transaction holds back a checkpoint that wants to empty the log.
      auto stmt = locked.conn().prepare("SELECT count(*) FROM word");
      ASSERT_TRUE(stmt && stmt->step());
    }
    reading.set_value();
    // Longer than the busy timeout, so a checkpoint beside this read gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    ASSERT_TRUE(locked.conn().execute("COMMIT"));
  });
  // The purge starts only once the read is open; otherwise it could finish first and the test
  // would show nothing.
  reading.get_future().wait();
  auto words = dict->purge_words({word_id});
  // Joined before the assertions, since a failing one returns from the test and destroying a
  // thread that is still joinable ends the program.
  reader.join();
  ASSERT_TRUE(words) << words.error().message;
  const std::filesystem::path wal = paths_.db_file.string() + "-wal";
  // A missing log and an empty one both count as emptied; any bytes left would mean that the
  // checkpoint gave up beside the read.
  EXPECT_EQ(std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u, 0u);
}

}  // namespace
}  // namespace brindor::dictionary
