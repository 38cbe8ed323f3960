#include "dictionary/repair.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "dictionary/damaged.h"
#include "dictionary/leaf_rows.h"
#include "dictionary/migrate.h"
#include "dictionary/schema.h"
#include "dictionary/snapshot.h"
#include "util/read_file.h"

namespace brindor::dictionary::repair {

namespace fs = std::filesystem;

namespace {

constexpr int kCreateFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;
constexpr std::array<std::string_view, 4> kWorkFiles = {"", "-wal", "-shm", "-journal"};
constexpr int64_t kFirstRowid = std::numeric_limits<int64_t>::min();
constexpr int64_t kLastRowid = std::numeric_limits<int64_t>::max();
// How many rowids before a start that reads again are tried one by one.
constexpr uint64_t kScanned = uint64_t(1) << 16;

struct Table {
  std::string_view name;
  bool rowid;
  uint64_t RepairReport::*count;
};

// Rows a later table refers to come first, so the new file's foreign keys hold.
constexpr std::array<Table, 9> kTables = {{
    {"consent", true, &RepairReport::other},
    {"word", true, &RepairReport::words},
    {"snippet", true, &RepairReport::snippets},
    {"take", true, &RepairReport::other},
    {"heard_as", true, &RepairReport::corrections},
    {"origin", true, &RepairReport::other},
    {"take_word", false, &RepairReport::other},
    {"take_result", false, &RepairReport::other},
    {"suggestion", true, &RepairReport::other},
}};

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

// Distances between rowids, which span more than a signed number holds.
uint64_t gap(int64_t from, int64_t to) { return static_cast<uint64_t>(to) - static_cast<uint64_t>(from); }
int64_t ahead(int64_t from, uint64_t by) { return static_cast<int64_t>(static_cast<uint64_t>(from) + by); }
int64_t behind(int64_t from, uint64_t by) { return static_cast<int64_t>(static_cast<uint64_t>(from) - by); }

// The table's columns in the new file, in their order.
std::expected<std::vector<std::string>, Error> columns_of(sqlite::Connection& fresh, std::string_view table) {
  auto stmt = fresh.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, table);
  std::vector<std::string> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    out.push_back(stmt->text(0));
  }
}

// The damaged file's leaf pages, read once for every table whose tree broke.
class LeafSource {
 public:
  explicit LeafSource(fs::path db_file) : db_file_(std::move(db_file)) {}

  // A file that cannot be read gives no rows.
  const std::vector<leaf_rows::Row>& rows() {
    if (!rows_) {
      auto read = leaf_rows::read(db_file_);
      rows_ = read ? std::move(*read) : std::vector<leaf_rows::Row>();
    }
    return *rows_;
  }

 private:
  fs::path db_file_;
  std::optional<std::vector<leaf_rows::Row>> rows_;
};

void bind_value(sqlite::Statement& stmt, int index, const leaf_rows::Value& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    stmt.bind_int(index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    stmt.bind_real(index, *real);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    stmt.bind_text(index, *text);
  } else {
    stmt.bind_null(index);
  }
}

// The column of the table's one-column primary key and the name of its
// index; none for a table without one.
std::optional<std::pair<std::string, std::string>> key_index(sqlite::Connection& damaged, std::string_view table) {
  auto index = damaged.prepare("SELECT name FROM pragma_index_list(?1) WHERE origin = 'pk'");
  if (!index) return std::nullopt;
  index->bind_text(1, table);
  if (auto row = index->step(); !row || !*row) return std::nullopt;
  std::string name = index->text(0);
  auto column = damaged.prepare("SELECT name FROM pragma_index_info(?1)");
  if (!column) return std::nullopt;
  column->bind_text(1, name);
  if (auto row = column->step(); !row || !*row) return std::nullopt;
  std::string key = column->text(0);
  if (auto more = column->step(); !more || *more) return std::nullopt;
  return std::pair{std::move(key), std::move(name)};
}

