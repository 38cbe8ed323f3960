/*
 * Stores words, heard forms and snippets through fixed SQL with bound values, and reads the live
 * ones back in rank order. A row is inserted under a fresh UUID, leaves the live set when
 * removed_at is stamped, and can then be found by key as a tombstone and revived under the same
 * id. Lookups by key expect the output of text_key or snippet_key, since that is what the writers
 * store. The schema's unique indexes and CHECKs refuse bad rows; the refusal comes back as an
 * Error, and what the call wrote before it stays in the caller's transaction.
 */
#include "dictionary/rows.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "dictionary/query.h"
#include "util/fatal.h"
#include "util/text.h"
#include "util/uuid.h"

namespace brindor::dictionary::rows {

namespace vt = vocab_text;

namespace {

// The statements that name a table, one fixed text per table.
struct TableSql {
  std::string_view name;
  // With ranks 0, 1 and 2 this gives -1 and next_rank gives 3, so a row can go to either end
  // without renumbering the others. With no ranked text the aggregate is NULL and ifnull makes it
  // 0.
  std::string_view first_rank;
  std::string_view next_rank;
  // IS NOT compares null-safely: a row whose rank is NULL takes the new one, while a row that
  // already has it matches nothing, which is how set_rank tells a change from a repeat.
  std::string_view set_rank;
  // The row itself stays, so ON DELETE CASCADE does not run: removing a word leaves its heard
  // forms and origins as they are.
  std::string_view remove_row;
};

constexpr TableSql kWordSql{
    "word",
    "SELECT ifnull(min(legacy_rank) - 1, 0) FROM word WHERE text IS NOT NULL",
    "SELECT ifnull(max(legacy_rank) + 1, 0) FROM word WHERE text IS NOT NULL",
    "UPDATE word SET legacy_rank = ?2 WHERE id = ?1 AND legacy_rank IS NOT ?2",
    "UPDATE word SET removed_at = ?2, updated_at = ?2 WHERE id = ?1",
};
constexpr TableSql kHeardSql{
    "heard_as",
    "SELECT ifnull(min(legacy_rank) - 1, 0) FROM heard_as WHERE text IS NOT NULL",
    "SELECT ifnull(max(legacy_rank) + 1, 0) FROM heard_as WHERE text IS NOT NULL",
    "UPDATE heard_as SET legacy_rank = ?2 WHERE id = ?1 AND legacy_rank IS NOT ?2",
    "UPDATE heard_as SET removed_at = ?2, updated_at = ?2 WHERE id = ?1",
};
constexpr TableSql kSnippetSql{
    "snippet",
    "SELECT ifnull(min(legacy_rank) - 1, 0) FROM snippet WHERE trigger IS NOT NULL",
    "SELECT ifnull(max(legacy_rank) + 1, 0) FROM snippet WHERE trigger IS NOT NULL",
    "UPDATE snippet SET legacy_rank = ?2 WHERE id = ?1 AND legacy_rank IS NOT ?2",
    "UPDATE snippet SET removed_at = ?2, updated_at = ?2 WHERE id = ?1",
};

const TableSql& sql_for(Table table) {
  switch (table) {
    case Table::Word: return kWordSql;
    case Table::HeardAs: return kHeardSql;
    case Table::Snippet: return kSnippetSql;
  }
  util::fatal("dictionary: unknown table");
}

// ?5 fills both created_at and updated_at. disabled_at and removed_at are not named and start
// NULL, which makes the new row live and enabled.
constexpr std::string_view kInsertWord =
    "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?5)";
// Brings the word back enabled as well as live. Its id and created_at stay, so origin rows and
// forms that refer to it still hold.
constexpr std::string_view kReviveWord =
    "UPDATE word SET removed_at = NULL, disabled_at = NULL, text = ?2, text_key = ?3, bias_weight = ?4, "
    "legacy_rank = ?5, updated_at = ?6 WHERE id = ?1";
constexpr std::string_view kSetWordText = "UPDATE word SET text = ?2, text_key = ?3, updated_at = ?4 WHERE id = ?1";
constexpr std::string_view kLiveWordId = "SELECT id FROM word WHERE text_key = ?1 AND removed_at IS NULL";
// Several removed rows may share a key, since word_live_key covers live rows only; the latest
// removal wins, and id settles equal times.
constexpr std::string_view kWordTombstone =
    "SELECT id FROM word WHERE text_key = ?1 AND removed_at IS NOT NULL ORDER BY removed_at DESC, id LIMIT 1";
// SQLite sorts NULL first, so unranked words come before ranked ones; created_at and id settle
// equal ranks. Disabled words are included.
constexpr std::string_view kLiveWords =
    "SELECT id, text, text_key, bias_weight, legacy_rank FROM word WHERE removed_at IS NULL "
    "ORDER BY legacy_rank, created_at, id";
// OR IGNORE with the unique index origin_one turns a repeated origin into a no-op.
constexpr std::string_view kAddWordOrigin =
    "INSERT OR IGNORE INTO origin (word_id, snippet_id, source, app) VALUES (?1, NULL, ?2, NULL)";

// engine is NULL, and a CHECK in the schema ties source 'takes' to a non-null engine, so
// FormSource::Takes is refused here.
constexpr std::string_view kInsertForm =
    "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, ?7)";
// word_id is set too, so a revived form may move to another word; source and created_at keep their
// first values.
constexpr std::string_view kReviveForm =
    "UPDATE heard_as SET removed_at = NULL, text = ?2, text_key = ?3, written = ?4, word_id = ?5, "
    "legacy_rank = ?6, updated_at = ?7 WHERE id = ?1";
constexpr std::string_view kFormTombstone =
    "SELECT id FROM heard_as WHERE engine IS NULL AND text_key = ?1 AND removed_at IS NOT NULL "
    "AND text IS NOT NULL ORDER BY removed_at DESC, id LIMIT 1";
constexpr std::string_view kLiveForms =
    "SELECT id, text, text_key, written, word_id, legacy_rank FROM heard_as "
    "WHERE removed_at IS NULL AND engine IS NULL ORDER BY legacy_rank, created_at, id";

constexpr std::string_view kInsertSnippet =
    "INSERT INTO snippet (id, trigger, trigger_key, expansion, label, seed_key, created_at, legacy_rank, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?7)";
// seed_key is not touched, so a revived seed snippet keeps its seed.
constexpr std::string_view kReviveSnippet =
    "UPDATE snippet SET removed_at = NULL, trigger = ?2, trigger_key = ?3, expansion = ?4, label = ?5, "
    "legacy_rank = ?6, updated_at = ?7 WHERE id = ?1";
constexpr std::string_view kSnippetTombstone =
    "SELECT id FROM snippet WHERE trigger_key = ?1 AND removed_at IS NOT NULL AND trigger IS NOT NULL "
    "ORDER BY removed_at DESC, id LIMIT 1";
// ifnull turns the NULL that label_column stores for an empty label back into an empty string.
constexpr std::string_view kLiveSnippets =
    "SELECT id, trigger, trigger_key, expansion, ifnull(label, ''), legacy_rank FROM snippet "
    "WHERE removed_at IS NULL ORDER BY legacy_rank, created_at, id";
constexpr std::string_view kAddSnippetOrigin =
    "INSERT OR IGNORE INTO origin (word_id, snippet_id, source, app) VALUES (NULL, ?1, ?2, NULL)";

constexpr std::string_view kEngineGeneration = "SELECT value FROM meta WHERE key = 'engine_generation'";

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

// The statement must already have been checked by the caller: it is dereferenced at once.
std::expected<void, Error> run(std::expected<sqlite::Statement, sqlite::Error>& stmt) {
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  return {};
}

std::expected<int64_t, Error> single_integer(Conn& conn, std::string_view sql) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // The rank queries are aggregates and yield a row even on an empty table, so this is met only
  // when engine_generation finds no meta row.
  if (!*row) return fail(sqlite::Error{0, "query returned no rows"});
  return stmt->integer(0);
}

// The first column of the first row, or none.
std::expected<std::optional<std::string>, Error> first_id(Conn& conn, std::string_view sql, std::string_view key) {
  return query::first_row(conn, sql, query::key(key), query::first_text);
}

std::optional<std::string> label_column(std::string_view label) {
  if (label.empty()) return std::nullopt;
  return std::string(label);
}

}  // namespace

