/*
 * Builds the ranked word list, with heard forms placed under their words, from either the database
 * or a vocab.json body. The database path reads words, then forms, then take links, and joins them
 * in memory through a map from id to position. The body path finds words by text_key instead and
 * marks the list read-only. The Dictionary methods hold the reader lock while their queries run,
 * and the two plain text lists turn a failed read into a warning and an empty result.
 */
#include "util/text.h"
#include "dictionary/lists.h"

#include <unordered_map>

#include <fmt/format.h>

#include "dictionary/query.h"
#include "dictionary/rows.h"
#include "dictionary/route.h"
#include "vocab_text/vocab_text.h"
#include "util/log.h"

namespace brindor::dictionary::lists {

namespace {

constexpr std::string_view kTarget = "brindor::dictionary::rows";
// Equal ranks fall back to created_at and then id, so the order is the same on each load.
constexpr std::string_view kLiveWords =
    "SELECT id, text, disabled_at IS NOT NULL, created_at, legacy_rank FROM word WHERE removed_at IS NULL "
    "ORDER BY legacy_rank, created_at, id";
// A form with no written text of its own takes its word's text, so a change to the word carries
// over to it. The join leaves out live forms of removed words.
constexpr std::string_view kLiveForms =
    "SELECT h.id, h.word_id, h.text, ifnull(h.written, w.text), h.source, h.created_at FROM heard_as h "
    "JOIN word w ON w.id = h.word_id WHERE h.removed_at IS NULL AND w.removed_at IS NULL "
    "ORDER BY h.legacy_rank, h.created_at, h.id";
constexpr std::string_view kWordsWithTakes = "SELECT DISTINCT word_id FROM take_word";
// A row made at 100 and never touched does not count; one updated at 250 after being made at 100
// gives 250, and one without created_at updated at 180 gives 180, so the answer is 180. Removed
// rows count too. With no match min is NULL and ifnull makes it 0.
constexpr std::string_view kMovedAt =
    "SELECT ifnull(min(u), 0) FROM ( SELECT updated_at AS u FROM word WHERE created_at IS NULL OR "
    "updated_at > created_at UNION ALL SELECT updated_at FROM heard_as WHERE created_at IS NULL OR "
    "updated_at > created_at)";
constexpr std::string_view kOffWords =
    "SELECT text FROM word WHERE removed_at IS NULL AND disabled_at IS NOT NULL ORDER BY legacy_rank, created_at, id";
constexpr std::string_view kCorrectionOnlyWords =
    "SELECT text FROM word WHERE removed_at IS NULL AND bias_weight = 0 ORDER BY legacy_rank, created_at, id";
constexpr std::string_view kOffUnreadable = "dictionary: off words unreadable: {}";
constexpr std::string_view kCorrectionOnlyUnreadable = "dictionary: correction-only words unreadable: {}";

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

std::expected<std::vector<std::string>, Error> texts(sqlite::Connection& conn, std::string_view sql) {
  return query::all_rows(conn, sql, query::nothing, query::first_text);
}

// Appends a word row for a body text, or answers the row its key already has.
size_t word_position(DictList& list, std::unordered_map<std::string, size_t>& by_key, const std::string& key,
                     const std::string& text) {
  // The map holds positions, which stay right when the vector reallocates, and the position
  // doubles as the rank. Both rely on list.words growing only at its end.
  if (auto it = by_key.find(key); it != by_key.end()) return it->second;
  const size_t at = list.words.size();
  words::WordRow row;
  row.id = fmt::format("{}{}", kSnapshotWordId, key);
  row.text = text;
  row.rank = static_cast<int64_t>(at);
  list.words.push_back(std::move(row));
  by_key.emplace(key, at);
  return at;
}

}  // namespace

util::OrderedJson to_json(const DictList& list) {
  util::OrderedJson out;
  out["readOnly"] = list.read_only;
  out["words"] = util::OrderedJson::array();
  for (const auto& word : list.words) out["words"].push_back(words::to_json(word));
  out["movedAt"] = list.moved_at ? util::OrderedJson(*list.moved_at) : util::OrderedJson(nullptr);
  return out;
}

std::expected<std::vector<words::WordRow>, Error> query_words(sqlite::Connection& conn) {
  auto live = query::all_rows(conn, kLiveWords, query::nothing, words::word_row_from);
  if (!live) return std::unexpected(live.error());
  std::vector<words::WordRow> out = std::move(*live);
  // From here on out must keep its order and size, since both later passes write through these
  // positions.
  std::unordered_map<std::string, size_t> by_id;
  for (size_t i = 0; i < out.size(); ++i) by_id.emplace(out[i].id, i);
  {
    auto stmt = conn.cached(kLiveForms);
    if (!stmt) return fail(stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto it = by_id.find(stmt->text(1));
      // A form whose word the first statement did not return has no row to sit under.
      if (it == by_id.end()) continue;
      auto& word = out[it->second];
      word.forms.push_back({stmt->text(0), stmt->text(2), stmt->text(3), stmt->text(4)});
      word.note_form_added(stmt->opt_integer(5));
    }
  }
  auto with_takes = query::all_rows(conn, kWordsWithTakes, query::nothing, query::first_text);
  if (!with_takes) return std::unexpected(with_takes.error());
  // take_word may also name words that are not live; their ids find no position and are passed
  // over.
  for (const auto& id : *with_takes) {
    if (auto it = by_id.find(id); it != by_id.end()) out[it->second].has_takes = true;
  }
  return out;
}

std::expected<int64_t, Error> moved_at(sqlite::Connection& conn) {
  auto stmt = conn.cached(kMovedAt);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row ? stmt->integer(0) : 0;
}

// Vocabulary terms go in before replacements, so they take the first ranks, and a target already
// listed gains a form rather than a second row. Terms a and b with a pair h to c give ranks 0, 1
// and 2, with h under c. moved_at stays unset, which to_json writes as null.
DictList list_from_body(const util::Json& body) {
  DictList list;
  list.read_only = true;
  std::unordered_map<std::string, size_t> by_key;
  for (const auto& term : vocab_text::vocab_from_body(body)) {
    const std::string key = rows::text_key(term);
    // The first spelling of a key wins; later ones are dropped.
    if (key.empty() || by_key.contains(key)) continue;
    word_position(list, by_key, key, term);
  }
  for (const auto& [heard, written] : vocab_text::replacements_from_body(body)) {
    const std::string written_key = rows::text_key(written);
    if (written_key.empty() || util::trim(heard).empty()) continue;
    const size_t at = word_position(list, by_key, written_key, written);
    list.words[at].forms.push_back(
        {fmt::format("{}{}", kSnapshotFormId, rows::text_key(heard)), heard, written, "typed"});
  }
  return list;
}

std::set<std::string> off_word_keys(const route::Route& route) {
  std::set<std::string> keys;
  Dictionary* dict = route.database();
  if (!dict) return keys;
  for (const auto& text : dict->off_words()) keys.insert(rows::text_key(text));
  return keys;
}

}  // namespace brindor::dictionary::lists