struct Copier {
  sqlite::Connection& damaged;
  sqlite::Connection& fresh;
  std::string_view table;
  std::vector<std::string> names;  // the columns, in the new file's order
  std::string read_sql;    // rowid tables: rowid first, from ?1 on in rowid order
  std::string insert_sql;  // the columns from ?1 on; rowid tables: the rowid after them, so rows keep their place
  bool rowid = true;
  std::unordered_set<int64_t> seen;  // rowids the tree gave

  static std::expected<Copier, Error> make(sqlite::Connection& damaged, sqlite::Connection& fresh, const Table& t) {
    auto names = columns_of(fresh, t.name);
    if (!names) return std::unexpected(names.error());
    std::string list;
    std::string params;
    for (size_t i = 0; i < names->size(); ++i) {
      list += fmt::format("{}\"{}\"", i ? ", " : "", (*names)[i]);
      params += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    Copier copier{damaged, fresh, t.name, std::move(*names), {}, {}, t.rowid, {}};
    if (t.rowid) {
      copier.read_sql =
          fmt::format("SELECT rowid, {} FROM \"{}\" NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid", list, t.name);
      copier.insert_sql = fmt::format("INSERT INTO main.\"{}\" (rowid, {}) VALUES (?{}, {})", t.name, list,
                                      copier.names.size() + 1, params);
    } else {
      copier.read_sql = fmt::format("SELECT {} FROM \"{}\"", list, t.name);
      copier.insert_sql = fmt::format("INSERT INTO main.\"{}\" ({}) VALUES ({})", t.name, list, params);
    }
    return copier;
  }

  int columns() const { return static_cast<int>(names.size()); }

  // A row the new file refuses (a correction of a word that was lost, a
  // second live word of one key) is left out.
  std::expected<bool, Error> run_insert(sqlite::Statement& stmt) {
    auto ran = stmt.run();
    if (ran) return true;
    if (ran.error().code == SQLITE_CONSTRAINT) return false;
    return fail(ran.error());
  }

  // One row that read through the tree.
  std::expected<bool, Error> insert(const sqlite::Statement& row) {
    auto stmt = fresh.cached(insert_sql);
    if (!stmt) return fail(stmt.error());
    const int first = rowid ? 1 : 0;
    for (int i = 0; i < columns(); ++i) stmt->bind_column(i + 1, row, first + i);
    if (rowid) stmt->bind_column(columns() + 1, row, 0);
    return run_insert(*stmt);
  }

  // One row read from a leaf page, of as many values as the table has columns.
  std::expected<bool, Error> insert(const leaf_rows::Row& row) {
    auto stmt = fresh.cached(insert_sql);
    if (!stmt) return fail(stmt.error());
    for (size_t i = 0; i < row.values.size(); ++i) bind_value(*stmt, static_cast<int>(i) + 1, row.values[i]);
    stmt->bind_int(columns() + 1, row.rowid);
    return run_insert(*stmt);
  }

  // Whether the table reads again from this rowid on: its next row, or its end.
  bool reads_from(int64_t rowid_from) {
    auto stmt = damaged.cached(read_sql);
    if (!stmt) return false;
    stmt->bind_int(1, rowid_from);
    return stmt->step().has_value();
  }

  // A start past `bad` (a start that does not read) from which the table
  // reads; none when nothing past it does. The reads fail for a run of starts over the damage and succeed
  // past it: a widening search finds a start that reads, halving then finds
  // where the run of starts that read begins.
  std::optional<int64_t> reading_start_after(int64_t bad) {
    int64_t good = 0;
    for (uint64_t step = 1;; step *= 2) {
      if (gap(bad, kLastRowid) <= step) {
        if (!reads_from(kLastRowid)) return std::nullopt;
        good = kLastRowid;
        break;
      }
      const int64_t next = ahead(bad, step);
      if (reads_from(next)) {
        good = next;
        break;
      }
      bad = next;
    }
    while (gap(bad, good) > 1) {
      const int64_t mid = ahead(bad, gap(bad, good) / 2);
      (reads_from(mid) ? good : bad) = mid;
    }
    return good;
  }

  // The least rowid past `bad` from which the table reads again; none when
  // nothing past it does. Starts that read need not be one run: a sound page
  // between two damaged runs makes a run of its own, which the widening
  // search may jump over, so the starts before the one it found are tried
  // too, one by one (the nearest kScanned of them).
  std::optional<int64_t> resume_after(int64_t bad) {
    const auto good = reading_start_after(bad);
    if (!good) return std::nullopt;
    const int64_t from = gap(bad, *good) > kScanned ? behind(*good, kScanned) : bad;
    for (int64_t start = ahead(from, 1); start != *good; start = ahead(start, 1)) {
      if (reads_from(start)) return start;
    }
    return good;
  }

  // Reads from `from` on until the table ends or a read fails; answers the
  // start that failed, or none at the end.
  std::expected<std::optional<int64_t>, Error> copy_run(int64_t from, RepairReport& report, uint64_t& count) {
    auto stmt = damaged.cached(read_sql);
    if (!stmt) return std::optional<int64_t>();  // the damaged file has no such table any more
    if (rowid) stmt->bind_int(1, from);
    int64_t next = from;
    while (true) {
      auto row = stmt->step();
      if (!row) return rowid ? std::optional<int64_t>(next) : std::nullopt;
      if (!*row) return std::optional<int64_t>();
      auto inserted = insert(*stmt);
      if (!inserted) return std::unexpected(inserted.error());
      ++(*inserted ? count : report.unfit);
      if (!rowid) continue;
      const int64_t read = stmt->integer(0);
      seen.insert(read);
      if (read == kLastRowid) return std::optional<int64_t>();
      next = read + 1;
    }
  }

  // The rows the table's key index names that the tree did not give, by
  // rowid, with their keys; read as far as the index reads.
  std::unordered_map<int64_t, std::string> unseen_keys(const std::string& key, const std::string& index) {
    std::unordered_map<int64_t, std::string> out;
    auto stmt = damaged.prepare(fmt::format("SELECT \"{}\", rowid FROM \"{}\" INDEXED BY \"{}\"", key, table, index));
    if (!stmt) return out;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) return out;
      if (!seen.contains(stmt->integer(1))) out.emplace(stmt->integer(1), stmt->text(0));
    }
  }

  // A damaged page above sound leaves hides their rows from the tree: the
  // rows the key index still names are looked for on the leaf pages, each
  // taken when its rowid and key both match.
  std::expected<void, Error> copy_from_leaves(LeafSource& leaves, RepairReport& report, uint64_t& count) {
    const auto keyed = key_index(damaged, table);
    if (!keyed) return {};
    const auto column = std::find(names.begin(), names.end(), keyed->first);
    if (column == names.end()) return {};
    const size_t key_at = static_cast<size_t>(column - names.begin());
    auto wanted = unseen_keys(keyed->first, keyed->second);
    if (wanted.empty()) return {};
    for (const auto& row : leaves.rows()) {
      const auto found = wanted.find(row.rowid);
      if (found == wanted.end() || row.values.size() != names.size()) continue;
      const auto* key = std::get_if<std::string>(&row.values[key_at]);
      if (!key || *key != found->second) continue;
      wanted.erase(found);
      auto inserted = insert(row);
      if (!inserted) return std::unexpected(inserted.error());
      ++(*inserted ? count : report.unfit);
    }
    return {};
  }

  std::expected<void, Error> copy(LeafSource& leaves, RepairReport& report, uint64_t& count) {
    int64_t from = kFirstRowid;
    bool broke = false;
    while (true) {
      auto failed = copy_run(from, report, count);
      if (!failed) return std::unexpected(failed.error());
      if (!*failed) break;
      broke = true;
      auto resume = resume_after(**failed);
      if (!resume) break;
      from = *resume;
    }
    if (!broke) return {};
    return copy_from_leaves(leaves, report, count);
  }
};