std::string_view table_name(Table table) { return sql_for(table).name; }

// These names are stored in rows, and the schema's CHECK spells out 'takes'; after a rename older
// rows would still hold the former spelling.
std::string_view form_source_name(FormSource source) {
  switch (source) {
    case FormSource::Typed: return "typed";
    case FormSource::Import: return "import";
    case FormSource::Rivozuv: return "rivozuv";
    case FormSource::Edit: return "edit";
    case FormSource::History: return "history";
    case FormSource::Takes: return "takes";
  }
  util::fatal("dictionary: unknown form source");
}

// There is no 'import' here: the schema demands an app for that source, and the origin statements
// write NULL.
std::string_view origin_source_name(OriginSource source) {
  switch (source) {
    case OriginSource::Typed: return "typed";
    case OriginSource::Identity: return "identity";
    case OriginSource::Seed: return "seed";
    case OriginSource::Rivozuv: return "rivozuv";
    case OriginSource::Edit: return "edit";
    case OriginSource::History: return "history";
  }
  util::fatal("dictionary: unknown origin source");
}

// "  Foo Bar " gives "foo bar". White space alone gives an empty key, which the schema refuses for
// a live word or form.
std::string text_key(std::string_view text) { return vt::to_lower(util::trim(text)); }
std::string snippet_key(std::string_view trigger) { return vt::norm_vocab_part(trigger); }

