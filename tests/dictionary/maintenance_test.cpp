#include <gtest/gtest.h>

#include <sys/stat.h>

#include "dict_fixture.h"
#include "dictionary/maintenance.h"
#include "dictionary/rows.h"

namespace brindor::dictionary {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::write_file;
using rows::OriginSource;
using rows::Table;
using testing::DictTest;
using testing::kDayMs;
using testing::kNoon;
using Conn = sqlite::Connection;

constexpr int64_t kWindow = maintenance::kTrashWindowMs;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string query(Dictionary& dict, const std::string& sql) {
  auto locked = dict.lock_writer();
  auto stmt = locked.conn().prepare(sql);
  if (!stmt) return "<error " + stmt.error().message + ">";
  auto row = stmt->step();
  if (!row || !*row) return "<none>";
  return stmt->is_null(0) ? "<null>" : stmt->text(0);
}

std::expected<void, Error> exec(Conn& c, const std::string& sql) {
  if (auto r = c.execute(sql); !r) return std::unexpected(db(r.error()));
  return {};
}

std::string add_word(Dictionary& dict, const std::string& text) {
  auto id = dict.act([&](Conn& c, int64_t now) { return rows::insert_word(c, text, std::nullopt, 0, now, OriginSource::Typed); });
  EXPECT_TRUE(id) << id.error().message;
  return id.value_or("");
}

void raw(Dictionary& dict, const std::string& sql) {
  auto r = dict.act([&](Conn& c, int64_t) { return exec(c, sql); });
  ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

TEST_F(DictTest, OneCopyPerDayAfterTheFirstChangingWrite) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto nothing = [](Conn&, int64_t) -> std::expected<void, Error> { return {}; };
  ASSERT_TRUE(dict->act(nothing));
  EXPECT_EQ(names_in(paths_.auto_dir), std::vector<std::string>{}) << "no change, no copy";

  add_word(*dict, "Ada");
  const auto first = read_file(paths_.auto_dir / "dictionary-2026-03-01.sqlite");
  add_word(*dict, "Grace");
  EXPECT_EQ(names_in(paths_.auto_dir), std::vector<std::string>{"dictionary-2026-03-01.sqlite"});
  EXPECT_EQ(read_file(paths_.auto_dir / "dictionary-2026-03-01.sqlite"), first) << "the day's copy is made once";
  EXPECT_EQ(dict->last_copy_day(), "2026-03-01");

  set_now(kNoon + 12 * 3'600'000);  // just past midnight
  add_word(*dict, "Hedy");
  EXPECT_EQ(names_in(paths_.auto_dir),
            (std::vector<std::string>{"dictionary-2026-03-01.sqlite", "dictionary-2026-03-02.sqlite"}));

  auto copy = paths_.auto_dir / "dictionary-2026-03-02.sqlite";
  EXPECT_EQ(testing::sqlite3_cli(copy, "PRAGMA integrity_check;").out, "ok\n");
  EXPECT_EQ(testing::sqlite3_cli(copy, "SELECT group_concat(text, ',') FROM (SELECT text FROM word ORDER BY text);").out,
            "Ada,Grace,Hedy\n");
  EXPECT_EQ(testing::sqlite3_cli(copy, "PRAGMA application_id; PRAGMA user_version;").out, "1112690244\n1\n");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DictTest, CopyFoundAtLaunchIsKeptAndNothingIsPruned) {
  for (int day = 1; day <= 9; ++day) {
    write_file(paths_.auto_dir / fmt::format("dictionary-2026-02-{:02}.sqlite", day), "older");
  }
  write_file(paths_.auto_dir / "dictionary-2026-03-01.sqlite", "made by an earlier run");
  auto dict = open();
  ASSERT_TRUE(dict);
  add_word(*dict, "Ada");
  EXPECT_EQ(read_file(paths_.auto_dir / "dictionary-2026-03-01.sqlite"), "made by an earlier run");
  EXPECT_EQ(names_in(paths_.auto_dir).size(), 10u);
  EXPECT_EQ(dict->last_copy_day(), "2026-03-01");
}

TEST_F(DictTest, PruneKeepsTheSevenNewestCopiesAndNothingElse) {
  for (int day = 20; day <= 28; ++day) {
    write_file(paths_.auto_dir / fmt::format("dictionary-2026-02-{}.sqlite", day), "older");
  }
  const std::vector<std::string> others = {"dictionary-2026-01-01.sqlite.tmp", "notes.txt", "dictionary-1.sqlite",
                                           "dictionary-2026-01-01.sqlite-wal", "Dictionary-2026-01-01.sqlite"};
  for (const auto& name : others) write_file(paths_.auto_dir / name, "keep");
  auto dict = open();
  ASSERT_TRUE(dict);
  add_word(*dict, "Ada");

  std::vector<std::string> expected = others;
  for (int day = 23; day <= 28; ++day) expected.push_back(fmt::format("dictionary-2026-02-{}.sqlite", day));
  expected.push_back("dictionary-2026-03-01.sqlite");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(paths_.auto_dir), expected);
  EXPECT_EQ(maintenance::prune_copies(paths_.auto_dir), 0u);
  EXPECT_EQ(maintenance::safety_copies(paths_.auto_dir).front().filename(), "dictionary-2026-03-01.sqlite");
}