void remove_work_files(const fs::path& file) {
  std::error_code ec;
  for (auto suffix : kWorkFiles) fs::remove(fs::path(file.string() + std::string(suffix)), ec);
}

// The damaged file for reading; closing it leaves its log as it is.
std::optional<sqlite::Connection> open_damaged(const fs::path& db_file) {
  auto conn = sqlite::Connection::open(db_file, kOpenFlags);
  if (!conn || !conn->keep_log_on_close(true) || !conn->set_busy_timeout(kBusyTimeoutMs)) return std::nullopt;
  return std::move(*conn);
}

util::Json snapshot_body(const Paths& paths, bool& unreadable) {
  auto bytes = util::read_file(paths.vocab_file);
  if (bytes) return snapshot::parse_body(*bytes);
  unreadable = bytes.error() != ENOENT;
  return util::Json::object();
}

std::expected<RepairReport, std::string> build(const Paths& paths, int64_t now) {
  RepairReport report;
  const util::Json body = snapshot_body(paths, report.vocab_unreadable);
  remove_work_files(paths.migrating_file);
  auto fresh = sqlite::Connection::open(paths.migrating_file, kCreateFlags);
  if (!fresh) return std::unexpected(db(fresh.error()).message);
  if (auto ready = apply_pragmas(*fresh, true); !ready) return std::unexpected(ready.error().message);
  {
    auto source = open_damaged(paths.db_file);
    auto tx = sqlite::Transaction::begin(*fresh, sqlite::Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(db(tx.error()).message);
    if (auto made = schema::apply_step(*fresh); !made) return std::unexpected(made.error().message);
    if (source) {
      auto carried = carry_rows(*source, paths.db_file, *fresh);
      if (!carried) return std::unexpected(carried.error().message);
      const bool unreadable = report.vocab_unreadable;
      report = *carried;
      report.vocab_unreadable = unreadable;
    }
    auto merged = snapshot::merge_from_file(*fresh, body, now);
    if (!merged) return std::unexpected(merged.error().message);
    report.from_snapshot = *merged;
    if (auto committed = tx->commit(); !committed) return std::unexpected(db(committed.error()).message);
  }
  if (auto checkpoint = fresh->execute("PRAGMA wal_checkpoint(TRUNCATE)"); !checkpoint) {
    return std::unexpected(db(checkpoint.error()).message);
  }
  return report;  // the connection closes here
}

}  // namespace

