/*
 * Wraps SQLite connections, statements and transactions in types that release their handles on
 * destruction and report failures as values. A Connection hands out Statements, either fresh or
 * from a cache keyed by the SQL text; the caller binds, steps and reads columns, and the
 * destructor finalizes the statement or gives it back to the cache. Statements and Transactions
 * keep a plain pointer to their Connection, so it must neither move nor go away while they are in
 * use.
 */
#include "dictionary/sqlite.h"

#include <sqlite3.h>

namespace brindor::dictionary::sqlite {

namespace {

// Without a handle there is no connection message to ask for, so the general text for the code is
// used.
Error error_of(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{rc, message ? message : sqlite3_errstr(rc)};
}

}  // namespace

std::expected<Connection, Error> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so the error is built before the close. SQLite can
    // hand back a handle even when opening fails, and it still has to be closed.
    Error err = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  // Keeps result codes to the primary ones, so callers can compare with SQLITE_BUSY (5) and need
  // not know variants such as SQLITE_BUSY_SNAPSHOT (517).
  sqlite3_extended_result_codes(db, 0);
  Connection conn;
  conn.db_ = db;
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), cache_(std::move(other.cache_)), trace_(std::move(other.trace_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    trace_ = std::move(other.trace_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

// Finalizes the cached statements before closing, so none that came from the cache may still be
// held by a caller. Clearing the pointer makes a second call harmless, and the destructor relies
// on that after a move.
void Connection::close() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Compiles only the first statement in `sql`; execute_script is the one that goes on through the
// rest. Text with no statement in it, such as a lone comment, is an error here.
std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  if (!stmt) return std::unexpected(Error{SQLITE_MISUSE, "empty statement"});
  return Statement(this, stmt, false);
}

std::expected<Statement, Error> Connection::cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) {
    // A statement already handed out (a nested use) gets a fresh twin instead.
    if (it->second.in_use) return prepare(sql);
    it->second.in_use = true;
    return Statement(this, it->second.stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  if (!stmt) return std::unexpected(Error{SQLITE_MISUSE, "empty statement"});
  // The entry starts as in use because its statement goes straight to the caller.
  cache_.emplace(std::string(sql), CacheEntry{stmt, true});
  return Statement(this, stmt, true);
}

// The reset ends the statement's run, so that it does not keep a read open. It leaves bound values
// in place, hence the separate clearing, without which the next user could run with old
// parameters.
void Connection::release_cached(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (auto& [sql, entry] : cache_) {
    if (entry.stmt == stmt) {
      entry.in_use = false;
      return;
    }
  }
}

std::expected<void, Error> Connection::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

// Runs the statements one after another, with `tail` marking where the next begins. It stops at
// the first failure, and earlier statements keep their effect unless the caller wrapped the script
// in a transaction.
std::expected<void, Error> Connection::execute_script(std::string_view sql) {
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    cursor = tail ? tail : end;
    if (!raw) continue;  // white space or a comment
    Statement stmt(this, raw, false);
    if (auto ran = stmt.run(); !ran) return ran;
  }
  return {};
}

// When set, closing the last connection does not checkpoint the write-ahead log into the database,
// so the log stays on disk.
std::expected<void, Error> Connection::keep_log_on_close(bool keep) {
  int now = 0;
  const int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, &now);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<void, Error> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

void Connection::set_statement_trace(std::function<void(std::string_view sql)> trace) {
  // SQLite is told to stop tracing before the function it points to is freed.
  if (!trace) {
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    trace_.reset();
    return;
  }
  // The function sits on the heap because SQLite keeps its address: moving the Connection moves
  // the pointer but not the function.
  trace_ = std::make_unique<std::function<void(std::string_view)>>(std::move(trace));
  sqlite3_trace_v2(
      db_, SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* stmt, void*) -> int {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        (*static_cast<std::function<void(std::string_view)>*>(context))(sql ? sql : "");
        return 0;
      },
      trace_.get());
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
Error Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, bool cached)
    : owner_(owner), stmt_(stmt), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(other.stmt_), cached_(other.cached_), bind_error_(std::move(other.bind_error_)) {
  // Leaves the source without a handle, so only one of the two releases the statement.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (cached_) {
    owner_->release_cached(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

// Keeps the first bind failure, which step() then returns instead of running the statement. This
// lets callers chain binds without checking each one.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_of(owner_->db_, rc);
}

Statement& Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so `value` may be gone by the time the
  // statement runs.
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_int(int index, int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_real(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Statement& Statement::bind_opt_int(int index, std::optional<int64_t> value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

Statement& Statement::bind_opt_real(int index, std::optional<double> value) {
  return value ? bind_real(index, *value) : bind_null(index);
}

// Copies a value with its stored type, whatever that is; `row` must be standing on a row at the
// time.
Statement& Statement::bind_column(int index, const Statement& row, int column) {
  note_bind(sqlite3_bind_value(stmt_, index, sqlite3_column_value(row.stmt_, column)));
  return *this;
}

// True means a row is ready to read, false that the statement has finished.
std::expected<bool, Error> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(owner_->db_, rc));
}

std::expected<void, Error> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  // The text is fetched before its length, as the fetch may convert the value and change the byte
  // count. Building from the length keeps any NUL inside the text. A NULL column gives an empty
  // string, and opt_text tells the two apart.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!bytes) return {};
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<int64_t> Statement::opt_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Statement::opt_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::expected<Transaction, Error> Transaction::begin(Connection& conn, Kind kind) {
  // Immediate takes the write lock at once, so a competing writer shows up here; Deferred takes no
  // lock until the first statement that needs one.
  auto begun = conn.execute(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }

Transaction::~Transaction() { rollback(); }

std::expected<void, Error> Transaction::commit() {
  // On a transaction already finished or moved from, this does nothing and reports success.
  if (!conn_) return {};
  auto committed = conn_->execute("COMMIT");
  if (!committed) return committed;  // still inside: the destructor rolls back
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // Some errors make SQLite roll back by itself; the connection is then in autocommit mode again
  // and a ROLLBACK would fail.
  if (!conn_->autocommit()) (void)conn_->execute("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace brindor::dictionary::sqlite
