#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>

#include <sqlite3.h>

#include "dict_fixture.h"
#include "dictionary/damaged.h"
#include "dictionary/launch_snapshot.h"
#include "dictionary/route.h"
#include "dictionary/rows.h"
#include "dictionary/words.h"
#include "dictionary/schema.h"
#include "util/json.h"

namespace brindor::dictionary {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::write_file;
using testing::DictTest;
using testing::kDayMs;
using testing::kNoon;
using testing::LogCapture;
using testing::sqlite3_cli;

// Every file under a folder with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto name = fs::relative(entry.path(), root).string();
    out[name] = entry.is_regular_file() ? read_file(entry.path()) : std::string("<folder>");
  }
  return out;
}

void cli(const fs::path& db, const std::string& sql) {
  fs::create_directories(db.parent_path());
  auto r = sqlite3_cli(db, sql);
  ASSERT_EQ(r.status, 0) << sql;
}

// Overwrites the b-tree page header of page 2 with an impossible page type.
void damage_page_two(const fs::path& db) {
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(4096);
  f.put('\x0b');
}

std::string first_quick_check_row(const fs::path& db) {
  auto r = testing::run_program({"sqlite3", "-json", db.string(), "PRAGMA quick_check"});
  auto rows = util::Json::parse(r.out);
  return rows.at(0).at("quick_check").get<std::string>();
}

struct RefusedCase {
  std::string name;
  std::function<void(const fs::path&)> build;
  std::function<OpenError(const fs::path&)> expected;
  std::string display;  // empty: not checked beyond the error itself
};