std::string new_uuid() { return util::uuid_hyphenated(util::uuid_v4()); }

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23; 32 digits
    // and 4 hyphens make the 36 tested above.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::expected<int64_t, Error> first_rank(Conn& conn, Table table) {
  return single_integer(conn, sql_for(table).first_rank);
}

std::expected<int64_t, Error> next_rank(Conn& conn, Table table) {
  return single_integer(conn, sql_for(table).next_rank);
}

// false covers both a rank already in place and an id that is not there.
std::expected<bool, Error> set_rank(Conn& conn, Table table, std::string_view id, int64_t rank) {
  auto stmt = conn.cached(sql_for(table).set_rank);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_int(2, rank);
  if (auto ran = run(stmt); !ran) return std::unexpected(ran.error());
  // changes() speaks of the latest write on the connection, so it has to be read before another
  // statement runs.
  return conn.changes() > 0;
}

std::expected<std::string, Error> insert_word(Conn& conn, std::string_view text, std::optional<double> bias_weight,
                                              int64_t rank, int64_t now, Origin origin) {
  auto id = new_uuid();
  auto stmt = conn.cached(kInsertWord);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_text(2, text).bind_text(3, text_key(text)).bind_opt_real(4, bias_weight);
  stmt->bind_int(5, now).bind_int(6, rank);
  if (auto ran = run(stmt); !ran) return std::unexpected(ran.error());
  // The word goes in first because origin.word_id refers to it. If this fails the word is already
  // written, and only the caller's rollback takes it out.
  if (auto added = add_word_origin(conn, id, origin); !added) return std::unexpected(added.error());
  return id;
}

// Goes by id alone: an unknown id changes nothing and still succeeds. If another live word holds
// the same key, word_live_key refuses the update; live_word_id can tell beforehand.
std::expected<void, Error> revive_word(Conn& conn, std::string_view id, std::string_view text,
                                       std::optional<double> bias_weight, int64_t rank, int64_t now) {
  auto stmt = conn.cached(kReviveWord);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_text(2, text).bind_text(3, text_key(text)).bind_opt_real(4, bias_weight);
  stmt->bind_int(5, rank).bind_int(6, now);
  return run(stmt);
}

// Text and key change in one statement so that they cannot drift apart. "foo" to "Foo" keeps the
// key and passes; a text whose key belongs to another live word is refused.
std::expected<void, Error> set_word_text(Conn& conn, std::string_view id, std::string_view text, int64_t now) {
  auto stmt = conn.cached(kSetWordText);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_text(2, text).bind_text(3, text_key(text)).bind_int(4, now);
  return run(stmt);
}

std::expected<std::optional<std::string>, Error> live_word_id(Conn& conn, std::string_view key) {
  return first_id(conn, kLiveWordId, key);
}

std::expected<std::optional<std::string>, Error> word_tombstone(Conn& conn, std::string_view key) {
  return first_id(conn, kWordTombstone, key);
}

std::expected<std::vector<LiveWord>, Error> live_words(Conn& conn) {
  return query::all_rows(conn, kLiveWords, query::nothing, [](const sqlite::Statement& row) {
    // The column numbers follow the SELECT list of kLiveWords, so the two must change together.
    return LiveWord{row.text(0), row.text(1), row.text(2), row.opt_real(3), row.opt_integer(4)};
  });
}

std::expected<void, Error> add_word_origin(Conn& conn, std::string_view word_id, Origin origin) {
  // No origin is a success with nothing written, so insert_word can pass its argument on untested.
  if (!origin) return {};
  auto stmt = conn.cached(kAddWordOrigin);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, word_id).bind_text(2, origin_source_name(*origin));
  return run(stmt);
}

