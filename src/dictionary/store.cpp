#include "dictionary/store.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <sys/stat.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "dictionary/damaged.h"
#include "dictionary/rows.h"
#include "dictionary/schema.h"
#include "dictionary/snapshot_copy.h"
#include "util/log.h"

namespace brindor::dictionary {

namespace {

constexpr std::string_view kDictFolder = "dictionary";
constexpr std::string_view kDbFile = "dictionary.sqlite";
constexpr std::string_view kMigratingFile = "dictionary.sqlite.migrating";
constexpr std::string_view kVocabFile = "vocab.json";
constexpr std::string_view kSourcesFile = "dictionary_sources.json";
constexpr std::string_view kAutoFolder = "auto";
constexpr std::string_view kTakesFolder = "takes";

// Texts holding {} are passed through fmt::runtime where they are used, so their placeholders are
// not checked against the arguments at compile time. Change a text and its call together.
constexpr std::string_view kDbPrefix = "dictionary: ";
constexpr std::string_view kNoFile = "no database file";
constexpr std::string_view kForeign = "not a Brindor Dictionary (application_id {})";
constexpr std::string_view kNewer = "written by a newer Brindor (schema {})";
constexpr std::string_view kNoSchema = "the database file holds no schema";
constexpr std::string_view kUnhealthy = "quick_check failed: {}";
constexpr std::string_view kCacheSize = "PRAGMA cache_size = -32768";  // KiB: 32 MiB at most
constexpr std::string_view kTarget = "brindor::dictionary";
constexpr std::string_view kNoCopy = "dictionary: snapshot rows not kept in memory: {}";
constexpr std::string_view kNotWal = "dictionary: journal_mode is {}, not wal";
constexpr std::string_view kKeptAside = "dictionary: the damaged database and its -wal and -shm are kept aside in {}";
constexpr std::string_view kLogDamaged =
    "dictionary: the write-ahead log was damaged ({}); the database opens with the changes it still holds, and the "
    "database with its -wal and -shm as they were is kept aside in {}";
constexpr std::string_view kLogDamagedNoCopy =
    "dictionary: the write-ahead log was damaged ({}) and could not be kept aside; the database opens with the "
    "changes it still holds";
constexpr std::string_view kLogFolderStays = "dictionary: the folder in the write-ahead log's place stays: {}";
constexpr std::string_view kAsideFailed = "dictionary: the damaged database could not be kept aside: {}";

// How long a statement waits for a lock held by another connection before SQLite answers that the
// database is busy.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Compares ASCII letters without regard to case and independently of the locale, so "wal" and
// "WAL" both match; an empty mode, which stands for no row, does not.
bool equals_wal(std::string_view mode) {
  if (mode.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(mode[0]) == 'w' && lower(mode[1]) == 'a' && lower(mode[2]) == 'l';
}

std::expected<void, Error> run_pragma(sqlite::Connection& conn, std::string_view sql) {
  if (auto ran = conn.execute(sql); !ran) return std::unexpected(db(ran.error()));
  return {};
}

// The first row of PRAGMA quick_check: "ok" for a sound file.
std::expected<std::string, Error> quick_check(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA quick_check");
  if (!stmt) return std::unexpected(db(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(db(row.error()));
  // No row gives an empty string, which is not "ok", so checked_writer refuses the file as
  // Unhealthy.
  if (!*row) return std::string();
  return stmt->text(0);
}

}  // namespace

Error db(const sqlite::Error& err) { return Error{fmt::format("{}{}", kDbPrefix, err.message)}; }

int64_t system_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast, which truncates toward zero.
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::string local_day(int64_t millis) {
  // Floor division: the instant -1 ms lies in the second before the epoch.
  int64_t seconds = millis / 1000;
  // Integer division rounds toward zero, so a negative remainder needs one second less: -1500
  // gives -1 with remainder -500, and becomes -2. Positive times are unchanged: 1500 stays 1.
  if (millis % 1000 < 0) --seconds;
  std::tm local{};
  auto t = static_cast<std::time_t>(seconds);
  // localtime_r fails when the year does not fit its field; the day of the epoch then stands in,
  // so the caller still gets a well-formed date.
  if (!::localtime_r(&t, &local)) {
    t = 0;
    ::localtime_r(&t, &local);
  }
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, n);
}

Paths Paths::make(const std::filesystem::path& data_dir) {
  const auto dict_dir = data_dir / kDictFolder;
  // Designated initialisers must follow the order in which Paths declares its members. The
  // vocabulary and sources files sit directly in the data folder, the others under dict_dir.
  return Paths{
      .data_dir = data_dir,
      .dict_dir = dict_dir,
      .db_file = dict_dir / kDbFile,
      .migrating_file = dict_dir / kMigratingFile,
      .vocab_file = data_dir / kVocabFile,
      .sources_file = data_dir / kSourcesFile,
      .auto_dir = dict_dir / kAutoFolder,
      .takes_dir = dict_dir / kTakesFolder,
  };
}

std::string OpenError::display() const {
  // Without a default label the compiler can warn when a new Kind is not handled here; the return
  // after the switch serves only values outside the enum.
  switch (kind) {
    case Kind::NoFile: return std::string(kNoFile);
    case Kind::Foreign: return fmt::format(fmt::runtime(kForeign), number);
    case Kind::Newer: return fmt::format(fmt::runtime(kNewer), number);
    case Kind::NoSchema: return std::string(kNoSchema);
    case Kind::Unhealthy: return fmt::format(fmt::runtime(kUnhealthy), text);
    case Kind::Sqlite: return text;
  }
  return text;
}

std::expected<sqlite::Connection, OpenError> open_conn(const std::filesystem::path& path) {
  struct stat st {};
  // Checked first so that a missing file gets its own kind instead of SQLite's general open
  // failure. Any failure of stat counts as no file.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(OpenError::no_file());
  // No create flag: a file that vanished in between is not made here.
  auto conn = sqlite::Connection::open(path, kOpenFlags);
  if (!conn) return std::unexpected(OpenError::sqlite(db(conn.error()).message));
  return std::move(*conn);
}

std::expected<void, Error> apply_pragmas(sqlite::Connection& conn, bool full) {
  // Comes first, since the change to WAL below may already have to wait for another connection's
  // lock.
  if (auto timeout = conn.set_busy_timeout(kBusyTimeoutMs); !timeout) return std::unexpected(db(timeout.error()));

  auto journal = conn.prepare("PRAGMA journal_mode = WAL");
  if (!journal) return std::unexpected(db(journal.error()));
  auto row = journal->step();
  if (!row) return std::unexpected(db(row.error()));
  const std::string mode = *row ? journal->text(0) : std::string();
  if (!equals_wal(mode)) return std::unexpected(Error{fmt::format(fmt::runtime(kNotWal), mode)});

  if (auto ran = run_pragma(conn, full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL"); !ran) return ran;
  // Foreign key enforcement belongs to the connection, not the file, so every connection that
  // writes needs this call.
  if (auto ran = run_pragma(conn, "PRAGMA foreign_keys = ON"); !ran) return ran;
  // Overwrites deleted content with zeros, so removed text does not linger in the file's free
  // space.
  if (auto ran = run_pragma(conn, "PRAGMA secure_delete = ON"); !ran) return ran;
  // A page cache that holds a large dictionary whole (the default 2 MiB does
  // not), so the snapshot's render after each change reads no file pages.
  return run_pragma(conn, kCacheSize);
}

std::expected<void, Error> record_snapshot_sha(sqlite::Connection& conn, std::string_view hash) {
  // An upsert: the first call inserts the row, later ones replace its value, with excluded.value
  // being the newly bound hash. It opens no transaction of its own and so joins one the caller has
  // begun.
  auto stmt = conn.prepare(
      "INSERT INTO meta(key, value) VALUES ('snapshot_sha256', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return std::unexpected(db(stmt.error()));
  // A failed bind is not checked here because run() reports it.
  stmt->bind_text(1, hash);
  if (auto ran = stmt->run(); !ran) return std::unexpected(db(ran.error()));
  return {};
}

namespace {

// The writer when the file is ours and sound. With `keep_log` a refused
// file's log stays as it is when the connection closes.
std::expected<sqlite::Connection, OpenError> checked_writer(const Paths& paths, bool keep_log) {
  auto writer = open_conn(paths.db_file);
  if (!writer) return std::unexpected(writer.error());
  if (keep_log) {
    // Must precede the first read. Each refusal below closes the connection on return, and a
    // normal close of the last connection would merge the log into the file and delete it.
    if (auto kept = writer->keep_log_on_close(true); !kept) return std::unexpected(OpenError::sqlite(db(kept.error()).message));
  }
  if (auto timeout = writer->set_busy_timeout(kBusyTimeoutMs); !timeout) {
    return std::unexpected(OpenError::sqlite(db(timeout.error()).message));
  }

  auto id = schema::identity(*writer);
  // A file whose identity cannot even be read counts as Unhealthy, not Sqlite, so settle_refused
  // keeps a copy of it.
  if (!id) return std::unexpected(OpenError::unhealthy(id.error().message));
  switch (id->kind) {
    case schema::IdentityCheck::Kind::Empty: return std::unexpected(OpenError::no_schema());
    case schema::IdentityCheck::Kind::Foreign: return std::unexpected(OpenError::foreign(id->number));
    case schema::IdentityCheck::Kind::Newer: return std::unexpected(OpenError::newer(id->number));
    case schema::IdentityCheck::Kind::Ours: break;
  }

  // Runs only after the identity is known to be ours; a foreign or newer file is refused without
  // the cost of scanning it.
  auto check = quick_check(*writer);
  if (!check) return std::unexpected(OpenError::unhealthy(check.error().message));
  if (*check != "ok") return std::unexpected(OpenError::unhealthy(*check));
  if (keep_log) {
    // The file has passed, so closing may merge and remove the log again as usual.
    if (auto merged = writer->keep_log_on_close(false); !merged) {
      return std::unexpected(OpenError::sqlite(db(merged.error()).message));
    }
  }
  return std::move(*writer);
}

// A damaged file keeps its copy (made now when the file had no log, which a
// failed check leaves as it was) and answers its folder; any other refusal
// needs none.
std::filesystem::path settle_refused(const Paths& paths, const OpenError& error, std::optional<damaged::Aside> kept,
                                     int64_t now) {
  if (error.kind != OpenError::Kind::Unhealthy) {
    // The file was refused for what it is, not for damage, and its own log was left untouched, so
    // the early copy is surplus.
    if (kept) damaged::drop(*kept);
    return {};
  }
  // Also reached when there was a log but the first attempt to copy it failed; this is then the
  // second try. If it fails too, the empty path tells the caller that no copy exists.
  if (!kept) {
    auto made = damaged::keep_aside(paths, now);
    if (!made) {
      util::log::error(kTarget, fmt::runtime(kAsideFailed), made.error());
      return {};
    }
    kept = std::move(*made);
  }
  util::log::warn(kTarget, fmt::runtime(kKeptAside), kept->folder.string());
  return kept->folder;
}

}  // namespace

std::expected<std::unique_ptr<Dictionary>, OpenError> Dictionary::open(Paths paths, MillisClock clock) {
  std::filesystem::path aside;
  return open(std::move(paths), std::move(clock), aside);
}

std::expected<std::unique_ptr<Dictionary>, OpenError> Dictionary::open(Paths paths, MillisClock clock,
                                                                        std::filesystem::path& aside) {
  // Cleared up front, so only a refusal for damage can leave a folder name in it.
  aside.clear();
  // A log left by a run that ended early is copied before anything reads it:
  // opening may rebuild the index and a later repair may merge the log.
  const bool had_log = damaged::has_log(paths.db_file);
  std::optional<damaged::Aside> kept;
  std::optional<std::string> log_damage;
  if (had_log) {
    // Examined before SQLite opens the file, because the open discards the unreadable part and
    // with it the evidence.
    log_damage = damaged::log_damage(paths.db_file);
    // A failed copy does not stop the open: kept stays empty, and the database is still checked.
    if (auto made = damaged::keep_aside(paths, clock()); made) {
      kept = std::move(*made);
      // SQLite cannot open a database whose log or index is a folder; the copy keeps it.
      if (auto cleared = damaged::remove_log_folders(paths.db_file); !cleared) {
        util::log::error(kTarget, fmt::runtime(kLogFolderStays), cleared.error());
      }
    } else {
      util::log::error(kTarget, fmt::runtime(kAsideFailed), made.error());
    }
  }
  auto writer = checked_writer(paths, had_log);
  if (!writer) {
    // checked_writer has already closed its connection here, so a copy made now is taken without a
    // handle of ours open on the file.
    aside = settle_refused(paths, writer.error(), std::move(kept), clock());
    return std::unexpected(writer.error());
  }
  // Opening drops what SQLite cannot read of a damaged log: the copy keeps it.
  if (log_damage) {
    if (kept) {
      util::log::warn(kTarget, fmt::runtime(kLogDamaged), *log_damage, kept->folder.string());
    } else {
      util::log::error(kTarget, fmt::runtime(kLogDamagedNoCopy), *log_damage);
    }
  } else if (kept) {
    // The log was sound and the database passed its checks, so the precautionary copy has served
    // its purpose.
    damaged::drop(*kept);
  }

  if (auto ready = apply_pragmas(*writer, false); !ready) return std::unexpected(OpenError::sqlite(ready.error().message));
  // Done on the writer before the reader exists, so the reader only ever meets the finished
  // schema.
  if (auto migrated = schema::migrate(*writer); !migrated) {
    return std::unexpected(OpenError::sqlite(migrated.error().message));
  }

  auto reader = open_conn(paths.db_file);
  if (!reader) return std::unexpected(reader.error());
  if (auto ready = apply_pragmas(*reader, false); !ready) return std::unexpected(OpenError::sqlite(ready.error().message));

  // The watch starts from the stored generation, so subscribers do not take the state found at
  // launch for a change.
  auto generation = rows::engine_generation(*writer);
  if (!generation) return std::unexpected(OpenError::sqlite(generation.error().message));

  // The constructor is private, which rules out std::make_unique. The arguments are moved from
  // here, so paths, writer, reader and clock must not be used below.
  auto dictionary = std::unique_ptr<Dictionary>(
      new Dictionary(std::move(paths), std::move(*writer), std::move(*reader), *generation, std::move(clock)));
  // Records the damage whether or not a copy could be kept.
  dictionary->log_was_damaged_ = log_damage.has_value();
  return dictionary;
}

Dictionary::Dictionary(Paths paths, sqlite::Connection writer, sqlite::Connection reader, int64_t generation,
                       MillisClock clock)
    : paths_(std::move(paths)),
      writer_(std::move(writer)),
      reader_(std::move(reader)),
      generation_tx_(generation),
      clock_(std::move(clock)) {
  // Without the copy every render reads the whole snapshot from the database.
  if (auto copy = SnapshotCopy::attach(writer_)) {
    copy_ = std::make_unique<SnapshotCopy>(std::move(*copy));
  } else {
    util::log::warn(kTarget, fmt::runtime(kNoCopy), copy.error().message);
  }
}

// Defined here because the header only forward-declares SnapshotCopy, and destroying its
// unique_ptr needs the complete type. Members go in reverse order of declaration, so copy_ is
// destroyed before writer_.
Dictionary::~Dictionary() = default;

std::optional<std::string> Dictionary::last_copy_day() {
  // The value is returned as a copy made under the lock, so the caller holds nothing shared
  // afterwards.
  std::lock_guard lock(last_copy_day_mu_);
  return last_copy_day_;
}

}  // namespace brindor::dictionary
