// The launch's repair of a damaged dictionary: what SQLite can still read of
// the damaged file is carried into the new one (ids, dates, the trash,
// corrections, snippets), vocab.json adds what only it holds, and the
// damaged files are kept aside once, as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "dict_fixture.h"
#include "dictionary/launch_snapshot.h"
#include "dictionary/route.h"
#include "dictionary/snippets.h"
#include "dictionary/words.h"

namespace brindor::dictionary::testing {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> query(const fs::path& db, const std::string& sql) {
  auto r = sqlite3_cli(db, sql);
  EXPECT_EQ(r.status, 0) << sql;
  return lines_of(r.out);
}

std::vector<fs::path> asides_in(const fs::path& dict_dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dict_dir)) {
    if (entry.path().filename().string().starts_with("damaged-")) out.push_back(entry.path());
  }
  return out;
}

constexpr std::string_view kWordRows =
    "SELECT id, text, created_at, updated_at, ifnull(removed_at, '-') FROM word ORDER BY rowid";
constexpr std::string_view kFormRows = "SELECT id, text, written, word_id, created_at FROM heard_as ORDER BY rowid";
constexpr std::string_view kSnippetRows = "SELECT id, trigger, expansion, created_at FROM snippet ORDER BY rowid";
constexpr size_t kWords = 300;

class RepairTest : public DictTest {
 protected:
  // Corrections first, so their targets sit on the word table's first page;
  // then many words, some of them removed early and late.
  void build() {
    set_now(kNoon - 10 * kDayMs);
    auto dict = open();
    ASSERT_TRUE(dict);
    ASSERT_TRUE(dict->add_correction("post gres", "Postgres"));
    ASSERT_TRUE(dict->add_correction("jay son", "JSON"));
    ASSERT_TRUE(dict->add_snippet({"brb", "be right back", ""}));
    std::vector<std::string> ids;
    for (size_t i = 0; i < kWords; ++i) {
      auto added = dict->add_word(fmt::format("word {:03} {}", i, std::string(60, 'x')));
      ASSERT_TRUE(added && added->word);
      ids.push_back(added->word->id);
    }
    ASSERT_TRUE(dict->remove_words({ids[1], ids[2], ids[kWords - 2]}));
    ASSERT_TRUE(dict->launch_snapshot());
    live_words_ = dict->words().size();
  }

  // A run that ended before its last close: one more snippet lives only in the log.
  void leave_a_log() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(paths_.db_file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO snippet (id, trigger, trigger_key, expansion, created_at, legacy_rank, "
                           "updated_at) VALUES ('s-log', 'omw', 'omw', 'on my way', 5, 9, 5)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_GT(fs::file_size(paths_.db_file.string() + "-wal"), 0u);
  }

  // Garbage over a leaf page of the word table in the middle of its rows;
  // answers the positions, in rowid order, of the rows it held.
  std::pair<size_t, size_t> damage_a_middle_word_page() {
    const auto leaves =
        query(paths_.db_file, "SELECT pageno || ' ' || ncell FROM dbstat WHERE name = 'word' AND pagetype = 'leaf' "
                              "ORDER BY path");
    EXPECT_GE(leaves.size(), 3u);
    size_t first = 0;
    const size_t middle = leaves.size() / 2;
    for (size_t i = 0; i < middle; ++i) first += std::stoul(leaves[i].substr(leaves[i].find(' ') + 1));
    const auto& chosen = leaves[middle];
    const size_t page = std::stoul(chosen.substr(0, chosen.find(' ')));
    const size_t cells = std::stoul(chosen.substr(chosen.find(' ') + 1));
    std::fstream f(paths_.db_file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((page - 1) * 4096));
    const std::string garbage(4096, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    return {first, first + cells};
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file(paths_.db_file.string() + suffix);
      if (fs::exists(file)) out[file.filename().string()] = read_file(file);
    }
    return out;
  }

  size_t live_words_ = 0;
};

// One damaged page loses only its own rows: every other word keeps its id
// and dates, removed words stay in the trash, corrections and snippets keep
// their ids, and the lost page's live words come back from vocab.json.
TEST_F(RepairTest, ADamagedPageLosesOnlyItsRowsAndTheRestIsCarriedOver) {
  enum class Log { None, WithIndex, WithoutIndex };
  for (const Log left : {Log::None, Log::WithIndex, Log::WithoutIndex}) {
    SCOPED_TRACE(left == Log::None ? "without a log" : left == Log::WithIndex ? "the last change in the log"
                                                                               : "the log without its index");
    const bool with_log = left != Log::None;
    fs::remove_all(paths_.data_dir);
    build();
    const auto words = query(paths_.db_file, std::string(kWordRows));
    const auto forms = query(paths_.db_file, std::string(kFormRows));
    auto snippets = query(paths_.db_file, std::string(kSnippetRows));
    ASSERT_EQ(snippets.size(), 1u);
    const auto [lost_from, lost_to] = damage_a_middle_word_page();
    // From here on no sqlite3 command runs: its close would fold the log into the file.
    if (with_log) {
      leave_a_log();
      snippets.push_back("s-log|omw|on my way|5");
    }
    // Opening makes a new index, which a second copy of the files would hold.
    if (left == Log::WithoutIndex) fs::remove(paths_.db_file.string() + "-shm");
    const auto damaged = files();
    ASSERT_EQ(damaged.contains("dictionary.sqlite-wal"), with_log);

    set_now(kNoon);
    LogCapture log;
    {
      route::Route route;
      route::open_at_launch(route, paths_.data_dir, clock());
      ASSERT_NE(route.database(), nullptr) << "the damaged dictionary stayed read-only";
      EXPECT_EQ(route.database()->words().size(), live_words_);
    }

    const auto after = query(paths_.db_file, std::string(kWordRows));
    const std::set<std::string> kept(after.begin(), after.end());
    std::set<std::string> lost_texts;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i >= lost_from && i < lost_to) {
        const auto text = words[i].substr(37, words[i].find('|', 37) - 37);
        if (words[i].ends_with("|-")) lost_texts.insert(text);
        EXPECT_FALSE(kept.contains(words[i])) << words[i];
        continue;
      }
      EXPECT_TRUE(kept.contains(words[i])) << "not carried over: " << words[i];
    }
    ASSERT_FALSE(lost_texts.empty());
    // The lost page's live words come back from vocab.json, as new rows.
    for (const auto& text : lost_texts) {
      EXPECT_EQ(query(paths_.db_file, fmt::format("SELECT created_at, removed_at IS NULL FROM word WHERE text = '{}'",
                                                  text)),
                std::vector<std::string>{fmt::format("{}|1", kNoon)})
          << text;
    }
    EXPECT_EQ(query(paths_.db_file, "SELECT count(*) FROM word WHERE removed_at IS NOT NULL"),
              std::vector<std::string>{"3"});
    EXPECT_EQ(query(paths_.db_file, std::string(kFormRows)), forms);
    EXPECT_EQ(query(paths_.db_file, std::string(kSnippetRows)), snippets);
    EXPECT_EQ(sqlite3_cli(paths_.db_file, "PRAGMA quick_check").out, "ok\n");