TEST_F(DictTest, RefusedFilesGiveTheirOpenErrorAndStayUntouched) {
  const std::vector<RefusedCase> cases = {
      {"missing", [](const fs::path& db) { fs::create_directories(db.parent_path()); },
       [](const fs::path&) { return OpenError::no_file(); }, "no database file"},
      {"zero-length", [](const fs::path& db) { write_file(db, ""); },
       [](const fs::path&) { return OpenError::no_schema(); }, "the database file holds no schema"},
      {"foreign, id 0", [](const fs::path& db) { cli(db, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES ('x');"); },
       [](const fs::path&) { return OpenError::foreign(0); }, "not a Brindor Dictionary (application_id 0)"},
      {"foreign, other id", [](const fs::path& db) { cli(db, "PRAGMA application_id = 7; CREATE TABLE t(a);"); },
       [](const fs::path&) { return OpenError::foreign(7); }, "not a Brindor Dictionary (application_id 7)"},
      {"foreign, in WAL mode", [](const fs::path& db) { cli(db, "PRAGMA journal_mode = WAL; CREATE TABLE t(a);"); },
       [](const fs::path&) { return OpenError::foreign(0); }, ""},
      {"newer", [](const fs::path& db) {
         cli(db, "PRAGMA application_id = 1112690244; PRAGMA user_version = 2; CREATE TABLE future(a);");
       },
       [](const fs::path&) { return OpenError::newer(2); }, "written by a newer Brindor (schema 2)"},
      {"not a database", [](const fs::path& db) { write_file(db, std::string(8192, 'z')); },
       [](const fs::path&) { return OpenError::unhealthy("dictionary: file is not a database"); },
       "quick_check failed: dictionary: file is not a database"},
      {"damaged page", [](const fs::path& db) {
         cli(db, "PRAGMA application_id = 1112690244; PRAGMA user_version = 1; CREATE TABLE t(a TEXT);"
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200) "
                 "INSERT INTO t SELECT printf('row %d %s', x, hex(randomblob(20))) FROM c;");
         damage_page_two(db);
       },
       [](const fs::path& db) { return OpenError::unhealthy(first_quick_check_row(db)); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brindor::testing::TempDir dir;
    const auto paths = Paths::make(dir.path());
    c.build(paths.db_file);
    const auto expected = c.expected(paths.db_file);
    const auto before = tree_of(dir.path());

    auto opened = Dictionary::open(paths, [] { return testing::kNoon; });

    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), expected) << opened.error().display();
    if (!c.display.empty()) {
      EXPECT_EQ(opened.error().display(), c.display);
    }
    // A damaged file also gains a copy of itself aside; nothing else changes.
    auto want = before;
    if (expected.kind == OpenError::Kind::Unhealthy) {
      const std::string aside = fmt::format("dictionary/damaged-{}", testing::kNoon);
      want[aside] = "<folder>";
      want[aside + "/dictionary.sqlite"] = before.at("dictionary/dictionary.sqlite");
    }
    EXPECT_EQ(tree_of(dir.path()), want);
  }
}

// A damaged file whose last changes are still in its write-ahead log: the
// file and the log stay in place unmerged, and the three files are copied
// aside together as they were before the open.
TEST_F(DictTest, ADamagedFileKeepsItsLogAndIsCopiedAsideWithItByteForByte) {
  cli(paths_.db_file, "PRAGMA application_id = 1112690244; PRAGMA user_version = 1; PRAGMA journal_mode = WAL;"
                      "CREATE TABLE t(a TEXT); CREATE TABLE u(b TEXT);"
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200) "
                      "INSERT INTO t SELECT printf('row %d %s', x, hex(randomblob(20))) FROM c;");
  {
    // A run that ends before its last close: the newest row lives only in the log.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(paths_.db_file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO u VALUES ('only in the log')", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  damage_page_two(paths_.db_file);
  const fs::path wal(paths_.db_file.string() + "-wal");
  const fs::path shm(paths_.db_file.string() + "-shm");
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_GT(fs::file_size(wal), 0u);
  const std::map<std::string, std::string> files = {
      {"dictionary.sqlite", read_file(paths_.db_file)},
      {"dictionary.sqlite-wal", read_file(wal)},
      {"dictionary.sqlite-shm", fs::exists(shm) ? read_file(shm) : std::string()},
  };
  testing::LogCapture log;

  auto opened = Dictionary::open(paths_, clock());

  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Unhealthy) << opened.error().display();
  EXPECT_EQ(read_file(paths_.db_file), files.at("dictionary.sqlite"));
  ASSERT_TRUE(fs::exists(wal)) << "the log of a file that failed to open was removed";
  EXPECT_EQ(read_file(wal), files.at("dictionary.sqlite-wal"));
  const fs::path aside = paths_.dict_dir / fmt::format("damaged-{}", testing::kNoon);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    if (name.ends_with("-shm") && bytes.empty()) continue;
    ASSERT_TRUE(fs::exists(aside / name));
    EXPECT_EQ(read_file(aside / name), bytes);
  }
  EXPECT_TRUE(log.contains(fmt::format("kept aside in {}", aside.string())));

  // The copy holds the row the log alone had.
  fs::path check = aside / "check.sqlite";
  fs::copy_file(aside / "dictionary.sqlite", check);
  fs::copy_file(aside / "dictionary.sqlite-wal", fs::path(check.string() + "-wal"));
  EXPECT_EQ(sqlite3_cli(check, "SELECT b FROM u").out, "only in the log\n");
}

// A sound file with a log left by an early end opens and keeps no copy.
TEST_F(DictTest, ASoundFileWithALeftoverLogOpensWithoutACopy) {
  open().reset();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(paths_.db_file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE extra(a)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_TRUE(fs::exists(paths_.db_file.string() + "-wal"));
  auto opened = Dictionary::open(paths_, clock());
  ASSERT_TRUE(opened) << opened.error().display();
  for (const auto& entry : fs::directory_iterator(paths_.dict_dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("damaged-")) << entry.path();
  }
}

// The folders a damaged database or log was copied into.
std::vector<fs::path> asides_in(const fs::path& dict_dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dict_dir)) {
    if (entry.path().filename().string().starts_with("damaged-")) out.push_back(entry.path());
  }
  return out;
}

std::string word_id(Dictionary& dict, const std::string& text) {
  auto added = dict.add_word(text);
  EXPECT_TRUE(added && added->word) << text;
  return added && added->word ? added->word->id : std::string();
}

