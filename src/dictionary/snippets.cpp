/*
 * Adds, edits and lists snippets, and turns the results into JSON. A write cleans its input first
 * and then runs inside `act`, where the trigger's key is looked up among the live rows, so that a
 * key held by another row gives a Duplicate outcome instead of a write. The row is then read back,
 * and the caller gets what the table holds. Lists come from the table through a reader, or from a
 * vocab.json body, in which case they are marked read-only. A row is live while its removed_at is
 * null.
 */
#include "dictionary/snippets.h"

#include <fmt/format.h>

#include "dictionary/query.h"
#include "dictionary/rows.h"

namespace brindor::dictionary::snippets {

namespace {

constexpr std::string_view kLiveSnippetId = "SELECT id FROM snippet WHERE trigger_key = ?1 AND removed_at IS NULL";
// This query and kSnippetRows must select the same columns in the same order, because snippet_from
// reads both by position.
constexpr std::string_view kSnippetRow =
    "SELECT id, trigger, expansion, ifnull(label, ''), created_at, legacy_rank FROM snippet "
    "WHERE id = ?1 AND removed_at IS NULL";
// Rows of equal rank fall back to creation time and then id, so the order is fixed. SQLite sorts
// nulls first, which puts rows without a rank at the top.
constexpr std::string_view kSnippetRows =
    "SELECT id, trigger, expansion, ifnull(label, ''), created_at, legacy_rank FROM snippet "
    "WHERE removed_at IS NULL ORDER BY legacy_rank, created_at, id";
// Nothing here checks that the row is live, so the caller must do that first. Rank and creation
// time are left alone, and an edited snippet keeps its place in the list.
constexpr std::string_view kUpdateSnippet =
    "UPDATE snippet SET trigger = ?2, trigger_key = ?3, expansion = ?4, label = ?5, updated_at = ?6 WHERE id = ?1";


util::OrderedJson nullable(const std::optional<int64_t>& value) {
  return value ? util::OrderedJson(*value) : util::OrderedJson(nullptr);
}

// An empty label is stored as NULL, and the row queries turn it back into an empty string, so
// comparing a stored label with a sent one works without a special case.
std::optional<std::string> label_column(const std::string& label) {
  if (label.empty()) return std::nullopt;
  return label;
}

}  // namespace

util::OrderedJson to_json(const SnippetRow& row) {
  util::OrderedJson out;
  out["id"] = row.id;
  out["trigger"] = row.trigger;
  out["expansion"] = row.expansion;
  out["label"] = row.label;
  out["addedAt"] = nullable(row.added_at);
  out["rank"] = nullable(row.rank);
  return out;
}

util::OrderedJson to_json(const SnippetList& list) {
  util::OrderedJson out;
  out["readOnly"] = list.read_only;
  out["snippets"] = util::OrderedJson::array();
  for (const auto& row : list.snippets) out["snippets"].push_back(to_json(row));
  return out;
}

util::OrderedJson to_json(const AddSnippet& a) {
  util::OrderedJson out;
  if (a.outcome == AddSnippet::Outcome::Added) {
    out["outcome"] = "added";
    // The outcome decides which field is filled: `snippet` must be set for Added, and `id` is
    // meaningful only for a duplicate.
    out["snippet"] = to_json(*a.snippet);
  } else {
    out["outcome"] = "duplicate";
    out["id"] = a.id;
  }
  return out;
}

util::OrderedJson to_json(const SaveSnippet& s) {
  util::OrderedJson out;
  switch (s.outcome) {
    case SaveSnippet::Outcome::Saved: out["outcome"] = "saved"; out["snippet"] = to_json(*s.snippet); break;
    case SaveSnippet::Outcome::Unchanged: out["outcome"] = "unchanged"; break;
    case SaveSnippet::Outcome::Duplicate: out["outcome"] = "duplicate"; out["id"] = s.id; break;
  }
  return out;
}

// The cleaning works on lists, so the snippet goes in as a list of one. It can fail with its own
// message or leave the list empty; the second case is reported as kRefused.
std::expected<vocab_text::UserSnippet, Error> clean_one(const SnippetInput& input) {
  auto cleaned = vocab_text::clean_snippets({{input.trigger, input.expansion, input.label}});
  if (!cleaned) return std::unexpected(Error{cleaned.error().message});
  if (cleaned->empty()) return std::unexpected(Error{std::string(kRefused)});
  return std::move(cleaned->back());
}

// An error means the query failed; an empty optional means that no live snippet holds the key.
std::expected<std::optional<std::string>, Error> live_snippet_id(Conn& conn, std::string_view key) {
  return query::first_row(conn, kLiveSnippetId, query::key(key), query::first_text);
}

SnippetRow snippet_from(const sqlite::Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.text(3), row.opt_integer(4), row.opt_integer(5)};
}

std::expected<std::optional<SnippetRow>, Error> snippet_row(Conn& conn, std::string_view id) {
  return query::first_row(conn, kSnippetRow, query::key(id), snippet_from);
}

std::expected<std::vector<SnippetRow>, Error> query_snippet_rows(Conn& conn) {
  return query::all_rows(conn, kSnippetRows, query::nothing, snippet_from);
}

