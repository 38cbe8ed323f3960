// The move of the older JSON dictionary into a new database: the rows it
// writes, the aside copy and the first render, each stop point leaving a disk
// from which the next launch ends with the same rows, and the launch route.
#include <gtest/gtest.h>

#include <filesystem>

#include "dict_fixture.h"
#include "dictionary/migrate.h"
#include "dictionary/route.h"
#include "util/atomic_write.h"

namespace brindor::dictionary::testing {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;

constexpr std::string_view kLegacy = R"({
  "global_terms": ["Ada", " ada ", 7, "", "  Linus  ", "Bob"],
  "replacements": {"lie nus": "Linus", "ada love": "Lovelace", "Ada Love": "X", "blank": "   ", "num": 3},
  "snippets": [{"trigger": "my sig", "expansion": "Best, Ada"}, {"trigger": "My  Sig", "expansion": "dup"},
               {"trigger": "addr", "expansion": "1 Main St", "label": "Home"}],
  "provenance": {"bob": {"added_at": "2026-01-02T03:04:05.250Z"}},
  "correction_provenance": {"x": {"heard": " Lie Nus ", "added_at": "2026-01-02T04:04:05+01:00"}},
  "something_else": true
})";

constexpr std::string_view kSources =
    R"({"word:Ada": "wispr", "snippet:\uFEFF ADDR ": "csv", "correction:ada love": "superwhisper",
        "word:Bob": "other", "nocolon": "csv"})";

// Every row's content without its random ids, one line per row.
constexpr std::string_view kRowsSql =
    "SELECT 'w', text, text_key, ifnull(bias_weight, 'null'), ifnull(created_at, 'null'), legacy_rank, "
    "(SELECT group_concat(source || '/' || ifnull(app, ''), ',') FROM origin o WHERE o.word_id = w.id) "
    "FROM word w ORDER BY text_key;"
    "SELECT 'h', h.text, h.text_key, h.written, h.source, ifnull(h.created_at, 'null'), h.legacy_rank, w.text_key "
    "FROM heard_as h JOIN word w ON w.id = h.word_id ORDER BY h.text_key;"
    "SELECT 's', trigger, trigger_key, expansion, ifnull(label, 'null'), legacy_rank, "
    "(SELECT group_concat(source || '/' || ifnull(app, ''), ',') FROM origin o WHERE o.snippet_id = s.id) "
    "FROM snippet s ORDER BY trigger_key;";

class MigrateTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    fs::create_directories(paths_.data_dir);
  }
  void write_legacy() {
    ASSERT_TRUE(util::atomic_write(paths_.vocab_file, kLegacy));
    ASSERT_TRUE(util::atomic_write(paths_.sources_file, kSources));
  }
  std::string rows() const { return sqlite3_cli(paths_.db_file, std::string(kRowsSql)).out; }
  fs::path aside() const { return paths_.data_dir / ("dictionary-before-sqlite-" + local_day(kNoon)) / "vocab.json"; }
};

TEST_F(MigrateTest, TheLegacyFilesBecomeRowsWithTheirOriginsAndTheSnapshotIsRendered) {
  write_legacy();
  auto report = migrate::run(paths_, kNoon);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->text(),
            "3 words, 1 correction targets, 2 corrections, 2 snippets, 4 origins, 3 hand-edited twins dropped, "
            "4 unholdable entries dropped");
  // Terms keep their text as written and their file rank; a new target ranks after them; of two heard
  // texts with one key the first in byte order stays.
  EXPECT_EQ(rows(),
            "w|Ada|ada|null|null|0|import/wispr\n"
            "w|Bob|bob|null|1767323045250|5|rivozuv/\n"
            "w|  Linus  |linus|null|null|4|rivozuv/\n"
            "w|X|x|0.0|null|6|\n"
            "h|Ada Love|ada love|X|import|null|0|x\n"
            "h|lie nus|lie nus|Linus|rivozuv|1767323045000|3|linus\n"
            "s|addr|addr|1 Main St|Home|2|import/csv\n"
            "s|my sig|my sig|Best, Ada|null|0|\n");
  EXPECT_EQ(read_file(aside()), kLegacy);
  const std::string rendered = read_file(paths_.vocab_file);
  EXPECT_NE(rendered.find("\"_generated\""), std::string::npos) << rendered;
  EXPECT_NE(rendered.find(R"("lie nus": "Linus")"), std::string::npos) << rendered;
  EXPECT_EQ(sqlite3_cli(paths_.db_file, "SELECT value FROM meta WHERE key = 'snapshot_sha256'").out,
            run_program({"sha256sum", paths_.vocab_file.string()}).out.substr(0, 64) + "\n");
  EXPECT_EQ(sqlite3_cli(paths_.db_file, "PRAGMA user_version").out, "1\n");
  EXPECT_FALSE(fs::exists(paths_.migrating_file));
  EXPECT_EQ(read_file(paths_.sources_file), kSources);
}

