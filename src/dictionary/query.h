#pragma once
// Reading rows through a cached statement: bind, step, turn each row into a
// value. Every dictionary reader goes through these two, so a failed prepare
// or step always comes back as the dictionary's own error ("dictionary: "
// and SQLite's message).
//
//   auto ids = query::all_rows(conn, kSql, query::key(word_id), query::first_text);
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"

namespace brindor::dictionary::query {

// Binds nothing.
inline void nothing(sqlite::Statement&) {}

// Binds one text as ?1.
inline auto key(std::string_view text) {
  return [text](sqlite::Statement& stmt) { stmt.bind_text(1, text); };
}

// The first column as text.
inline std::string first_text(const sqlite::Statement& row) { return row.text(0); }

template <class From>
using RowOf = std::invoke_result_t<From&, const sqlite::Statement&>;

// Every row the statement answers, in order, each made by `from`.
template <class Bind, class From>
std::expected<std::vector<RowOf<From>>, Error> all_rows(sqlite::Connection& conn, std::string_view sql, Bind&& bind,
                                                         From&& from) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(db(stmt.error()));
  std::forward<Bind>(bind)(*stmt);
  std::vector<RowOf<From>> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(db(row.error()));
    if (!*row) return out;
    out.push_back(from(*stmt));
  }
}

// The first row the statement answers, made by `from`; none when it answers none.
template <class Bind, class From>
std::expected<std::optional<RowOf<From>>, Error> first_row(sqlite::Connection& conn, std::string_view sql,
                                                           Bind&& bind, From&& from) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(db(stmt.error()));
  std::forward<Bind>(bind)(*stmt);
  auto row = stmt->step();
  if (!row) return std::unexpected(db(row.error()));
  if (!*row) return std::optional<RowOf<From>>();
  return std::optional<RowOf<From>>(from(*stmt));
}

}  // namespace brindor::dictionary::query