std::expected<std::string, Error> insert_form(Conn& conn, std::string_view word_id, std::string_view text,
                                              std::string_view written, FormSource source, int64_t rank,
                                              int64_t now) {
  auto id = new_uuid();
  auto stmt = conn.cached(kInsertForm);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_text(2, word_id).bind_text(3, text).bind_text(4, text_key(text));
  stmt->bind_text(5, written).bind_text(6, form_source_name(source)).bind_int(7, now).bind_int(8, rank);
  if (auto ran = run(stmt); !ran) return std::unexpected(ran.error());
  return id;
}

std::expected<void, Error> revive_form(Conn& conn, std::string_view id, std::string_view text,
                                       std::string_view written, std::string_view word_id, int64_t rank,
                                       int64_t now) {
  auto stmt = conn.cached(kReviveForm);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_text(2, text).bind_text(3, text_key(text)).bind_text(4, written);
  stmt->bind_text(5, word_id).bind_int(6, rank).bind_int(7, now);
  return run(stmt);
}

std::expected<std::optional<std::string>, Error> form_tombstone(Conn& conn, std::string_view key) {
  return first_id(conn, kFormTombstone, key);
}

// There is no join with word: a live form is returned even when its word is removed or disabled,
// so a caller that cares has to match word_id itself.
std::expected<std::vector<LiveForm>, Error> live_forms(Conn& conn) {
  return query::all_rows(conn, kLiveForms, query::nothing, [](const sqlite::Statement& row) {
    return LiveForm{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.opt_integer(5)};
  });
}

// seed_key is unique over the whole table, removed rows included, so a removed seed snippet cannot
// be inserted again under the same seed_key; revive_snippet brings it back.
std::expected<std::string, Error> insert_snippet(Conn& conn, const vt::UserSnippet& snippet,
                                                 const std::optional<std::string>& seed_key, int64_t rank,
                                                 int64_t now, Origin origin) {
  auto id = new_uuid();
  auto stmt = conn.cached(kInsertSnippet);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_text(2, snippet.trigger).bind_text(3, snippet_key(snippet.trigger));
  stmt->bind_text(4, snippet.expansion).bind_opt_text(5, label_column(snippet.label)).bind_opt_text(6, seed_key);
  stmt->bind_int(7, now).bind_int(8, rank);
  if (auto ran = run(stmt); !ran) return std::unexpected(ran.error());
  if (auto added = add_snippet_origin(conn, id, origin); !added) return std::unexpected(added.error());
  return id;
}

std::expected<void, Error> revive_snippet(Conn& conn, std::string_view id, const vt::UserSnippet& snippet,
                                          int64_t rank, int64_t now) {
  auto stmt = conn.cached(kReviveSnippet);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_text(2, snippet.trigger).bind_text(3, snippet_key(snippet.trigger));
  stmt->bind_text(4, snippet.expansion).bind_opt_text(5, label_column(snippet.label));
  stmt->bind_int(6, rank).bind_int(7, now);
  return run(stmt);
}

std::expected<std::optional<std::string>, Error> snippet_tombstone(Conn& conn, std::string_view key) {
  return first_id(conn, kSnippetTombstone, key);
}

std::expected<std::vector<LiveSnippet>, Error> live_snippets(Conn& conn) {
  return query::all_rows(conn, kLiveSnippets, query::nothing, [](const sqlite::Statement& row) {
    return LiveSnippet{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.opt_integer(5)};
  });
}

std::expected<void, Error> add_snippet_origin(Conn& conn, std::string_view snippet_id, Origin origin) {
  if (!origin) return {};
  auto stmt = conn.cached(kAddSnippetOrigin);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, snippet_id).bind_text(2, origin_source_name(*origin));
  return run(stmt);
}

// A row that is already removed is stamped again, which moves it ahead in the tombstone lookups.
std::expected<void, Error> remove_row(Conn& conn, Table table, std::string_view id, int64_t now) {
  auto stmt = conn.cached(sql_for(table).remove_row);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id).bind_int(2, now);
  return run(stmt);
}

// The schema's triggers keep this count: insert_word adds 1 and its origin row none, set_rank adds
// none, and remove_row on an existing row adds 1.
std::expected<int64_t, Error> engine_generation(Conn& conn) { return single_integer(conn, kEngineGeneration); }

}  // namespace brindor::dictionary::rows