TEST_F(MigrateTest, AFreshInstallGetsAnEmptyDatabaseAndSnapshotWithoutAnAsideFolder) {
  auto report = migrate::run(paths_, kNoon);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, migrate::MigrationReport{});
  EXPECT_EQ(rows(), "");
  EXPECT_FALSE(fs::exists(aside().parent_path()));
  EXPECT_NE(read_file(paths_.vocab_file).find(R"("global_terms": [])"), std::string::npos);
  EXPECT_TRUE(Dictionary::open(paths_, clock()));
}

TEST_F(MigrateTest, UnreadableLegacyContentStillGivesADatabase) {
  ASSERT_TRUE(util::atomic_write(paths_.vocab_file, "[1, 2"));
  ASSERT_TRUE(util::atomic_write(paths_.sources_file, R"({"word:a": 1})"));
  auto report = migrate::run(paths_, kNoon);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->text().ends_with(", vocab.json unreadable, dictionary_sources.json unreadable"))
      << report->text();
  EXPECT_EQ(read_file(aside()), "[1, 2");
  EXPECT_NE(read_file(paths_.vocab_file).find("\"_generated\""), std::string::npos);
}

// Texts holding a NUL (written \u0000 in the JSON) are no rows the tables can
// hold: each counts as unholdable, and the rest moves in.
TEST_F(MigrateTest, TextsHoldingANulAreUnholdableAndTheRestMovesIn) {
  ASSERT_TRUE(util::atomic_write(paths_.vocab_file, R"({
    "global_terms": ["Ada", "\u0000\u0000", "Li\u0000nus"],
    "replacements": {"\u0000": "Ada", "lie nus": "\u0000x"},
    "snippets": [{"trigger": "sig", "expansion": "\u0000"}, {"trigger": "addr", "expansion": "1 Main St"}]
  })"));
  auto report = migrate::run(paths_, kNoon);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->text(), "1 words, 0 correction targets, 0 corrections, 1 snippets, 0 origins, 0 hand-edited twins "
                            "dropped, 5 unholdable entries dropped");
}

TEST_F(MigrateTest, AVocabFileThatCannotBeReadFailsTheRunAndLeavesNoDatabase) {
  fs::create_directories(paths_.vocab_file);
  auto report = migrate::run(paths_, kNoon);
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().starts_with("dictionary: vocab.json unreadable: ")) << report.error();
  EXPECT_FALSE(fs::exists(paths_.db_file));
}