// A run that was killed with its last changes in the write-ahead log: its
// database, log, index and snapshot copied as they lie on disk while it runs.
class DamagedLogTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    set_now(kNoon - 10 * kDayMs);
    {
      auto first = open();
      ASSERT_TRUE(first);
      ASSERT_TRUE(first->remove_words({word_id(*first, "Ada")}));
      word_id(*first, "Grace");
    }
    set_now(kNoon - 5 * kDayMs);
    auto running = open();
    ASSERT_TRUE(running);
    for (int i = 0; i < 40; ++i) word_id(*running, fmt::format("later{}", i));
    fs::create_directories(killed_.dict_dir);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::copy_file(paths_.db_file.string() + suffix, killed_.db_file.string() + suffix);
    }
    fs::copy_file(paths_.vocab_file, killed_.vocab_file);
    ASSERT_GT(fs::file_size(wal()), 40u * 4096u);
    set_now(kNoon);
  }
  fs::path wal() const { return killed_.db_file.string() + "-wal"; }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      out[killed_.db_file.filename().string() + suffix] = read_file(killed_.db_file.string() + suffix);
    }
    return out;
  }
  std::string value(const std::string& sql) const { return sqlite3_cli(killed_.db_file, sql).out; }

  brindor::testing::TempDir other_;
  Paths killed_ = Paths::make(other_.path());
};

// Garbage over the whole log, or the log cut in half: the database opens with
// what it still holds (the earlier run's trash and dates among it), the three
// files are kept aside as they were, and the log says what happened.
TEST_F(DamagedLogTest, ADamagedLogIsKeptAsideAndTheLaunchSaysSo) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& wal)> damage;
  };
  const Case cases[] = {
      {"garbage", [](const fs::path& wal) { write_file(wal, std::string(fs::file_size(wal), '\x5a')); }},
      {"half", [](const fs::path& wal) { fs::resize_file(wal, fs::file_size(wal) / 2); }},
  };
  const auto pristine = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : pristine) write_file(killed_.dict_dir / name, bytes);
    for (const auto& aside : asides_in(killed_.dict_dir)) fs::remove_all(aside);
    c.damage(wal());
    const auto damaged = files();
    LogCapture log;
    {
      route::Route route;
      route::open_at_launch(route, killed_.data_dir, clock());
      ASSERT_NE(route.database(), nullptr);
      auto live = route.database()->words();
      EXPECT_EQ(std::count(live.begin(), live.end(), "later39"), 1) << "the snapshot's words are back";
    }
    const auto asides = asides_in(killed_.dict_dir);
    ASSERT_EQ(asides.size(), 1u);
    for (const auto& [name, bytes] : damaged) {
      SCOPED_TRACE(name);
      EXPECT_EQ(read_file(asides[0] / name), bytes);
    }
    EXPECT_TRUE(log.contains("dictionary: the write-ahead log was damaged (")) << c.name;
    EXPECT_TRUE(log.contains(asides[0].string()));
    EXPECT_FALSE(log.contains("was edited outside this build"));
    EXPECT_TRUE(log.contains("dictionary: vocab.json holds changes the damaged write-ahead log lost; merged "));
    // What the file held before the log stays: the trash, and the dates.
    EXPECT_EQ(value("SELECT count(*) FROM word WHERE text = 'Ada' AND removed_at IS NOT NULL"), "1\n");
    EXPECT_EQ(value("SELECT created_at FROM word WHERE text = 'Grace'"), fmt::format("{}\n", kNoon - 10 * kDayMs));
  }
}

// A log left by a kill is whole up to its index's last commit: the copy made
// before opening goes again.
TEST_F(DamagedLogTest, ALogCutOffInsideAnUnfinishedWriteIsNoDamage) {
  // A frame begun after the last commit (its page half written) is what a kill mid-write leaves.
  const auto size = fs::file_size(wal());
  std::string tail = read_file(wal()).substr(32, 24 + 100);
  std::ofstream(wal(), std::ios::binary | std::ios::app).write(tail.data(), std::streamsize(tail.size()));
  ASSERT_GT(fs::file_size(wal()), size);
  LogCapture log;
  auto opened = Dictionary::open(killed_, clock());
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_TRUE(asides_in(killed_.dict_dir).empty());
  EXPECT_FALSE(log.contains("write-ahead log was damaged"));
  EXPECT_EQ((*opened)->words().size(), 41u);
}