namespace brindor::dictionary {

std::expected<lists::DictList, Error> Dictionary::dict_list() {
  // One lock covers both reads, so no other user of the reader connection comes between them.
  auto reader = lock_reader();
  auto found = lists::query_words(reader.conn());
  if (!found) return std::unexpected(found.error());
  auto moved = lists::moved_at(reader.conn());
  if (!moved) return std::unexpected(moved.error());
  return lists::DictList{false, std::move(*found), *moved};
}

namespace {
// Taking the locked connection by value keeps it held until the read is over. Callers get the same
// empty list for a failed read as for no words; the log tells them apart.
std::vector<std::string> logged_texts(LockedConnection reader, std::string_view sql, std::string_view warning) {
  auto found = lists::texts(reader.conn(), sql);
  if (found) return std::move(*found);
  util::log::warn(lists::kTarget, fmt::runtime(warning), found.error().message);
  return {};
}
}  // namespace

std::vector<std::string> Dictionary::off_words() {
  return logged_texts(lock_reader(), lists::kOffWords, lists::kOffUnreadable);
}

std::vector<std::string> Dictionary::correction_only_words() {
  return logged_texts(lock_reader(), lists::kCorrectionOnlyWords, lists::kCorrectionOnlyUnreadable);
}

}  // namespace brindor::dictionary