TEST_F(MigrateTest, EveryStopPointLeavesADiskFromWhichTheNextLaunchEndsWithTheSameRows) {
  write_legacy();
  ASSERT_TRUE(migrate::run(paths_, kNoon));
  const std::string expected = rows();
  ASSERT_FALSE(expected.empty());

  using Kind = migrate::MigrationFault::Kind;
  struct Case {
    const char* name;
    migrate::MigrationOptions options;
    std::string error;  // empty: the run succeeds
    bool database_left;
  };
  const std::vector<Case> cases = {
      {"after the plan", {{Kind::AfterPlan}}, "dictionary: injected failure after the plan", false},
      {"after the aside copy", {{Kind::AfterAsideCopy}}, "dictionary: injected failure after the aside copy", false},
      {"inside the insert", {{Kind::InsideInsert, 6}}, "dictionary: injected failure inside the migration after 6 rows",
       false},
      {"before the commit", {{Kind::BeforeCommit}}, "dictionary: injected failure before the migration commit", false},
      {"folder fsync, strict", {{Kind::FolderFsync}, false, true}, "dictionary: fsync: injected failure", true},
      {"folder fsync", {{Kind::FolderFsync}}, "", true},
      {"stop after the rename", {{Kind::StopAfterRename}}, "dictionary: injected stop after the rename", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths_.dict_dir);
    fs::remove_all(aside().parent_path());
    write_legacy();
    // Leftovers of an earlier cut-short run and of a deleted database.
    fs::create_directories(paths_.dict_dir);
    ASSERT_TRUE(util::atomic_write(paths_.migrating_file, "partial"));
    ASSERT_TRUE(util::atomic_write(fs::path(paths_.db_file.string() + "-wal"), "orphan"));

    auto report = migrate::run(paths_, kNoon, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(report) << report.error();
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error(), c.error);
    }
    EXPECT_EQ(fs::exists(paths_.db_file), c.database_left);
    if (c.database_left) {
      EXPECT_EQ(rows(), expected);
    }

    route::Route route;
    route::open_at_launch(route, paths_.data_dir, clock());
    ASSERT_NE(route.database(), nullptr);
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(read_file(aside()), kLegacy);
  }
}

TEST_F(MigrateTest, DroppingTheLastCorrectionLeavesItOutAndSkippingTheShaRecordsNone) {
  write_legacy();
  migrate::MigrationOptions options;
  options.drop_last_correction = true;
  options.skip_snapshot_sha = true;
  auto report = migrate::run(paths_, kNoon, options);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->corrections, 1u);
  EXPECT_EQ(sqlite3_cli(paths_.db_file, "SELECT count(*) FROM heard_as WHERE text = 'lie nus'").out, "0\n");
  EXPECT_EQ(sqlite3_cli(paths_.db_file, "SELECT count(*) FROM meta WHERE key = 'snapshot_sha256'").out, "0\n");
}

TEST_F(MigrateTest, WritingInPlaceBuildsTheFinalFileAndAStopThereLeavesAHalfDatabaseNoLaunchRedoes) {
  write_legacy();
  ASSERT_TRUE(migrate::run(paths_, kNoon));
  const std::string expected = rows();
  fs::remove_all(paths_.dict_dir);
  write_legacy();

  migrate::MigrationOptions in_place;
  in_place.write_in_place = true;
  auto report = migrate::run(paths_, kNoon, in_place);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(rows(), expected);
  EXPECT_FALSE(fs::exists(paths_.migrating_file));
  EXPECT_EQ(read_file(paths_.vocab_file), kLegacy);  // no render follows

  // Cut short inside the rows: the schema is committed under the final name, so the
  // next launch takes the empty database as done; the bulk build's work file avoids this.
  fs::remove_all(paths_.dict_dir);
  in_place.fault = {migrate::MigrationFault::Kind::InsideInsert, 2};
  ASSERT_FALSE(migrate::run(paths_, kNoon, in_place));
  ASSERT_TRUE(fs::exists(paths_.db_file));
  EXPECT_EQ(sqlite3_cli(paths_.db_file, "SELECT count(*) FROM word").out, "0\n");
  // The launch check then merges what it can read of the legacy file, without its origins.
  route::Route route;
  route::open_at_launch(route, paths_.data_dir, clock());
  ASSERT_NE(route.database(), nullptr);
  EXPECT_NE(rows(), expected);
}

