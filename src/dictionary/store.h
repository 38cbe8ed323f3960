#pragma once
// The dictionary handle: the database file and its companions (Paths), the
// opening and verification of the database (Dictionary::open), the writer and
// reader connections with their locks, the generation watch, the clock and
// the local day.
//
// Lock order: writer before reader; last_copy_day before reader. reader is
// never held while writer is taken, and writer never while last_copy_day is.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "dictionary/generation_watch.h"
#include "dictionary/sqlite.h"
#include "vocab_text/vocab_text.h"
#include "util/json.h"

namespace brindor::dictionary {

// A failed dictionary operation; the text is what callers show or log.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

// "dictionary: " followed by SQLite's message.
Error db(const sqlite::Error& err);

// Milliseconds since the UNIX epoch, UTC.
using MillisClock = std::function<int64_t()>;
// The system time in milliseconds (truncated); 0 before the epoch.
int64_t system_clock();
// The local calendar date of an instant, "%Y-%m-%d".
std::string local_day(int64_t millis);

struct Paths {
  std::filesystem::path data_dir;        // the application data folder
  std::filesystem::path dict_dir;        // dictionary/
  std::filesystem::path db_file;         // dictionary/dictionary.sqlite
  std::filesystem::path migrating_file;  // dictionary/dictionary.sqlite.migrating
  std::filesystem::path vocab_file;      // vocab.json, in the data folder itself
  std::filesystem::path sources_file;    // dictionary_sources.json
  std::filesystem::path auto_dir;        // dictionary/auto: daily safety copies
  std::filesystem::path takes_dir;       // dictionary/takes: "<take id>.wav"

  // Joins names only; creates and touches nothing.
  static Paths make(const std::filesystem::path& data_dir);
};

struct OpenError {
  enum class Kind { NoFile, Foreign, Newer, NoSchema, Unhealthy, Sqlite };

  Kind kind = Kind::Sqlite;
  int64_t number = 0;  // the application id (Foreign) or the user version (Newer)
  std::string text;    // Unhealthy and Sqlite

  static OpenError no_file() { return {Kind::NoFile, 0, {}}; }
  static OpenError foreign(int64_t application_id) { return {Kind::Foreign, application_id, {}}; }
  static OpenError newer(int64_t user_version) { return {Kind::Newer, user_version, {}}; }
  static OpenError no_schema() { return {Kind::NoSchema, 0, {}}; }
  static OpenError unhealthy(std::string why) { return {Kind::Unhealthy, 0, std::move(why)}; }
  static OpenError sqlite(std::string why) { return {Kind::Sqlite, 0, std::move(why)}; }

  std::string display() const;
  bool operator==(const OpenError&) const = default;
};

// One connection to an existing database file; never creates one.
std::expected<sqlite::Connection, OpenError> open_conn(const std::filesystem::path& path);
// Busy timeout, WAL, synchronous FULL (full) or NORMAL, foreign keys, secure delete.
std::expected<void, Error> apply_pragmas(sqlite::Connection& conn, bool full);
// Stores the hash of the vocab.json text last written.
std::expected<void, Error> record_snapshot_sha(sqlite::Connection& conn, std::string_view hash);

struct SweepReport {
  uint64_t words = 0;
  uint64_t corrections = 0;
  uint64_t snippets = 0;
  uint64_t takes = 0;
  uint64_t asides = 0;
  uint64_t copies = 0;
  bool operator==(const SweepReport&) const = default;
};

// A connection held under its lock for as long as this object lives.
class LockedConnection {
 public:
  LockedConnection(std::unique_lock<std::mutex> lock, sqlite::Connection& conn)
      : lock_(std::move(lock)), conn_(&conn) {}
  sqlite::Connection& conn() { return *conn_; }