// A power cut leaves the index stale or zeroed, and the log's tail torn.
// Without an index only a commit of the log past a broken frame shows that
// committed changes are lost; a torn tail after the last commit never
// committed, and every committed row is there.
TEST_F(DamagedLogTest, WithoutAnIndexOnlyACommitPastABrokenFrameIsDamage) {
  constexpr size_t kHeader = 32;
  constexpr size_t kFrame = 24 + 4096;
  const auto torn_frame = [this] {
    std::string tail = read_file(wal()).substr(kHeader, 24 + 100);
    std::ofstream(wal(), std::ios::binary | std::ios::app).write(tail.data(), std::streamsize(tail.size()));
  };
  const auto whole_stale_frame = [this] {
    std::string frame = read_file(wal()).substr(kHeader, kFrame);
    std::ofstream(wal(), std::ios::binary | std::ios::app).write(frame.data(), std::streamsize(frame.size()));
  };
  const auto broken_middle_frame = [this] {
    const size_t frames = (fs::file_size(wal()) - kHeader) / kFrame;
    std::fstream f(wal(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kHeader + frames / 2 * kFrame + 24 + 100));
    f.put('\x7e');
  };
  const fs::path shm(killed_.db_file.string() + "-shm");
  const auto zero_index = [shm] { write_file(shm, std::string(fs::file_size(shm), '\0')); };
  const auto no_index = [shm] { fs::remove(shm); };
  struct Case {
    std::string name;
    std::function<void()> tail;
    std::function<void()> index;
    bool damage;
  };
  const Case cases[] = {
      {"torn frame, index zeroed", torn_frame, zero_index, false},
      {"torn frame, no index", torn_frame, no_index, false},
      {"a whole frame that breaks the chain last, index zeroed", whole_stale_frame, zero_index, false},
      {"a broken frame before later commits, index zeroed", broken_middle_frame, zero_index, true},
  };
  const auto pristine = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : pristine) write_file(killed_.dict_dir / name, bytes);
    for (const auto& aside : asides_in(killed_.dict_dir)) fs::remove_all(aside);
    c.tail();
    c.index();
    EXPECT_EQ(damaged::log_damage(killed_.db_file).has_value(), c.damage);
    LogCapture log;
    auto opened = Dictionary::open(killed_, clock());
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ((*opened)->log_was_damaged(), c.damage);
    EXPECT_EQ(log.contains("write-ahead log was damaged"), c.damage);
    EXPECT_EQ(asides_in(killed_.dict_dir).size(), c.damage ? 1u : 0u);
    if (!c.damage) {
      EXPECT_EQ((*opened)->words().size(), 41u);
    } else {
      EXPECT_LT((*opened)->words().size(), 41u);
    }
  }
}