TEST_F(MigrateTest, WritingPerRowUsesTheRollbackJournalWritesNoOriginsAndReportsThePlan) {
  write_legacy();
  migrate::MigrationOptions per_row;
  per_row.write_per_row = true;
  per_row.write_in_place = true;  // no render after, which would put the file back in WAL mode
  auto report = migrate::run(paths_, kNoon, per_row);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->text(),
            "3 words, 1 correction targets, 2 corrections, 2 snippets, 0 origins, 3 hand-edited twins dropped, "
            "4 unholdable entries dropped");
  EXPECT_EQ(sqlite3_cli(paths_.db_file, "PRAGMA journal_mode").out, "delete\n");
  EXPECT_EQ(sqlite3_cli(paths_.db_file,
                        "SELECT (SELECT count(*) FROM word), (SELECT count(*) FROM heard_as), "
                        "(SELECT count(*) FROM snippet), (SELECT count(*) FROM origin)")
                .out,
            "4|2|2|0\n");
}

TEST_F(MigrateTest, TheLaunchMigratesAMissingDatabaseAndServesIt) {
  write_legacy();
  LogCapture log;
  route::Route route;
  route::open_at_launch(route, paths_.data_dir, clock());
  ASSERT_NE(route.database(), nullptr);
  EXPECT_TRUE(log.contains("dictionary: migrated 3 words, 1 correction targets, 2 corrections, 2 snippets"));
  EXPECT_EQ(route.database()->words(), (std::vector<std::string>{"Ada", "  Linus  ", "Bob"}));
}

TEST_F(MigrateTest, AFailedMigrationLeavesTheReadOnlyRouteAndTheNextLaunchTriesAgain) {
  fs::create_directories(paths_.vocab_file);
  {
    LogCapture log;
    route::Route route;
    route::open_at_launch(route, paths_.data_dir, clock());
    ASSERT_TRUE(route.is_set());
    EXPECT_EQ(route.database(), nullptr);
    EXPECT_TRUE(log.contains("dictionary: migration failed, read-only route for this launch: "
                             "dictionary: vocab.json unreadable: "));
  }
  fs::remove(paths_.vocab_file);
  route::Route route;
  route::open_at_launch(route, paths_.data_dir, clock());
  EXPECT_NE(route.database(), nullptr);
}

TEST_F(MigrateTest, TheLaunchSweepsAsideFoldersOlderThanThirtyDays) {
  const fs::path old_aside = paths_.data_dir / "dictionary-before-sqlite-2026-01-01";
  const fs::path recent_aside = paths_.data_dir / "dictionary-before-sqlite-2026-02-20";
  fs::create_directories(old_aside);
  fs::create_directories(recent_aside);
  LogCapture log;
  route::Route route;
  route::open_at_launch(route, paths_.data_dir, clock());
  ASSERT_NE(route.database(), nullptr);
  EXPECT_FALSE(fs::exists(old_aside));
  EXPECT_TRUE(fs::exists(recent_aside));
  EXPECT_TRUE(log.contains("dictionary: sweep purged 0 words, 0 corrections, 0 snippets; 0 takes deleted; "
                           "1 aside folders and 0 safety copies removed"));
}

TEST(Rfc3339, ParsesOffsetsAndFractionsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> millis;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-03-01T12:00:00Z", kNoon},
      {"2026-03-01T13:30:00.5+01:30", kNoon + 500},
      {"2026-03-01t11:00:00.123456-01:00", kNoon + 123},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-03-01T12:00:00", std::nullopt},
      {"2026-03-01T12:00:00Zjunk", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(migrate::parse_rfc3339_millis(c.text), c.millis) << c.text;
}

TEST(TagText, TrimsSpaceAndByteOrderMarksThenLowerCases) {
  EXPECT_EQ(migrate::tag_text("\xEF\xBB\xBF  My Sig\u00A0"), "my sig");
  EXPECT_EQ(migrate::tag_text(" \xEF\xBB\xBF X \xEF\xBB\xBF "), "x");
}

}  // namespace
}  // namespace brindor::dictionary::testing