 private:
  std::unique_lock<std::mutex> lock_;
  sqlite::Connection* conn_;
};

class SnapshotCopy;
struct LaunchSnapshot;

namespace words {
struct WordRow;
struct FormEdit;
struct AddWord;
struct AddCorrection;
struct SaveWord;
}  // namespace words
namespace lists {
struct DictList;
}  // namespace lists
namespace snippets {
struct SnippetRow;
struct SnippetInput;
struct SnippetList;
struct AddSnippet;
struct SaveSnippet;
}  // namespace snippets
namespace trash {
struct DictTrash;
}  // namespace trash
namespace dict_import {
struct ImportRows;
struct Imported;
enum class App;
}  // namespace dict_import

class Dictionary {
 public:
  using Body = std::function<std::expected<void, Error>(sqlite::Connection&, int64_t now)>;

  // Opens and verifies the database, brings a stamped empty file to the
  // current schema, and prepares both connections.
  static std::expected<std::unique_ptr<Dictionary>, OpenError> open(Paths paths, MillisClock clock);
  // The same; a damaged file's refusal also names the folder its copy was kept aside in (empty otherwise).
  static std::expected<std::unique_ptr<Dictionary>, OpenError> open(Paths paths, MillisClock clock,
                                                                    std::filesystem::path& aside);

  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();

  const Paths& paths() const { return paths_; }
  int64_t now() const { return clock_(); }

  // The write cycle: the body runs inside one IMMEDIATE transaction on the
  // writer connection with the time read before the lock; a commit that moved
  // the engine generation (or follows a failed render) renders vocab.json,
  // records its hash and publishes the generation; a commit that changed rows
  // makes the day's safety copy when due. Answers the body's value, or the
  // body's, the database's or the render's error.
  template <class F>
  auto act(F&& body) {
    bool committed = false;
    return act(std::forward<F>(body), committed);
  }
  // The same, telling whether the transaction committed: a failed render
  // after the commit still answers its error, yet the rows have changed.
  template <class F>
  auto act(F&& body, bool& committed);

  // Renders, writes and records the snapshot. The caller holds writer and passes its connection.
  std::expected<void, Error> render_locked(sqlite::Connection& writer_conn);

  // Live bias terms, snippets and corrections (heard-text order); a failed
  // database read is logged and answered from the snapshot.
  std::vector<std::string> words();
  std::vector<vocab_text::UserSnippet> snippets();
  std::vector<vocab_text::CorrectionPair> replacements();
  // vocab.json parsed; an empty object when missing, unreadable or not an object.
  util::Json snapshot_body() const;

  // Word edits (words.cpp); each write runs in the write cycle.
  std::expected<words::AddWord, Error> add_word(std::string_view text);
  std::expected<words::AddCorrection, Error> add_correction(std::string_view heard, std::string_view written);
  // The plan is checked first on the reader connection and built again inside the write cycle.
  std::expected<words::SaveWord, Error> save_word(std::string_view id, std::string_view text,
                                                  const std::vector<words::FormEdit>& forms);
  std::expected<words::WordRow, Error> set_off(std::string_view id, bool off);

  // Lists (lists.cpp), on the reader connection.
  std::expected<lists::DictList, Error> dict_list();
  // Texts of the live words that are off / that only serve as correction targets; a failed read is logged and empty.
  std::vector<std::string> off_words();
  std::vector<std::string> correction_only_words();

  // Snippets (snippets.cpp).
  std::expected<snippets::AddSnippet, Error> add_snippet(const snippets::SnippetInput& input);
  // Two pre-checks on the reader connection (the first before cleaning); the checks run again in the write cycle.
  std::expected<snippets::SaveSnippet, Error> save_snippet(std::string_view id, const snippets::SnippetInput& input);
  std::expected<snippets::SnippetList, Error> snippet_rows();

  // The trash (trash.cpp). Each call handles its whole list in one transaction.
  std::expected<void, Error> remove_words(const std::vector<std::string>& ids);
  std::expected<std::vector<words::WordRow>, Error> unremove_words(const std::vector<std::string>& ids);
  std::expected<uint64_t, Error> purge_words(const std::vector<std::string>& ids);
  std::expected<void, Error> remove_snippets(const std::vector<std::string>& ids);
  std::expected<std::vector<snippets::SnippetRow>, Error> unremove_snippets(const std::vector<std::string>& ids);
  std::expected<uint64_t, Error> purge_snippets(const std::vector<std::string>& ids);
  // Sweeps first (a failure is logged), then lists what was removed within the trash window.
  std::expected<trash::DictTrash, Error> trash_list();
  // One fresh safety copy for today in place of all the others.
  void replace_safety_copies();

