// Reading other applications' stores from their places under a temporary
// HOME: Wispr Flow's database through a private copy and the real sqlite3
// command, superwhisper's signs and settings file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dict_fixture.h"
#include "dictionary/import_sources.h"
#include "dictionary/sqlite.h"
#include "support/temp_home.h"

namespace brindor::dictionary::testing {
namespace {

namespace fs = std::filesystem;
using namespace dict_import;
using namespace std::chrono_literals;

// What the read leaves in the temporary folder, which each test owns.
class ImportSourcesTest : public ::testing::Test {
 protected:
  // TMPDIR is pointed into the temporary home so that the private copies made by a read land where
  // private_folders() can list them. The folder has to exist before anything creates a copy in it.
  // Both places are set under the same home, so no application installed on the machine can affect
  // a result.
  void SetUp() override {
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmp_ = tmp;
    fs::create_directories(tmp_dir());
    ::setenv("TMPDIR", tmp_dir().c_str(), 1);
    fs::create_directories(wispr_dir());
    places_.home = home_.path();
    places_.root = home_.path() / "root";
  }
  // Runs while home_ still exists, so TMPDIR stops naming the folder before that folder is
  // deleted. The optional keeps a variable that was unset apart from one that was set to an empty
  // value.
  void TearDown() override {
    if (saved_tmp_) {
      ::setenv("TMPDIR", saved_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  fs::path tmp_dir() const { return home_.path() / "tmp"; }
  fs::path wispr_dir() const { return home_.path() / "Library" / "Application Support" / "Wispr Flow"; }
  fs::path wispr_db() const { return wispr_dir() / "flow.sqlite"; }
  // The assertion returns from this helper only. A test whose database could not be made goes on
  // and fails again at its own checks.
  void make_db(const std::string& sql) const {
    auto made = sqlite3_cli(wispr_db(), sql);
    ASSERT_EQ(made.status, 0) << sql;
  }
  // Filters by the name prefix of the private folders, so an empty result after a read means that
  // the copy was cleaned up, on failure paths as well as on success.
  std::vector<std::string> private_folders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_dir())) {
      if (e.path().filename().string().starts_with("brindor-wispr-read-")) out.push_back(e.path().string());
    }
    return out;
  }
  // Writes a shell script that a test can put in place of the sqlite3 program. The owner's execute
  // permission is added afterwards, since a plainly written file could not be started.
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path path = home_.path() / name;
    brindor::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  brindor::testing::TempHome home_;
  DetectPlaces places_;
  std::optional<std::string> saved_tmp_;
};

// isSnippet is declared without a type, so SQLite stores its values as they are given: the text
// '1' stays text and 2 stays an integer. The coercion tests depend on this, because a declared
// INTEGER would turn '1' into a number.
constexpr std::string_view kFullTable =
    "CREATE TABLE Dictionary (id INTEGER PRIMARY KEY, phrase TEXT, replacement TEXT, isSnippet, isDeleted INTEGER, "
    "teamDictionaryId TEXT, createdAt INTEGER);";

// The rows are inserted out of order and come back by createdAt: brb at 10, Zorblax at 30, nil
// team at 40, and so on up to 80. The row at 5 is dropped for isDeleted = 1 and the one at 20 for
// its real team id, while the all-zero team id counts as no team. A NULL isDeleted counts as not
// deleted. For isSnippet, ' TRUE ', 2 and '1' are true, but 'yes' and 'false' are not.
TEST_F(ImportSourcesTest, WisprRowsReadWithEveryColumn) {
  make_db(std::string(kFullTable) +
          "INSERT INTO Dictionary (phrase, replacement, isSnippet, isDeleted, teamDictionaryId, createdAt) VALUES "
          "('Zorblax', NULL, 0, 0, NULL, 30),"
          "('brb', 'be right back', ' TRUE ', 0, NULL, 10),"
          "('team word', NULL, 0, 0, 'c0ffee00-0000-0000-0000-000000000001', 20),"
          "('nil team', 'x', 'yes', 0, '00000000-0000-0000-0000-000000000000', 40),"
          "('deleted', NULL, 0, 1, NULL, 5),"
          "('never deleted', 'n', 2, NULL, NULL, 50),"
          "('one', 'uno', '1', 0, NULL, 70),"
          "('false text', NULL, 'false', 0, NULL, 80);");
  const Detected detected = detect_at(places_);
  const std::vector<WisprRow> expected = {
      {"brb", "be right back", true},   {"Zorblax", std::nullopt, false}, {"nil team", "x", false},
      {"never deleted", "n", true},     {"one", "uno", true},              {"false text", std::nullopt, false},
  };
  ASSERT_TRUE(std::holds_alternative<WisprOk>(detected.wispr));
  EXPECT_EQ(std::get<WisprOk>(detected.wispr).rows, expected);
  EXPECT_FALSE(detected.superwhisper);
  EXPECT_TRUE(private_folders().empty());
}

// A phrase that is absent or not a string rejects the whole row, whereas a replacement of the
// wrong type only becomes nullopt. The phrase keeps its surrounding spaces, and an empty
// replacement stays an empty string instead of turning into nullopt. The snippet flag accepts
// true, a nonzero number such as 2.5, and the word true in any case with whitespace around it; the
// array [1] is false.
TEST(WisprRow, ValuesAreCoercedAsTheRowsSay) {
  struct Row {
    const char* object;
    std::optional<WisprRow> expected;
  };
  const Row rows[] = {
      {R"({"p": 7, "r": "x", "s": 1})", std::nullopt},
      {R"({"r": "x"})", std::nullopt},
      {R"({"p": " a ", "r": 5, "s": 2.5})", WisprRow{" a ", std::nullopt, true}},
      {R"({"p": "a", "s": null})", WisprRow{"a", std::nullopt, false}},
      {R"({"p": "a", "s": true})", WisprRow{"a", std::nullopt, true}},
      {R"({"p": "a", "s": " True\t"})", WisprRow{"a", std::nullopt, true}},
      {R"({"p": "a", "s": "yes"})", WisprRow{"a", std::nullopt, false}},
      {R"({"p": "a", "s": "0"})", WisprRow{"a", std::nullopt, false}},
      {R"({"p": "a", "s": 0})", WisprRow{"a", std::nullopt, false}},
      {R"({"p": "a", "r": "", "s": [1]})", WisprRow{"a", "", false}},
  };
  for (const auto& row : rows) EXPECT_EQ(wispr_row(util::Json::parse(row.object)), row.expected) << row.object;
}

TEST(RowQuery, OnlyFixedFragmentsForTheColumnsThere) {
  // Absent optional columns are replaced by constants under the same aliases, NULL AS r and 0 AS
  // s, so the code reading the result sees one shape for either table. Without teamDictionaryId
  // there is no team condition, and without createdAt there is no ORDER BY.
  EXPECT_EQ(row_query({"phrase", "isDeleted"}),
            "SELECT phrase AS p, NULL AS r, 0 AS s FROM Dictionary WHERE COALESCE(isDeleted, 0) = 0;");
  EXPECT_EQ(row_query({"phrase", "isDeleted", "replacement", "isSnippet", "teamDictionaryId", "createdAt"}),
            "SELECT phrase AS p, replacement AS r, isSnippet AS s FROM Dictionary WHERE COALESCE(isDeleted, 0) = 0 AND "
            "(teamDictionaryId IS NULL OR teamDictionaryId = '00000000-0000-0000-0000-000000000000') ORDER BY "
            "createdAt;");
}

TEST_F(ImportSourcesTest, WisprRowsReadWithoutTheOptionalColumnsInTableOrder) {
  // With no createdAt column the rows keep the order of insertion, so 'second' comes before
  // 'first'. 'gone' is dropped by its 1, and the NULL of 'first' passes as not deleted.
  make_db(
      "CREATE TABLE Dictionary (phrase TEXT, isDeleted INTEGER);"
      "INSERT INTO Dictionary VALUES ('second', 0), ('first', NULL), ('gone', 1), ('third', 0);");
  // Comparing the dumped text, not parsed values, also fixes the order of the keys and the
  // explicit null for a replacement that is not there.
  const auto json = to_json(detect_at(places_)).dump();
  EXPECT_EQ(json,
            R"({"superwhisper":false,"wispr":{"status":"ok","rows":[)"
            R"({"phrase":"second","replacement":null,"isSnippet":false},)"
            R"({"phrase":"first","replacement":null,"isSnippet":false},)"
            R"({"phrase":"third","replacement":null,"isSnippet":false}]}})");
}

TEST_F(ImportSourcesTest, AnEmptyTableIsAnEmptyListAndNoFileIsNotFound) {
  EXPECT_EQ(to_json(detect_at(places_)).dump(), R"({"superwhisper":false,"wispr":{"status":"notFound"}})");
  fs::create_directories(wispr_db());  // a folder is no database file
  EXPECT_EQ(to_json(detect_at(places_)).dump(), R"({"superwhisper":false,"wispr":{"status":"notFound"}})");
  // The folder has to go first, since sqlite3 could not create a database file under the name of a
  // directory.
  fs::remove(wispr_db());
  make_db(std::string(kFullTable));
  EXPECT_EQ(to_json(detect_at(places_)).dump(), R"({"superwhisper":false,"wispr":{"status":"ok","rows":[]}})");
}

TEST_F(ImportSourcesTest, ATableWithoutPhraseOrIsDeletedIsUnreadable) {
  // The table has a phrase column but no isDeleted. Deleted rows could not be told from live ones,
  // so the read is refused instead of returning 'a'.
  make_db("CREATE TABLE Dictionary (phrase TEXT, replacement TEXT); INSERT INTO Dictionary VALUES ('a', 'b');");
  LogCapture log;
  EXPECT_EQ(detect_at(places_).wispr, WisprRead(WisprUnreadable{}));
  EXPECT_TRUE(log.contains("dict import: Wispr Dictionary lacks phrase or isDeleted"));
  EXPECT_TRUE(private_folders().empty());
}

TEST_F(ImportSourcesTest, RowsOnlyInTheWriteAheadLogOfAnOpenWriterAreRead) {
  // WAL mode is recorded in the file and outlives this command. When the command ends it closes
  // the last connection, which checkpoints the log, so this first row sits in the main file before
  // the writer opens it.
  make_db("PRAGMA journal_mode=WAL;" + std::string(kFullTable) +
          "INSERT INTO Dictionary (phrase, isDeleted, createdAt) VALUES ('checkpointed', 0, 1);");
  // A writer that keeps its connection, so its rows stay in the log.
  auto writer = sqlite::Connection::open(wispr_db(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer);
  // Automatic checkpoints are turned off so that the committed row is not moved into the main
  // file. A read that copied the main file alone would then return only 'checkpointed'.
  ASSERT_TRUE(writer->execute_script(
      "PRAGMA wal_autocheckpoint=0;"
      "INSERT INTO Dictionary (phrase, replacement, isSnippet, isDeleted, createdAt) VALUES "
      "('in the log', 'yes', 1, 0, 2);"));
  // Checks the set-up: with nothing in the log, the expectations below would say nothing about
  // reading from it.
  ASSERT_GT(fs::file_size(with_suffix(wispr_db())), 0u);
  // Taken after the writer's insert and compared after the read, so a checkpoint or any other
  // write to the source file by the reader would show up as changed bytes.
  const auto before = brindor::testing::read_file(wispr_db());

  const Detected detected = detect_at(places_);
  ASSERT_TRUE(std::holds_alternative<WisprOk>(detected.wispr));
  EXPECT_EQ(std::get<WisprOk>(detected.wispr).rows,
            (std::vector<WisprRow>{{"checkpointed", std::nullopt, false}, {"in the log", "yes", true}}));
  EXPECT_EQ(brindor::testing::read_file(wispr_db()), before) << "only the copy is opened";
  EXPECT_TRUE(private_folders().empty());
}

// Processes whose command line holds the marker.
int processes_with(std::string_view marker) {
  // Counts matches by scanning /proc, where the numeric names are processes. Arguments in cmdline
  // are separated by NUL bytes, so a marker has to lie within a single argument. A process that
  // exits during the scan just yields an empty string, and so does a zombie, which is therefore
  // not counted.
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(marker) != std::string::npos) ++found;
  }
  return found;
}

TEST_F(ImportSourcesTest, ASqliteThatNeverEndsIsKilledAtTheDeadline) {
  make_db(std::string(kFullTable));
  // The shell starts a child of its own, so only a kill of the whole group ends both.
  places_.sqlite3 = script("hang", "sleep 86399 & wait");
  // Short enough to keep the test quick, while the script's sleep lasts nearly a day. Only the
  // deadline can end this read within the test's lifetime.
  places_.read_time = 300ms;
  LogCapture log;
  EXPECT_EQ(detect_at(places_).wispr, WisprRead(WisprUnreadable{}));
  EXPECT_TRUE(log.contains("dict import: Wispr columns unreadable: sqlite3 did not finish in time"));
  // The number appears in the command line of the sleep, not in that of the shell, which shows
  // only the script's path. Zero matches therefore means that the grandchild is gone, not merely
  // the shell that was started directly.
  EXPECT_EQ(processes_with("86399"), 0);
  EXPECT_TRUE(private_folders().empty());
}

TEST_F(ImportSourcesTest, ARefusingSqliteGivesItsTrimmedStandardError) {
  make_db(std::string(kFullTable));
  // The script writes to both streams and exits with 1. The logged reason must come from standard
  // error alone, with its leading spaces and trailing newlines removed, and without 'some output'.
  places_.sqlite3 = script("refuse", "echo 'some output'\nprintf '  Error: in prepare, no such table \\n\\n' >&2\nexit 1");
  LogCapture log;
  EXPECT_EQ(detect_at(places_).wispr, WisprRead(WisprUnreadable{}));
  EXPECT_TRUE(log.contains("dict import: Wispr columns unreadable: sqlite3 refused: Error: in prepare, no such table"))
      << ::testing::PrintToString(log.messages());
}

// One deadline, ten seconds ahead, serves all the queries, so none of the failures here is a
// timeout. A program that cannot be started and one that runs and rejects the query are told apart
// by the start of the message.
TEST(RunQuery, ItsFailuresAreWordedByStage) {
  brindor::testing::TempDir dir;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto missing = run_query(dir.path() / "no-such-program", dir.path() / "x.sqlite", "SELECT 1;", deadline);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("sqlite3 did not start: ")) << missing.error();