// A damaged file is rebuilt from the snapshot at the launch that finds it, so
// the dictionary is writable again; its copy is made once, not at every launch.
TEST_F(DictTest, ADamagedDatabaseIsKeptAsideOnceAndRebuiltFromTheSnapshot) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"a damaged page", damage_page_two},
      {"no database any more", [](const fs::path& db) { write_file(db, std::string(fs::file_size(db), 'z')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brindor::testing::TempDir dir;
    const Paths paths = Paths::make(dir.path());
    testing::create_stamped_file(paths.db_file);
    {
      auto dict = Dictionary::open(paths, clock());
      ASSERT_TRUE(dict);
      for (int i = 0; i < 200; ++i) word_id(**dict, fmt::format("word{}", i));
      ASSERT_TRUE((*dict)->launch_snapshot());
    }
    c.damage(paths.db_file);
    ASSERT_EQ(Dictionary::open(paths, clock()).error().kind, OpenError::Kind::Unhealthy);
    ASSERT_EQ(Dictionary::open(paths, clock()).error().kind, OpenError::Kind::Unhealthy);
    ASSERT_EQ(asides_in(paths.dict_dir).size(), 1u) << "the same damaged file was copied twice";
    const std::string damaged = read_file(paths.db_file);

    LogCapture log;
    for (int launch = 0; launch < 2; ++launch) {
      SCOPED_TRACE(launch);
      route::Route route;
      route::open_at_launch(route, paths.data_dir, clock());
      ASSERT_NE(route.database(), nullptr) << "the damaged dictionary stayed read-only";
      EXPECT_EQ(route.database()->words().size(), launch == 0 ? 200u : 201u);
      EXPECT_TRUE(route.database()->add_word(fmt::format("after launch {}", launch)));
    }
    const auto asides = asides_in(paths.dict_dir);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(read_file(asides[0] / "dictionary.sqlite"), damaged);
    EXPECT_TRUE(log.contains(fmt::format("dictionary: the damaged database is kept aside in {}; a new one holds what "
                                         "of it still reads and what only vocab.json held: ",
                                         asides[0].string())));
    EXPECT_EQ(sqlite3_cli(paths.db_file, "PRAGMA quick_check").out, "ok\n");
  }
}

// Only what says the file itself is damaged leads to a rebuild; a file that
// could not be read just now, or one of another build, never does.
TEST(DamagedCheck, OnlyDamageToTheFileCounts) {
  struct Case {
    OpenError error;
    bool damage;
  };
  const Case cases[] = {
      {OpenError::unhealthy("*** in database main ***\nTree 2 page 2: invalid page type"), true},
      {OpenError::unhealthy("dictionary: file is not a database"), true},
      {OpenError::unhealthy("dictionary: database disk image is malformed"), true},
      {OpenError::unhealthy("dictionary: malformed database schema (word) - near \"x\""), true},
      {OpenError::unhealthy("dictionary: database is locked"), false},
      {OpenError::unhealthy("dictionary: disk I/O error"), false},
      {OpenError::newer(2), false},
      {OpenError::foreign(7), false},
      {OpenError::no_schema(), false},
      {OpenError::sqlite("dictionary: unable to open database file"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(damaged::is_damage(c.error), c.damage) << c.error.display();
}

// A database of a newer build is not damaged: it stays as it is, read-only.
TEST_F(DictTest, ANewerDatabaseStaysReadOnlyAndIsNotCopied) {
  cli(paths_.db_file, "PRAGMA application_id = 1112690244; PRAGMA user_version = 2; CREATE TABLE future(a);");
  const std::string before = read_file(paths_.db_file);
  route::Route route;
  route::open_at_launch(route, paths_.data_dir, clock());
  EXPECT_EQ(route.database(), nullptr);
  EXPECT_EQ(read_file(paths_.db_file), before);
  EXPECT_TRUE(asides_in(paths_.dict_dir).empty());
}

TEST_F(DictTest, DamagedPageNamesTheFirstProblem) {
  // The damaged case above compares with the sqlite3 command's own report; this pins its shape.
  cli(paths_.db_file, "PRAGMA application_id = 1112690244; PRAGMA user_version = 1; CREATE TABLE t(a TEXT);"
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200) "
                      "INSERT INTO t SELECT printf('row %d', x) FROM c;");
  damage_page_two(paths_.db_file);
  auto opened = Dictionary::open(paths_, clock());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Unhealthy);
  EXPECT_TRUE(opened.error().display().starts_with("quick_check failed: *** in database main ***"))
      << opened.error().display();
  EXPECT_NE(opened.error().display().find("Page 2"), std::string::npos);
}

TEST_F(DictTest, StampedEmptyFileReceivesTheWholeSchema) {
  auto dict = open();
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->published_generation(), 0);
  EXPECT_FALSE(dict->render_failed());
  EXPECT_EQ(dict->last_copy_day(), std::nullopt);
  EXPECT_FALSE(fs::exists(paths_.vocab_file)) << "opening renders nothing";

  auto objects = sqlite3_cli(paths_.db_file,
                             "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;");
  EXPECT_EQ(objects.out,
            "index|consent_one_live\nindex|heard_live_key\nindex|heard_live_text\nindex|heard_live_word\nindex|heard_snapshot\n"
            "index|origin_one\nindex|origin_snippet\nindex|origin_word\nindex|snippet_live_key\nindex|snippet_removed_key\n"
            "index|snippet_seed\n"
            "index|snippet_snapshot\nindex|suggestion_pending\nindex|take_by_time\nindex|take_result_engine\n"
            "index|take_word_by_word\nindex|word_live_key\nindex|word_live_order\nindex|word_live_state\n"
            "index|word_removed_key\n"
            "index|word_snapshot\n"
            "table|consent\ntable|heard_as\ntable|meta\ntable|origin\ntable|snippet\ntable|suggestion\n"
            "table|take\ntable|take_result\ntable|take_word\ntable|word\n"
            "trigger|gen_heard_del\ntrigger|gen_heard_ins\ntrigger|gen_heard_upd\ntrigger|gen_snip_del\n"
            "trigger|gen_snip_ins\ntrigger|gen_snip_upd\ntrigger|gen_word_del\ntrigger|gen_word_ins\n"
            "trigger|gen_word_upd\n");
  auto stamp = sqlite3_cli(paths_.db_file, "PRAGMA application_id; PRAGMA user_version; SELECT * FROM meta;");
  EXPECT_EQ(stamp.out, "1112690244\n1\nengine_generation|0\n");
  auto strict = sqlite3_cli(paths_.db_file, "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' "
                                            "AND name NOT LIKE 'sqlite_%' AND strict = 1;");
  EXPECT_EQ(strict.out, "10\n");
}

// A version-1 file written before the snapshot's indexes existed: it opens,
// keeps its version and its rows, and gains the indexes.
TEST_F(DictTest, AVersionOneFileWithoutTheSnapshotIndexesGainsThemAtOpen) {
  testing::create_stamped_file(paths_.db_file);
  {
    auto conn = sqlite::Connection::open(paths_.db_file, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_script(schema::schema_v1));
    ASSERT_TRUE(conn->execute("INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) "
                              "VALUES ('00000000-0000-4000-8000-0000000000aa', 'Ada', 'ada', 1, 0, 1)"));
  }
  auto dict = open();
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->words(), std::vector<std::string>{"Ada"});
  auto found = sqlite3_cli(paths_.db_file,
                           "PRAGMA user_version; SELECT name FROM sqlite_schema WHERE name LIKE '%snapshot' "
                           "OR name = 'word_live_state' ORDER BY name;");
  EXPECT_EQ(found.out, "1\nheard_snapshot\nsnippet_snapshot\nword_live_state\nword_snapshot\n");
}

