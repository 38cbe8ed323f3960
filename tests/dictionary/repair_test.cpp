// The launch's repair of a damaged dictionary: what SQLite can still read of
// the damaged file is carried into the new one (ids, dates, the trash,
// corrections, snippets), vocab.json adds what only it holds, and the
// damaged files are kept aside once, as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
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
  // then many words, some of them removed early and late; then snippets too
  // long for one page, when asked for.
  void build(size_t long_snippets = 0) {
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
    for (size_t i = 0; i < long_snippets; ++i) {
      ASSERT_TRUE(dict->add_snippet({fmt::format("long {}", i), std::string(9000 + i, 'a' + i % 26), "long"}));
    }
    ASSERT_TRUE(dict->launch_snapshot());
    live_words_ = dict->words().size();
  }

  // A run that ended before its last close: the statements' change lives only in the log.
  void leave_in_the_log(std::string_view sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(paths_.db_file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_GT(fs::file_size(paths_.db_file.string() + "-wal"), 0u);
  }

  // One more snippet that lives only in the log.
  void leave_a_log() {
    leave_in_the_log(
        "INSERT INTO snippet (id, trigger, trigger_key, expansion, created_at, legacy_rank, updated_at) "
        "VALUES ('s-log', 'omw', 'omw', 'on my way', 5, 9, 5)");
  }

  // The pages of one b-tree of the given kind ("leaf", "internal"), in key
  // order, each with its number of cells.
  std::vector<std::pair<size_t, size_t>> pages_of(std::string_view tree, std::string_view kind) const {
    std::vector<std::pair<size_t, size_t>> out;
    for (const auto& line : query(paths_.db_file, fmt::format("SELECT pageno || ' ' || ncell FROM dbstat WHERE name = "
                                                             "'{}' AND pagetype = '{}' ORDER BY path",
                                                             tree, kind))) {
      out.emplace_back(std::stoul(line.substr(0, line.find(' '))), std::stoul(line.substr(line.find(' ') + 1)));
    }
    return out;
  }

  // Garbage over whole pages of the file, written as a failing disk would.
  void damage_pages(const std::vector<size_t>& pages) const {
    std::fstream f(paths_.db_file, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(4096, '\x5a');
    for (const size_t page : pages) {
      f.seekp(static_cast<std::streamoff>((page - 1) * 4096));
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    ASSERT_TRUE(f.good());
  }

  // Garbage over a leaf page of the word table in the middle of its rows;
  // answers the positions, in rowid order, of the rows it held.
  std::pair<size_t, size_t> damage_a_middle_word_page() {
    const auto leaves = pages_of("word", "leaf");
    EXPECT_GE(leaves.size(), 3u);
    size_t first = 0;
    const size_t middle = leaves.size() / 2;
    for (size_t i = 0; i < middle; ++i) first += leaves[i].second;
    damage_pages({leaves[middle].first});
    return {first, first + leaves[middle].second};
  }

  // One launch at noon, which must end on the database route with these
  // many live words (and snippets, when given).
  void launch_repaired(size_t words, std::optional<size_t> snippets = std::nullopt) {
    set_now(kNoon);
    route::Route route;
    route::open_at_launch(route, paths_.data_dir, clock());
    ASSERT_NE(route.database(), nullptr) << "the damaged dictionary stayed read-only";
    EXPECT_EQ(route.database()->words().size(), words);
    if (snippets) {
      EXPECT_EQ(route.database()->snippets().size(), *snippets);
    }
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

    LogCapture log;
    launch_repaired(live_words_);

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

// Every leaf of the word and snippet tables is sound but the pages above
// them are not: the rows are read from the leaves (and the pages a long
// snippet goes on to), each one the table's id index names, so no row,
// removed or live, loses a value, the last change in the log included.
TEST_F(RepairTest, RowsUnderADamagedInteriorPageAreReadFromTheirLeaves) {
  constexpr size_t kLongSnippets = 40;
  constexpr std::string_view kWholeWords = "SELECT rowid, * FROM word ORDER BY rowid";
  constexpr std::string_view kWholeSnippets = "SELECT rowid, * FROM snippet ORDER BY rowid";
  for (const bool with_log : {false, true}) {
    SCOPED_TRACE(with_log ? "a word's last change in the log" : "without a log");
    fs::remove_all(paths_.data_dir);
    build(kLongSnippets);
    auto words = query(paths_.db_file, std::string(kWholeWords));
    ASSERT_EQ(words.size(), kWords + 2);
    const auto snippets = query(paths_.db_file, std::string(kWholeSnippets));
    ASSERT_EQ(snippets.size(), kLongSnippets + 1);
    const auto forms = query(paths_.db_file, std::string(kFormRows));
    std::vector<size_t> interior;
    for (const auto* tree : {"word", "snippet"}) {
      const auto pages = pages_of(tree, "internal");
      ASSERT_FALSE(pages.empty()) << tree;
      for (const auto& [page, cells] : pages) interior.push_back(page);
    }
    if (with_log) {
      const size_t rowid = kWords / 2;
      ASSERT_TRUE(words[rowid - 1].starts_with(fmt::format("{}|", rowid)));
      words[rowid - 1] = query(paths_.db_file, fmt::format("SELECT rowid, id, text, text_key, bias_weight, disabled_at, "
                                                           "created_at, legacy_rank, 7, removed_at FROM word WHERE "
                                                           "rowid = {}",
                                                           rowid))
                             .at(0);
      // From here on no sqlite3 command runs: its close would fold the log into the file.
      leave_in_the_log(fmt::format("UPDATE word SET updated_at = 7 WHERE rowid = {}", rowid));
    }
    damage_pages(interior);

    LogCapture log;
    launch_repaired(live_words_, kLongSnippets + 1);
    EXPECT_EQ(query(paths_.db_file, std::string(kWholeWords)), words);
    EXPECT_EQ(query(paths_.db_file, std::string(kWholeSnippets)), snippets);
    EXPECT_EQ(query(paths_.db_file, std::string(kFormRows)), forms);
    EXPECT_TRUE(log.contains(fmt::format("what only vocab.json held: {} words, 2 corrections, {} snippets", kWords + 2,
                                         kLongSnippets + 1)));
    EXPECT_TRUE(log.contains("from vocab.json 0 words, 0 corrections, 0 snippets, 0 edits"));
  }
}

// Two damaged runs of leaves with a sound leaf between them: the rows of the
// sound leaf are carried over with their ids and dates. The id index is
// damaged too, so only the table's own tree gives them back.
TEST_F(RepairTest, ASoundLeafBetweenTwoDamagedRunsIsCarriedOver) {
  constexpr size_t kTerms = 1200;
  struct Case {
    size_t first_damaged;  // leaves count from 0, in rowid order
    size_t sound;          // damaged from first_damaged up to it, and the leaf after it
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{1, 3}, Case{1, 4}, Case{1, 5}, Case{2, 7}}) {
    SCOPED_TRACE(fmt::format("leaves {} to {} and {} damaged", c.first_damaged, c.sound - 1, c.sound + 1));
    fs::remove_all(paths_.data_dir);
    set_now(kNoon - kDayMs);
    {
      auto dict = open();
      ASSERT_TRUE(dict);
      run_sql(*dict, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                 "INSERT INTO word (id, text, text_key, created_at, updated_at) "
                                 "SELECT printf('%08d-0000-4000-8000-000000000000', i), printf('term %04d', i), "
                                 "printf('term %04d', i), 1000 + i, 1000 + i FROM n",
                                 kTerms));
      ASSERT_TRUE(dict->launch_snapshot());
    }
    const auto leaves = pages_of("word", "leaf");
    ASSERT_GT(leaves.size(), c.sound + 2);
    // Rowids run from 1 in insertion order.
    std::vector<std::pair<size_t, size_t>> rowids;
    for (size_t from = 1; const auto& [page, cells] : leaves) {
      rowids.emplace_back(from, from + cells - 1);
      from += cells;
    }
    const auto rows_of = [&](size_t leaf) {
      return query(paths_.db_file, fmt::format("SELECT id || ' ' || created_at FROM word WHERE rowid BETWEEN {} AND "
                                               "{} ORDER BY rowid",
                                               rowids[leaf].first, rowids[leaf].second));
    };
    const auto sound_rows = rows_of(c.sound);
    const auto lost_rows = rows_of(c.sound + 1);
    std::vector<size_t> pages;
    for (size_t leaf = c.first_damaged; leaf <= c.sound + 1; ++leaf) {
      if (leaf != c.sound) pages.push_back(leaves[leaf].first);
    }
    for (const auto& [page, cells] : pages_of("sqlite_autoindex_word_1", "internal")) pages.push_back(page);
    damage_pages(pages);

    launch_repaired(kTerms);
    const auto after = query(paths_.db_file, "SELECT id || ' ' || created_at FROM word");
    const std::set<std::string> kept(after.begin(), after.end());
    for (const auto& row : sound_rows) EXPECT_TRUE(kept.contains(row)) << "not carried over: " << row;
    for (const auto& row : lost_rows) EXPECT_FALSE(kept.contains(row)) << row;
  }
}

// A folder where the write-ahead log or its index belongs is a damaged log:
// it is kept aside and cleared, and the dictionary opens writable with what
// its file and a log that is a file still hold.
TEST_F(RepairTest, AFolderInTheLogsPlaceIsADamagedLog) {
  struct Case {
    std::string_view suffix;
    bool with_log;  // the last change is in a log file beside the folder
    std::string_view why;
  };
  for (const Case c : {Case{"-wal", false, "a folder stands in its place"},
                       Case{"-shm", false, "a folder stands in its index's place"},
                       Case{"-shm", true, "a folder stands in its index's place"}}) {
    SCOPED_TRACE(fmt::format("{}{}", c.suffix, c.with_log ? " beside a log" : ""));
    fs::remove_all(paths_.data_dir);
    build();
    const fs::path folder(paths_.db_file.string() + std::string(c.suffix));
    if (c.with_log) {
      leave_a_log();
      fs::remove(folder);
    }
    fs::create_directories(folder / "inside");
    write_file(folder / "inside" / "note", "not a log");
    LogCapture log;
    for (int launch = 0; launch < 2; ++launch) {
      SCOPED_TRACE(launch);
      route::Route route;
      route::open_at_launch(route, paths_.data_dir, clock());
      ASSERT_NE(route.database(), nullptr) << "the dictionary stayed read-only";
      EXPECT_EQ(route.database()->words().size(), launch == 0 ? live_words_ : live_words_ + 1);
      EXPECT_EQ(route.database()->snippets().size(), c.with_log ? 2u : 1u);
      EXPECT_TRUE(route.database()->add_word(fmt::format("after launch {}", launch)));
    }
    EXPECT_FALSE(fs::exists(folder) && fs::is_directory(folder));
    const auto asides = asides_in(paths_.dict_dir);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(read_file(asides[0] / folder.filename() / "inside" / "note"), "not a log");
    EXPECT_EQ(fs::is_regular_file(asides[0] / "dictionary.sqlite-wal"), c.with_log);
    EXPECT_TRUE(log.contains(fmt::format("dictionary: the write-ahead log was damaged ({})", c.why)));
    EXPECT_FALSE(log.contains("open failed"));
  }
}

}  // namespace
}  // namespace brindor::dictionary::testing