  const fs::path db = dir.path() / "x.sqlite";
  ASSERT_EQ(sqlite3_cli(db, "CREATE TABLE t (a);").status, 0);
  // A query without rows is a success with an empty list. Treating empty output as a failure would
  // make an empty dictionary unreadable.
  auto empty = run_query(kSqlite3, db, "SELECT a FROM t;", deadline);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  auto refused = run_query(kSqlite3, db, "SELECT nope FROM t;", deadline);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("sqlite3 refused: ")) << refused.error();
  // -safe keeps the query from reaching outside the database.
  auto unsafe = run_query(kSqlite3, db, "ATTACH DATABASE '/tmp/other.sqlite' AS o;", deadline);
  EXPECT_FALSE(unsafe);
}

TEST(CopyWithin, CopiesNewFilesOnlyAndStopsAtTheDeadline) {
  brindor::testing::TempDir dir;
  const fs::path source = dir.path() / "src";
  // Five bytes over three MiB, 3,145,733 in all, so the content does not end on a round block
  // boundary and a copy that dropped or padded the last piece would differ.
  brindor::testing::write_file(source, std::string(3 * 1'048'576 + 5, 'x'));
  const auto later = std::chrono::steady_clock::now() + 10s;
  // An absent source is not an error: the call succeeds with the value false, and true means that
  // a file was copied. Errors are kept for a failed create and for a deadline that has passed.
  EXPECT_EQ(copy_within(dir.path() / "absent", dir.path() / "d0", later), false);
  ASSERT_EQ(copy_within(source, dir.path() / "d1", later), true);
  EXPECT_EQ(brindor::testing::read_file(dir.path() / "d1"), brindor::testing::read_file(source));
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "d1").c_str(), &st), 0);
  // The copy is readable and writable by its owner alone, whatever the mode of the source.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // d1 exists from the copy above, so creating it again must fail and not overwrite it.
  auto again = copy_within(source, dir.path() / "d1", later);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("copy create: ")) << again.error();
  // The deadline lies one second in the past, so the copy must stop by itself. Its message is the
  // same one a timed-out query gives, so the log reads alike whichever step used up the time.
  auto late = copy_within(source, dir.path() / "d2", std::chrono::steady_clock::now() - 1s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "sqlite3 did not finish in time");
}