TEST_F(DictTest, FailedCopyIsLoggedAndRetriedOnTheNextChange) {
  write_file(paths_.dict_dir / "auto", "a file where the folder belongs");
  auto dict = open();
  ASSERT_TRUE(dict);
  testing::LogCapture log;
  add_word(*dict, "Ada");
  EXPECT_TRUE(log.contains("dictionary: safety copy failed: dictionary: auto folder: "));
  EXPECT_EQ(dict->last_copy_day(), std::nullopt);

  fs::remove(paths_.auto_dir);
  add_word(*dict, "Grace");
  EXPECT_EQ(names_in(paths_.auto_dir), std::vector<std::string>{"dictionary-2026-03-01.sqlite"});
}

// A take of one word with its audio file.
std::string add_take(Dictionary& dict, const std::string& word_id, const std::string& take_id = rows::new_uuid()) {
  auto r = dict.act([&](Conn& c, int64_t) -> std::expected<void, Error> {
    if (auto e = exec(c, "INSERT INTO take (id, kind, line_text, recorded_at, app_version) VALUES ('" + take_id +
                             "', 'teach', 'line', 1, '1.0')");
        !e) {
      return e;
    }
    if (word_id.empty()) return {};
    return exec(c, "INSERT INTO take_word (take_id, word_id) VALUES ('" + take_id + "', '" + word_id + "')");
  });
  EXPECT_TRUE(r) << r.error().message;
  return take_id;
}

TEST_F(DictTest, SweepPurgesStrictlyBeforeTheCutoffAndDeletesUnprotectedTakes) {
  struct Case {
    const char* name;
    int64_t removed_before_now;
    bool purged;
  };
  for (const Case& c : {Case{"exactly 30 days", kWindow, false}, Case{"a millisecond more", kWindow + 1, true}}) {
    SCOPED_TRACE(c.name);
    brindor::testing::TempDir dir;
    paths_ = Paths::make(dir.path());
    set_now(kNoon);
    auto dict = open();
    ASSERT_TRUE(dict);
    auto word = add_word(*dict, "Ada");
    auto lonely = add_take(*dict, "");
    auto take = add_take(*dict, word);
    write_file(maintenance::take_audio(paths_.takes_dir, take).value(), "RIFF");
    write_file(maintenance::take_audio(paths_.takes_dir, lonely).value(), "RIFF");
    raw(*dict, "UPDATE word SET removed_at = " + std::to_string(kNoon) + " WHERE id = '" + word + "'");
    raw(*dict, "INSERT INTO origin (word_id, source) VALUES ('" + word + "', 'edit')");
    set_now(kNoon + c.removed_before_now);
    const auto generation = dict->published_generation();

    auto report = dict->sweep();
    ASSERT_TRUE(report) << report.error().message;

    EXPECT_EQ(report->words, c.purged ? 1u : 0u);
    EXPECT_EQ(report->takes, c.purged ? 1u : 0u);
    EXPECT_EQ(query(*dict, "SELECT ifnull(text, '<purged>') FROM word"), c.purged ? "<purged>" : "Ada");
    EXPECT_EQ(query(*dict, "SELECT count(*) FROM origin"), c.purged ? "0" : "2");
    EXPECT_EQ(query(*dict, "SELECT count(*) FROM take WHERE id = '" + take + "'"), c.purged ? "0" : "1");
    EXPECT_EQ(query(*dict, "SELECT count(*) FROM take_word"), c.purged ? "0" : "1");
    EXPECT_EQ(fs::exists(paths_.takes_dir / (take + ".wav")), !c.purged);
    EXPECT_TRUE(fs::exists(paths_.takes_dir / (lonely + ".wav"))) << "a take of no word is never swept";
    EXPECT_EQ(query(*dict, "SELECT count(*) FROM take WHERE id = '" + lonely + "'"), "1");
    EXPECT_EQ(dict->published_generation() != generation, c.purged) << "a purge renders";
  }
}

