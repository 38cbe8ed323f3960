#pragma once
// A thin RAII layer over SQLite: connections, prepared statements (fresh or
// kept in the connection's cache) and transactions. SQL text reaches SQLite
// only as prepared statements; values only as bound parameters.
//
// A Connection is not thread-safe: it is opened without SQLite's own mutex,
// so its owner serialises every use (the dictionary's writer and reader locks).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace brindor::dictionary::sqlite {

struct Error {
  int code = 0;         // SQLite's result code
  std::string message;  // SQLite's message for it
};

class Statement;

class Connection {
 public:
  // flags are SQLite's open flags (SQLITE_OPEN_*).
  static std::expected<Connection, Error> open(const std::filesystem::path& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A statement of its own, finalised when the handle goes.
  std::expected<Statement, Error> prepare(std::string_view sql);
  // A statement kept in this connection's cache; reset and unbound when the handle goes.
  std::expected<Statement, Error> cached(std::string_view sql);
  // One statement, stepped to its end; rows are ignored.
  std::expected<void, Error> execute(std::string_view sql);
  // Every statement of a script in order, each stepped to its end.
  std::expected<void, Error> execute_script(std::string_view sql);

  std::expected<void, Error> set_busy_timeout(int milliseconds);
  // Whether closing leaves the write-ahead log as it is (no checkpoint into
  // the file, no removal of the log).
  std::expected<void, Error> keep_log_on_close(bool keep);
  // Calls `trace` with the text of every statement as it starts to run; an
  // empty function ends the tracing. For tests that count statements.
  void set_statement_trace(std::function<void(std::string_view sql)> trace);
  bool autocommit() const;
  int64_t total_changes() const;
  int64_t changes() const;
  Error last_error() const;
  explicit operator bool() const { return db_ != nullptr; }

 private:
  friend class Statement;
  struct CacheEntry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  void close();
  void release_cached(sqlite3_stmt* stmt);

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, CacheEntry> cache_;
  // Boxed so its address stays put when the connection moves.
  std::unique_ptr<std::function<void(std::string_view)>> trace_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1. A failed bind is reported by the next step().
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_int(int index, int64_t value);
  Statement& bind_real(int index, double value);
  Statement& bind_null(int index);
  Statement& bind_opt_text(int index, const std::optional<std::string>& value);
  Statement& bind_opt_int(int index, std::optional<int64_t> value);
  Statement& bind_opt_real(int index, std::optional<double> value);
  // The value of a column of another statement's current row, as it is
  // (type included); the statements may belong to different connections.
  Statement& bind_column(int index, const Statement& row, int column);

  // true while a row is ready, false once the statement is done.
  std::expected<bool, Error> step();
  // Steps to the end, ignoring rows.
  std::expected<void, Error> run();

  // Readers of the current row; columns count from 0.
  bool is_null(int column) const;
  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<int64_t> opt_integer(int column) const;
  std::optional<double> opt_real(int column) const;
  std::optional<std::string> opt_text(int column) const;

 private:
  friend class Connection;
  Statement(Connection* owner, sqlite3_stmt* stmt, bool cached);
  void note_bind(int rc);

  Connection* owner_;
  sqlite3_stmt* stmt_;
  bool cached_;
  std::optional<Error> bind_error_;
};

// BEGIN on construction; ROLLBACK at scope end unless committed. The rollback
// runs only while the connection is still inside a transaction, and its own
// failure is ignored.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };

  static std::expected<Transaction, Error> begin(Connection& conn, Kind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  std::expected<void, Error> commit();
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace brindor::dictionary::sqlite