TEST_F(DictTest, BothConnectionsRunWalWithForeignKeys) {
  auto dict = open();
  ASSERT_TRUE(dict);
  for (bool writer : {true, false}) {
    SCOPED_TRACE(writer ? "writer" : "reader");
    auto locked = writer ? dict->lock_writer() : dict->lock_reader();
    for (auto [pragma, expected] : {std::pair{"PRAGMA journal_mode", "wal"}, std::pair{"PRAGMA foreign_keys", "1"},
                                    std::pair{"PRAGMA synchronous", "1"}, std::pair{"PRAGMA secure_delete", "1"}}) {
      auto stmt = locked.conn().prepare(pragma);
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->step().value_or(false));
      EXPECT_EQ(stmt->text(0), expected) << pragma;
    }
  }
}

TEST_F(DictTest, CurrentFileOpensUnchangedWithItsGeneration) {
  {
    auto dict = open();
    ASSERT_TRUE(dict);
    ASSERT_TRUE(dict->act([](sqlite::Connection& c, int64_t now) -> std::expected<void, Error> {
      auto id = rows::insert_word(c, "Ada", std::nullopt, 0, now, rows::OriginSource::Typed);
      if (!id) return std::unexpected(id.error());
      return {};
    }));
  }
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->published_generation(), 1);
  EXPECT_EQ(again->words(), std::vector<std::string>{"Ada"});
}

TEST_F(DictTest, StampedFileWithForeignTablesIsRefusedWithoutChange) {
  // Our stamp at version 0 over tables of its own: the schema cannot go in, and the file stays as it was.
  cli(paths_.db_file, "PRAGMA application_id = 1112690244; CREATE TABLE word(x);");
  const auto before = read_file(paths_.db_file);
  auto opened = Dictionary::open(paths_, clock());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Sqlite);
  EXPECT_EQ(opened.error().display(), "dictionary: table word already exists");
  EXPECT_EQ(sqlite3_cli(paths_.db_file, "PRAGMA user_version; SELECT count(*) FROM sqlite_schema;").out, "0\n1\n");
}

struct DayCase {
  const char* tz;
  int64_t millis;
  const char* day;
};

TEST(LocalDay, FloorsToTheSecondAndUsesTheLocalZone) {
  const DayCase cases[] = {
      {"UTC0", 0, "1970-01-01"},
      {"UTC0", -1, "1969-12-31"},
      {"UTC0", 86'399'999, "1970-01-01"},
      {"UTC0", 86'400'000, "1970-01-02"},
      {"EST5", 0, "1969-12-31"},
      {"JST-9", -1, "1970-01-01"},
      {"JST-9", testing::kNoon + 12 * 3'600'000, "2026-03-02"},
  };
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved ? saved : "";
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(local_day(c.millis), c.day) << c.tz << " " << c.millis;
  }
  if (saved) ::setenv("TZ", saved_tz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace brindor::dictionary
