#include "dictionary/repair.h"

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "dictionary/damaged.h"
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

struct Copier {
  sqlite::Connection& damaged;
  sqlite::Connection& fresh;
  std::string read_sql;    // rowid tables: rowid first, from ?1 on in rowid order
  std::string insert_sql;
  int columns = 0;
  bool rowid = true;

  static std::expected<Copier, Error> make(sqlite::Connection& damaged, sqlite::Connection& fresh, const Table& t) {
    auto names = columns_of(fresh, t.name);
    if (!names) return std::unexpected(names.error());
    std::string list;
    std::string params;
    for (size_t i = 0; i < names->size(); ++i) {
      list += fmt::format("{}\"{}\"", i ? ", " : "", (*names)[i]);
      params += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    Copier copier{damaged, fresh, {}, {}, static_cast<int>(names->size()), t.rowid};
    copier.read_sql = t.rowid ? fmt::format("SELECT rowid, {} FROM \"{}\" NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid",
                                            list, t.name)
                              : fmt::format("SELECT {} FROM \"{}\"", list, t.name);
    copier.insert_sql = fmt::format("INSERT INTO main.\"{}\" ({}) VALUES ({})", t.name, list, params);
    return copier;
  }

  // One row that read; a row the new file refuses (a correction of a word
  // that was lost, a second live word of one key) is left out.
  std::expected<bool, Error> insert(const sqlite::Statement& row) {
    auto stmt = fresh.cached(insert_sql);
    if (!stmt) return fail(stmt.error());
    const int first = rowid ? 1 : 0;
    for (int i = 0; i < columns; ++i) stmt->bind_column(i + 1, row, first + i);
    auto ran = stmt->run();
    if (ran) return true;
    if (ran.error().code == SQLITE_CONSTRAINT) return false;
    return fail(ran.error());
  }

  // Whether the table reads again from this rowid on: its next row, or its end.
  bool reads_from(int64_t rowid_from) {
    auto stmt = damaged.cached(read_sql);
    if (!stmt) return false;
    stmt->bind_int(1, rowid_from);
    return stmt->step().has_value();
  }

  // The least rowid past `bad`, a start that does not read, from which the
  // table reads again; none when nothing past it does. The reads fail for a
  // run of starts over the damage and succeed past it: a widening search
  // finds a start that reads, halving then finds the least.
  std::optional<int64_t> resume_after(int64_t bad) {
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
      if (read == kLastRowid) return std::optional<int64_t>();
      next = read + 1;
    }
  }

  std::expected<void, Error> copy(RepairReport& report, uint64_t& count) {
    int64_t from = kFirstRowid;
    while (true) {
      auto failed = copy_run(from, report, count);
      if (!failed) return std::unexpected(failed.error());
      if (!*failed) return {};
      auto resume = resume_after(**failed);
      if (!resume) return {};
      from = *resume;
    }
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
      auto carried = carry_rows(*source, *fresh);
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

std::expected<RepairReport, Error> carry_rows(sqlite::Connection& damaged, sqlite::Connection& fresh) {
  RepairReport report;
  for (const Table& table : kTables) {
    auto copier = Copier::make(damaged, fresh, table);
    if (!copier) return std::unexpected(copier.error());
    if (auto copied = copier->copy(report, report.*table.count); !copied) return std::unexpected(copied.error());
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