    // Kept aside once, byte for byte as the launch found the files.
    const auto asides = asides_in(paths_.dict_dir);
    ASSERT_EQ(asides.size(), 1u);
    std::map<std::string, std::string> copied;
    for (const auto& entry : fs::directory_iterator(asides[0])) copied[entry.path().filename().string()] = read_file(entry.path());
    EXPECT_EQ(copied, damaged);
    EXPECT_TRUE(log.contains("dictionary: the database is damaged: quick_check failed: "));
    EXPECT_TRUE(log.contains(fmt::format("dictionary: the damaged database is kept aside in {}; a new one holds what "
                                         "of it still reads and what only vocab.json held: ",
                                         asides[0].string())));

    // The next launch finds a sound database and repairs nothing.
    LogCapture next;
    route::Route again;
    route::open_at_launch(again, paths_.data_dir, clock());
    ASSERT_NE(again.database(), nullptr);
    EXPECT_EQ(asides_in(paths_.dict_dir).size(), 1u);
    EXPECT_FALSE(next.contains("damaged"));
    EXPECT_TRUE(next.contains("dictionary: snapshot current"));
  }
}

// A folder where the write-ahead log or its index belongs is a damaged log:
// it is kept aside and cleared, and the dictionary opens writable with what
// its file holds.
TEST_F(RepairTest, AFolderInTheLogsPlaceIsADamagedLog) {
  struct Case {
    std::string_view suffix;
    std::string_view why;
  };
  for (const Case c : {Case{"-wal", "a folder stands in its place"}, Case{"-shm", "a folder stands in its index's place"}}) {
    SCOPED_TRACE(c.suffix);
    fs::remove_all(paths_.data_dir);
    build();
    const fs::path folder(paths_.db_file.string() + std::string(c.suffix));
    fs::create_directories(folder / "inside");
    write_file(folder / "inside" / "note", "not a log");
    LogCapture log;
    for (int launch = 0; launch < 2; ++launch) {
      SCOPED_TRACE(launch);
      route::Route route;
      route::open_at_launch(route, paths_.data_dir, clock());
      ASSERT_NE(route.database(), nullptr) << "the dictionary stayed read-only";
      EXPECT_EQ(route.database()->words().size(), launch == 0 ? live_words_ : live_words_ + 1);
      EXPECT_TRUE(route.database()->add_word(fmt::format("after launch {}", launch)));
    }
    EXPECT_FALSE(fs::exists(folder) && fs::is_directory(folder));
    const auto asides = asides_in(paths_.dict_dir);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(read_file(asides[0] / folder.filename() / "inside" / "note"), "not a log");
    EXPECT_TRUE(log.contains(fmt::format("dictionary: the write-ahead log was damaged ({})", c.why)));
    EXPECT_FALSE(log.contains("open failed"));
  }
}

}  // namespace
}  // namespace brindor::dictionary::testing