TEST_F(ImportSourcesTest, PrivateFoldersAreOwnerOnlyNumberedAndRemoved) {
  // Declared outside the block so that the path can still be checked after the copy object that
  // owned the folder is destroyed.
  fs::path first;
  {
    auto copy = PrivateCopy::create();
    ASSERT_TRUE(copy) << copy.error();
    first = copy->dir();
    struct stat st{};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first.parent_path(), tmp_dir());
    brindor::testing::write_file(first / "flow.sqlite", "data");
    // Created while the first folder still exists, so its name has to differ. Both objects are
    // destroyed at the end of the block, and the first folder must disappear even though it holds
    // a file.
    auto second = PrivateCopy::create();
    ASSERT_TRUE(second);
    EXPECT_NE(second->dir(), first);
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(private_folders().empty());
}

TEST_F(ImportSourcesTest, SuperwhisperIsInstalledWhenAnyOfItsSignsIsThere) {
  const std::vector<fs::path> signs = {
      places_.root / "Applications" / "superwhisper.app",
      home_.path() / "Applications" / "superwhisper.app",
      home_.path() / "Library" / "Preferences" / "com.superduper.superwhisper.plist",
  };
  // The baseline with no sign present; without it, a detection that answered true every time would
  // pass the loop.
  EXPECT_FALSE(detect_at(places_).superwhisper);
  for (const auto& sign : signs) {
    SCOPED_TRACE(sign.string());
    fs::create_directories(sign.parent_path());
    brindor::testing::write_file(sign, "");
    EXPECT_TRUE(detect_at(places_).superwhisper);
    // Each sign is removed before the next is made, so each is shown to be enough by itself.
    fs::remove(sign);
  }
  // A link counts by what it points at.
  const fs::path link = signs[1];
  // The parent folder remains from the loop above. The link itself exists but its target does not,
  // so a check that did not follow links would wrongly report the application here.
  fs::create_symlink(home_.path() / "nowhere", link);
  EXPECT_FALSE(detect_at(places_).superwhisper);
}