TEST_F(DictTest, SweepPurgesFormsAndSnippetsAndKeepsLearnedKeys) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto word = add_word(*dict, "Ada");
  raw(*dict, "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, "
             "updated_at, removed_at) VALUES ('typed', '" + word + "', 'aida', 'aida', 'Ada', 'typed', NULL, 1, 0, 1, 1),"
             "('learned', '" + word + "', 'ayda', 'ayda', NULL, 'takes', 'engine-a', 1, 1, 1, 1)");
  auto snippet = dict->act([](Conn& c, int64_t now) {
    return rows::insert_snippet(c, {"sign off", "Best", "Email"}, "seed-1", 0, now, OriginSource::Seed);
  });
  ASSERT_TRUE(snippet);
  raw(*dict, "UPDATE snippet SET removed_at = 1");
  testing::LogCapture log;

  auto report = dict->sweep();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(*report, (SweepReport{.words = 0, .corrections = 2, .snippets = 1}));
  EXPECT_EQ(query(*dict, "SELECT ifnull(text, '-') || ifnull(text_key, '-') || ifnull(written, '-') FROM heard_as "
                         "WHERE id = 'typed'"),
            "---");
  EXPECT_EQ(query(*dict, "SELECT ifnull(text, '-') || ifnull(text_key, '-') FROM heard_as WHERE id = 'learned'"), "-ayda");
  EXPECT_EQ(query(*dict, "SELECT ifnull(trigger, '-') || ifnull(trigger_key, '-') || ifnull(expansion, '-') || "
                         "ifnull(label, '-') || seed_key FROM snippet"),
            "----seed-1");
  EXPECT_EQ(query(*dict, "SELECT count(*) FROM origin WHERE snippet_id IS NOT NULL"), "0");
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(DictTest, SweepDeletesATakeWithMissingAudioSilentlyAndNeverUnlinksOutsideTheTakes) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto word = add_word(*dict, "Ada");
  auto missing = add_take(*dict, word);
  auto escaping = add_take(*dict, word, "../../victim");
  const auto victim = paths_.data_dir / "victim.wav";
  write_file(victim, "not a take");
  raw(*dict, "UPDATE word SET removed_at = 1");
  testing::LogCapture log;

  auto report = dict->sweep();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->takes, 2u);
  EXPECT_EQ(query(*dict, "SELECT count(*) FROM take"), "0");
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"dictionary: a take id is not a UUID; its audio is left alone"});
  EXPECT_EQ(maintenance::take_audio(paths_.takes_dir, escaping), std::nullopt);
}

TEST_F(DictTest, SweepRemovesAsidesOlderThanTheCutoffDay) {
  set_now(kNoon + kWindow);  // the cutoff falls on 2026-03-01
  for (const char* name : {"dictionary-before-sqlite-2026-02-28", "dictionary-before-sqlite-2026-03-01",
                           "dictionary-before-sqlite-2026-3-1", "dictionary-before-sqlite-2026-02-2x",
                           "my-dictionary-before-sqlite-2026"}) {
    write_file(paths_.data_dir / name / "vocab.json", "{}");
  }
  write_file(paths_.data_dir / "dictionary-before-sqlite-2026-02-27", "a file counts too");
  auto dict = open();
  ASSERT_TRUE(dict);

  auto report = dict->sweep();
  ASSERT_TRUE(report) << report.error().message;
  // Days compare as bytes: "2026-02-2x" sorts before the cutoff day too.
  EXPECT_EQ(report->asides, 3u);
  EXPECT_EQ(names_in(paths_.data_dir),
            (std::vector<std::string>{"dictionary", "dictionary-before-sqlite-2026-03-01", "dictionary-before-sqlite-2026-3-1",
                                      "my-dictionary-before-sqlite-2026"}));
}

TEST_F(DictTest, SweepCheckpointsOnlyAfterAPurge) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto word = add_word(*dict, "Ada");
  const auto wal = fs::path(paths_.db_file.string() + "-wal");
  ASSERT_GT(fs::file_size(wal), 0u);

  auto quiet = dict->sweep();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, SweepReport{});
  EXPECT_GT(fs::file_size(wal), 0u) << "nothing purged, no checkpoint";
  const auto snapshot = read_file(paths_.vocab_file);

  raw(*dict, "UPDATE word SET removed_at = 1 WHERE id = '" + word + "'");
  EXPECT_EQ(read_file(paths_.vocab_file).find("Ada"), std::string::npos);
  auto purged = dict->sweep();
  ASSERT_TRUE(purged);
  EXPECT_EQ(purged->words, 1u);
  EXPECT_EQ(fs::file_size(wal), 0u) << "the purge truncates the log";
  EXPECT_EQ(testing::sqlite3_cli(paths_.db_file, "PRAGMA integrity_check;").out, "ok\n");
  (void)snapshot;
}

TEST_F(DictTest, FailedSweepBodyTouchesNoFile) {
  auto dict = open();
  ASSERT_TRUE(dict);
  set_now(kNoon + 2 * kWindow);
  write_file(paths_.data_dir / "dictionary-before-sqlite-2026-01-01" / "x", "x");
  {
    auto locked = dict->lock_writer();
    ASSERT_TRUE(locked.conn().execute("DROP TABLE take_result"));
    ASSERT_TRUE(locked.conn().execute("DROP TABLE take_word"));
  }
  auto report = dict->sweep();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "dictionary: no such table: take_word");
  EXPECT_TRUE(fs::exists(paths_.data_dir / "dictionary-before-sqlite-2026-01-01"));
}

TEST(SafetyCopyNames, OnlyTheDatedPatternCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"dictionary-2026-05-01.sqlite", true},
      {"dictionary-2026-5-1.sqlite", false},
      {"dictionary-2026-05-01.sqlite.tmp", false},
      {"dictionary-2026-05-01x.sqlite", false},
      {"dictionary-\u00e9\u00e9\u00e9\u00e9-05-01.sqlite", true},  // 28 characters, not 28 bytes
  };
  for (auto [name, ok] : cases) EXPECT_EQ(maintenance::is_copy_name(name), ok) << name;
}

}  // namespace
}  // namespace brindor::dictionary