SnippetList list_from_body(const util::Json& body) {
  SnippetList list{true, {}};
  int64_t n = 0;
  for (auto& snippet : vocab_text::snippets_from_body(body)) {
    // Braced initialisers are evaluated from left to right, so the id is built from the trigger
    // before the trigger is moved out. The position in the body serves as the rank: 0 for the
    // first snippet, 1 for the second.
    list.snippets.push_back({fmt::format("{}{}", kSnapshotSnippetId, rows::snippet_key(snippet.trigger)),
                             std::move(snippet.trigger), std::move(snippet.expansion), std::move(snippet.label),
                             std::nullopt, n++});
  }
  return list;
}

}  // namespace brindor::dictionary::snippets

namespace brindor::dictionary {

using snippets::AddSnippet;
using snippets::SaveSnippet;

std::expected<AddSnippet, Error> Dictionary::add_snippet(const snippets::SnippetInput& input) {
  auto cleaned = snippets::clean_one(input);
  if (!cleaned) return std::unexpected(cleaned.error());
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<AddSnippet, Error> {
    auto holder = snippets::live_snippet_id(conn, rows::snippet_key(cleaned->trigger));
    if (!holder) return std::unexpected(holder.error());
    // A taken key is an ordinary result, not an error, and carries the id of the snippet that
    // holds it.
    if (*holder) return AddSnippet{AddSnippet::Outcome::Duplicate, std::nullopt, **holder};
    auto rank = rows::first_rank(conn, rows::Table::Snippet);
    if (!rank) return std::unexpected(rank.error());
    auto id = rows::insert_snippet(conn, *cleaned, std::nullopt, *rank, now, rows::OriginSource::Typed);
    if (!id) return std::unexpected(id.error());
    auto row = snippets::snippet_row(conn, *id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(Error{std::string(snippets::kVanished)});
    return AddSnippet{AddSnippet::Outcome::Added, std::move(**row), {}};
  });
}

std::expected<SaveSnippet, Error> Dictionary::save_snippet(std::string_view id, const snippets::SnippetInput& input) {
  const auto no_live = [&] { return std::unexpected(Error{fmt::format(fmt::runtime(snippets::kNoLiveSnippet), id)}); };
  // The stored row compared with the texts as sent and, after cleaning, as cleaned.
  auto stored_matches = [&](std::string_view trigger, std::string_view expansion,
                            std::string_view label) -> std::expected<bool, Error> {
    // The reader lives only as long as this lambda's call, so it is gone before `act` starts.
    auto reader = lock_reader();
    auto row = snippets::snippet_row(reader.conn(), id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return no_live();
    return (*row)->trigger == trigger && (*row)->expansion == expansion && (*row)->label == label;
  };
  // Comparing before cleaning lets a stored snippet be saved as it stands even if the cleaning
  // would now refuse or alter its texts.
  auto untouched = stored_matches(input.trigger, input.expansion, input.label);
  if (!untouched) return std::unexpected(untouched.error());
  if (*untouched) return SaveSnippet{SaveSnippet::Outcome::Unchanged, std::nullopt, {}};

  auto cleaned = snippets::clean_one(input);
  if (!cleaned) return std::unexpected(cleaned.error());
  // With "sig" stored and " sig " sent, the first comparison fails, the cleaning trims the
  // trigger, and this one finds nothing to write.
  auto unchanged = stored_matches(cleaned->trigger, cleaned->expansion, cleaned->label);
  if (!unchanged) return std::unexpected(unchanged.error());
  if (*unchanged) return SaveSnippet{SaveSnippet::Outcome::Unchanged, std::nullopt, {}};

  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<SaveSnippet, Error> {
    const std::string key = rows::snippet_key(cleaned->trigger);
    auto holder = snippets::live_snippet_id(conn, key);
    if (!holder) return std::unexpected(holder.error());
    // The holder may be the row being saved, as when only the expansion changes; only a different
    // id is a duplicate.
    if (*holder && **holder != id) return SaveSnippet{SaveSnippet::Outcome::Duplicate, std::nullopt, **holder};
    // The row is looked up again because it may have been removed since the reader saw it.
    auto row = snippets::snippet_row(conn, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return no_live();
    auto stmt = conn.cached(snippets::kUpdateSnippet);
    if (!stmt) return std::unexpected(db(stmt.error()));
    stmt->bind_text(1, id).bind_text(2, cleaned->trigger).bind_text(3, key).bind_text(4, cleaned->expansion);
    stmt->bind_opt_text(5, snippets::label_column(cleaned->label)).bind_int(6, now);
    if (auto ran = stmt->run(); !ran) return std::unexpected(db(ran.error()));
    auto saved = snippets::snippet_row(conn, id);
    if (!saved) return std::unexpected(saved.error());
    if (!*saved) return std::unexpected(Error{std::string(snippets::kVanished)});
    return SaveSnippet{SaveSnippet::Outcome::Saved, std::move(**saved), {}};
  });
}

std::expected<snippets::SnippetList, Error> Dictionary::snippet_rows() {
  auto reader = lock_reader();
  auto rows = snippets::query_snippet_rows(reader.conn());
  if (!rows) return std::unexpected(rows.error());
  return snippets::SnippetList{false, std::move(*rows)};
}

}  // namespace brindor::dictionary