std::string RepairReport::text() const {
  std::string out = fmt::format(
      "{} words, {} corrections, {} snippets and {} other rows carried over, {} that no longer fit left out; "
      "from vocab.json {} words, {} corrections, {} snippets, {} edits",
      words, corrections, snippets, other, unfit, from_snapshot.words, from_snapshot.corrections,
      from_snapshot.snippets, from_snapshot.edits);
  if (vocab_unreadable) out += ", vocab.json unreadable";
  return out;
}

std::expected<RepairReport, Error> carry_rows(sqlite::Connection& damaged, const fs::path& damaged_file,
                                              sqlite::Connection& fresh) {
  RepairReport report;
  LeafSource leaves(damaged_file);
  for (const Table& table : kTables) {
    auto copier = Copier::make(damaged, fresh, table);
    if (!copier) return std::unexpected(copier.error());
    if (auto copied = copier->copy(leaves, report, report.*table.count); !copied) {
      return std::unexpected(copied.error());
    }
  }
  return report;
}

std::expected<RepairReport, std::string> rebuild(const Paths& paths, int64_t now) {
  auto report = build(paths, now);
  if (!report) {
    remove_work_files(paths.migrating_file);
    return report;
  }
  // The damaged log must not meet the new file: SQLite would replay it into it.
  if (auto cleared = damaged::remove_logs(paths); !cleared) return std::unexpected(cleared.error());
  if (auto published = migrate::publish_built(paths); !published) return std::unexpected(published.error());
  return report;
}

}  // namespace brindor::dictionary::repair