TEST_F(ImportSourcesTest, SuperwhisperSettingsReadWithTheirStatusWords) {
  const fs::path dir = superwhisper_settings_dir(home_.path());
  EXPECT_EQ(dir, home_.path() / "Documents" / "superwhisper" / "settings");
  const fs::path file = dir / "settings.json";
  EXPECT_EQ(read_superwhisper_at(home_.path()).error(), "missing");
  // Makes a folder with the name of the settings file: something is there, so the answer changes
  // from missing to unreadable.
  fs::create_directories(file);
  EXPECT_EQ(read_superwhisper_at(home_.path()).error(), "unreadable");
  fs::remove(file);
  // The limit is inclusive: exactly kSettingsLimit bytes are accepted and one byte more is
  // too_large. The content is only spaces, so this read does not require valid JSON.
  brindor::testing::write_file(file, std::string(kSettingsLimit, ' '));
  EXPECT_TRUE(read_superwhisper_at(home_.path()));
  brindor::testing::write_file(file, std::string(kSettingsLimit + 1, ' '));
  EXPECT_EQ(read_superwhisper_at(home_.path()).error(), "too_large");
  // 0xC3 begins a two-byte UTF-8 sequence, but a quote follows it, so the text is not valid UTF-8
  // and is refused. The next file completes the sequence with 0xA9.
  brindor::testing::write_file(file, "{\"vocabulary\": [\"caf\xC3\"]}");
  EXPECT_EQ(read_superwhisper_at(home_.path()).error(), "unreadable");
  brindor::testing::write_file(file, "\xEF\xBB\xBF{\"vocabulary\": [\"caf\xC3\xA9\"]}");
  // The byte order mark is returned with the text, so whoever parses the result has to deal with
  // it.
  EXPECT_EQ(read_superwhisper_at(home_.path()).value(), "\xEF\xBB\xBF{\"vocabulary\": [\"caf\xC3\xA9\"]}");
  // Root can read a file whatever its permission bits say, so this part would fail when run as
  // root.
  if (::geteuid() != 0) {
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(read_superwhisper_at(home_.path()).error(), "denied");
    // For the same file read_capped says unreadable where the settings reader says denied; the
    // finer word belongs to the settings reader alone.
    EXPECT_EQ(read_capped(file, kSettingsLimit).error(), "unreadable");
  }
  EXPECT_EQ(read_capped(home_.path() / "absent.json", kSettingsLimit).error(), "unreadable");
  EXPECT_EQ(read_capped(file.parent_path(), kSettingsLimit).error(), "unreadable");
}

}  // namespace
}  // namespace brindor::dictionary::testing