  // Learned and seeded rows (learned.cpp), each in one write cycle.
  // Accepted vocabulary suggestions: their meant texts become bias words and
  // the correction rows heard forms of those words; a heard text that
  // already has a typed correction keeps it.
  std::expected<void, Error> accept_rivozuv(const std::vector<util::Json>& rows);
  // The user's own name as bias words; answers whether any was written.
  std::expected<bool, Error> seed_identity(const std::vector<std::string>& names);
  // The starter snippets whose triggers have no live snippet; the label names them in the log.
  std::expected<void, Error> seed_snippet_rows(const std::vector<vocab_text::UserSnippet>& snippets,
                                               std::string_view label);

  // An import from another application (import_plan.cpp): the dry run counts
  // inside a transaction it rolls back; the real run is one write cycle.
  // Starters are written only by the real run.
  std::expected<dict_import::Imported, Error> import(
      const dict_import::ImportRows& rows, dict_import::App app, bool dry_run,
      const std::optional<std::vector<vocab_text::UserSnippet>>& starters);

  // The launch check of vocab.json (launch_snapshot.cpp): rendered when
  // missing or stale, merged into the database when edited by hand.
  std::expected<LaunchSnapshot, Error> launch_snapshot();

  // Maintenance.
  void daily_copy_if_due();
  std::expected<void, Error> vacuum_into(const std::filesystem::path& destination);
  std::expected<SweepReport, Error> sweep();

  // The engine-generation watch; a new receiver counts the current value as seen.
  GenerationReceiver subscribe() const { return generation_tx_.subscribe(); }
  int64_t published_generation() const { return generation_tx_.current(); }
  bool render_failed() const { return render_failed_.load(); }
  // Whether the open found the write-ahead log damaged (its copy kept aside).
  bool log_was_damaged() const { return log_was_damaged_; }
  std::optional<std::string> last_copy_day();

  LockedConnection lock_writer() { return {std::unique_lock(writer_mu_), writer_}; }
  LockedConnection lock_reader() { return {std::unique_lock(reader_mu_), reader_}; }

 private:
  Dictionary(Paths paths, sqlite::Connection writer, sqlite::Connection reader, int64_t generation,
             MillisClock clock);
  // The snapshot's text from the in-memory rows; nullopt when they cannot serve.
  std::optional<std::string> render_from_copy(sqlite::Connection& writer_conn);
  std::expected<void, Error> run_cycle(const Body& body, bool& committed);
  // The TRUNCATE checkpoint with both connections locked, so no read of ours holds it back.
  std::expected<void, Error> checkpoint_both_locked();
  // After a purge: the checkpoint, then the safety copies replaced; the checkpoint's failure skips the copies.
  std::expected<void, Error> after_purge();

  Paths paths_;
  std::mutex writer_mu_;
  sqlite::Connection writer_;
  std::unique_ptr<SnapshotCopy> copy_;  // under writer_mu_
  std::mutex reader_mu_;
  sqlite::Connection reader_;
  GenerationSender generation_tx_;
  MillisClock clock_;
  std::mutex last_copy_day_mu_;
  std::optional<std::string> last_copy_day_;
  std::atomic<bool> render_failed_{false};
  bool log_was_damaged_ = false;
};

template <class F>
auto Dictionary::act(F&& body, bool& committed) {
  using Result = std::invoke_result_t<F&, sqlite::Connection&, int64_t>;
  using Value = typename Result::value_type;
  committed = false;
  if constexpr (std::is_void_v<Value>) {
    return run_cycle([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
      return body(conn, now);
    }, committed);
  } else {
    std::optional<Value> value;
    auto done = run_cycle([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
      auto result = body(conn, now);
      if (!result) return std::unexpected(std::move(result.error()));
      value.emplace(std::move(*result));
      return {};
    }, committed);
    using Out = std::expected<Value, Error>;
    if (!done) return Out(std::unexpect, std::move(done.error()));
    return Out(std::move(*value));
  }
}

}  // namespace brindor::dictionary
