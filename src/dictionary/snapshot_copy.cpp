/*
 * Keeps in memory the rows that the snapshot lists, so that a render after a write need not read
 * every row again. attach puts temporary triggers on the writer connection that note the id of
 * each word, heard form and snippet touched. refresh applies those notes, or reloads everything
 * while nothing is loaded, after a failure, or when another connection has changed the database.
 * render joins the cached JSON text of the three collections and rebuilds only the parts a change
 * has reset. A refresh must come before a render, outside any open transaction.
 */
#include "dictionary/snapshot_copy.h"

#include <string_view>
#include <vector>

namespace brindor::dictionary {

namespace {

// The table and triggers are private to this connection and never reach the database file. Notes
// are part of the transaction that makes them, so a change rolled back leaves none. The primary
// key keeps one note per row however often it changes, and an update notes the old and the new id,
// so that a row whose id changed is also forgotten under its former one.
constexpr std::string_view kTriggers = R"sql(
PRAGMA temp_store = MEMORY;
CREATE TEMP TABLE IF NOT EXISTS snapshot_noted (tbl TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (tbl, id))
  WITHOUT ROWID;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_word_ins AFTER INSERT ON main.word
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('word', new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_word_upd AFTER UPDATE ON main.word
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('word', old.id), ('word', new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_word_del AFTER DELETE ON main.word
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('word', old.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_heard_ins AFTER INSERT ON main.heard_as
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('heard', new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_heard_upd AFTER UPDATE ON main.heard_as
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('heard', old.id), ('heard', new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_heard_del AFTER DELETE ON main.heard_as
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('heard', old.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_snip_ins AFTER INSERT ON main.snippet
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('snippet', new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_snip_upd AFTER UPDATE ON main.snippet
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('snippet', old.id), ('snippet', new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS snapshot_snip_del AFTER DELETE ON main.snippet
BEGIN INSERT OR IGNORE INTO snapshot_noted VALUES ('snippet', old.id); END;
)sql";

constexpr std::string_view kDataVersion = "PRAGMA data_version";
constexpr std::string_view kNoted = "SELECT tbl, id FROM snapshot_noted";
constexpr std::string_view kForgetNoted = "DELETE FROM snapshot_noted";

// The columns of each row the snapshot reads, with the conditions of its queries.
constexpr std::string_view kWordColumns =
    "SELECT id, text, legacy_rank, created_at, disabled_at IS NULL, (bias_weight IS NULL OR bias_weight > 0) "
    "FROM word WHERE removed_at IS NULL";
// The word's state is not tested here: render tests it against usable_words_, so disabling a word
// does not require its forms to be read again.
constexpr std::string_view kHeardColumns =
    "SELECT id, text, legacy_rank, created_at, word_id, written FROM heard_as "
    "WHERE removed_at IS NULL AND engine IS NULL";
constexpr std::string_view kSnippetColumns =
    "SELECT id, trigger, legacy_rank, created_at, expansion, ifnull(label, '') FROM snippet WHERE removed_at IS NULL";

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

// Relies on all three column lists having the id at 0, the rank at 2 and the creation time at 3. A
// NULL rank or time stays none and is not confused with 0.
SnapshotCopy::OrderKey key_of(const sqlite::Statement& row) {
  return {row.opt_integer(2), row.opt_integer(3), row.text(0)};
}

// SQLite changes this number when another connection commits, not for commits of this one. Those
// foreign changes fire no trigger here, so the number is the only sign of them.
std::expected<int64_t, Error> data_version(sqlite::Connection& conn) {
  auto stmt = conn.cached(kDataVersion);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  const int64_t v = *row ? stmt->integer(0) : 0;
  (void)stmt->run();
  return v;
}

// Runs `sql` (with the id bound when given) and hands each row to `take`.
template <class Take>
std::expected<void, Error> each_row(sqlite::Connection& conn, std::string_view sql, const std::string* id,
                                    Take&& take) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  // The by-id statements take the id as ?1; the whole-table ones are called with a null pointer
  // and have nothing to bind.
  if (id) stmt->bind_text(1, *id);
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    // The row is the statement itself and moves on with the next step, so `take` must copy what it
    // keeps.
    take(*stmt);
  }
}

// Finds the row by the sort key it was stored under, since the database may already hold a new
// rank for that id. The row goes first because its key is read from the entry erased after it.
template <class Map>
void forget(Map& rows, std::unordered_map<std::string, SnapshotCopy::OrderKey>& keys, const std::string& id) {
  auto it = keys.find(id);
  if (it == keys.end()) return;
  rows.erase(it->second);
  keys.erase(it);
}

// The condition can be appended because each column list ends in its WHERE clause, joined by AND.
// A row that is deleted, or no longer meets the conditions, yields nothing and so simply stays out
// of the copy.
const std::string kWordById = std::string(kWordColumns) + " AND id = ?1";
const std::string kHeardById = std::string(kHeardColumns) + " AND id = ?1";
const std::string kSnippetById = std::string(kSnippetColumns) + " AND id = ?1";

}  // namespace

std::expected<SnapshotCopy, Error> SnapshotCopy::attach(sqlite::Connection& writer) {
  if (auto made = writer.execute_script(kTriggers); !made) return fail(made.error());
  return SnapshotCopy();
}

std::expected<void, Error> SnapshotCopy::refresh(sqlite::Connection& writer) {
  auto version = data_version(writer);
  if (!version) return std::unexpected(version.error());
  // The version was read before the rows: a foreign commit that lands in between shows up as a new
  // version at the next refresh and causes one more reload, instead of being missed.
  if (!loaded_ || *version != data_version_) {
    // Cleared first, so a reload that fails midway leaves a copy that the next refresh loads again
    // from the start.
    loaded_ = false;
    if (auto done = reload(writer); !done) return done;
    data_version_ = *version;
    loaded_ = true;
    return {};
  }
  auto done = apply_noted(writer);
  // Some notes may have been applied before the failure, so the copy is no longer relied on and
  // the next refresh reloads it.
  if (!done) loaded_ = false;
  return done;
}

std::expected<void, Error> SnapshotCopy::reload(sqlite::Connection& writer) {
  // The notes are older than what is read next.
  if (auto forgot = writer.execute(kForgetNoted); !forgot) return fail(forgot.error());
  terms_.clear();
  term_keys_.clear();
  usable_words_.clear();
  heard_.clear();
  heard_keys_.clear();
  snippets_.clear();
  snippet_keys_.clear();
  forms_per_word_.clear();
  terms_text_.reset();
  replacements_text_.reset();
  snippets_text_.reset();
  // One transaction for the three reads, so that words, forms and snippets come from the same
  // state.
  auto tx = sqlite::Transaction::begin(writer, sqlite::Transaction::Kind::Deferred);
  if (!tx) return fail(tx.error());
  auto words = each_row(writer, kWordColumns, nullptr, [&](const sqlite::Statement& row) {
    if (row.integer(4) == 0) return;
    usable_words_.insert(row.text(0));
    // Such a word is no term, but it is already in usable_words_, so its forms still count.
    if (row.integer(5) == 0) return;
    auto key = key_of(row);
    // The id is copied out before the key is moved into the collection below.
    term_keys_.emplace(key.id, key);
    terms_.insert(std::move(key), row.text(1));
  });
  if (!words) return words;
  auto heard = each_row(writer, kHeardColumns, nullptr, [&](const sqlite::Statement& row) {
    add_heard(key_of(row), Heard{row.text(4), row.text(1), row.opt_text(5)});
  });
  if (!heard) return heard;
  auto snippets = each_row(writer, kSnippetColumns, nullptr, [&](const sqlite::Statement& row) {
    auto key = key_of(row);
    snippet_keys_.emplace(key.id, key);
    snippets_.emplace(std::move(key), vocab_text::UserSnippet{row.text(1), row.text(4), row.text(5)});
  });
  if (!snippets) return snippets;
  tx->rollback();
  return {};
}

std::expected<void, Error> SnapshotCopy::apply_noted(sqlite::Connection& writer) {
  // The notes are gathered first and applied once the reading of the table has ended.
  std::vector<std::pair<std::string, std::string>> noted;
  auto read = each_row(writer, kNoted, nullptr,
                       [&](const sqlite::Statement& row) { noted.emplace_back(row.text(0), row.text(1)); });
  if (!read) return read;
  if (noted.empty()) return {};
  // The order of the notes does not matter: each id is re-read in its present state, and forms
  // meet their words only in render. A row inserted and then updated has one note and is read
  // once.
  for (const auto& [table, id] : noted) {
    std::expected<void, Error> done;
    if (table == "word") done = apply_word(writer, id);
    if (table == "heard") done = apply_heard(writer, id);
    if (table == "snippet") done = apply_snippet(writer, id);
    if (!done) return done;
  }
  // Forgotten only when all have been applied.
  if (auto forgot = writer.execute(kForgetNoted); !forgot) return fail(forgot.error());
  return {};
}

// Takes the word out, then puts it back as the database now has it; a removed word is just not put
// back.
std::expected<void, Error> SnapshotCopy::apply_word(sqlite::Connection& writer, const std::string& id) {
  const bool was_usable = usable_words_.contains(id);
  if (auto it = term_keys_.find(id); it != term_keys_.end()) {
    terms_.erase(it->second);
    term_keys_.erase(it);
  }
  usable_words_.erase(id);
  terms_text_.reset();
  auto read = each_row(writer, kWordById, &id, [&](const sqlite::Statement& row) {
    if (row.integer(4) == 0) return;
    usable_words_.insert(id);
    if (row.integer(5) == 0) return;
    auto key = key_of(row);
    term_keys_.emplace(id, key);
    terms_.insert(std::move(key), row.text(1));
  });
  // A word's forms count only while it is usable.
  auto forms = forms_per_word_.find(id);
  // Disabling a word with two forms changes its usability and finds a count of 2, so the
  // replacements are rebuilt. A mere change of its text or rank leaves them cached.
  if (was_usable != usable_words_.contains(id) && forms != forms_per_word_.end() && forms->second > 0) {
    replacements_text_.reset();
  }
  return read;
}

void SnapshotCopy::forget_heard(const std::string& id) {
  auto it = heard_keys_.find(id);
  if (it == heard_keys_.end()) return;
  auto row = heard_.find(it->second);
  if (row != heard_.end()) {
    // The word is taken from the stored form, as the database may have given the form to another
    // word by now. The count must drop before the row that names the word is erased; at zero the
    // entry goes too.
    auto forms = forms_per_word_.find(row->second.word_id);
    if (forms != forms_per_word_.end() && --forms->second == 0) forms_per_word_.erase(forms);
    heard_.erase(row);
  }
  heard_keys_.erase(it);
}

void SnapshotCopy::add_heard(OrderKey key, Heard heard) {
  // Counted, and the id copied, before the moves below empty the form and the key. Pairs with the
  // decrement in forget_heard.
  ++forms_per_word_[heard.word_id];
  heard_keys_.emplace(key.id, key);
  heard_.emplace(std::move(key), std::move(heard));
}

std::expected<void, Error> SnapshotCopy::apply_heard(sqlite::Connection& writer, const std::string& id) {
  // Forgotten before the re-read: emplace does not overwrite, so a form left in the maps would
  // keep its old entry.
  forget_heard(id);
  replacements_text_.reset();
  return each_row(writer, kHeardById, &id, [&](const sqlite::Statement& row) {
    add_heard(key_of(row), Heard{row.text(4), row.text(1), row.opt_text(5)});
  });
}

std::expected<void, Error> SnapshotCopy::apply_snippet(sqlite::Connection& writer, const std::string& id) {
  forget(snippets_, snippet_keys_, id);
  snippets_text_.reset();
  return each_row(writer, kSnippetById, &id, [&](const sqlite::Statement& row) {
    auto key = key_of(row);
    snippet_keys_.emplace(id, key);
    snippets_.emplace(std::move(key), vocab_text::UserSnippet{row.text(1), row.text(4), row.text(5)});
  });
}

// Each part is built at most once until a change resets it. A part whose text is not UTF-8 stays
// unset and the result is none, so it is tried again at the next call.
std::optional<std::string> SnapshotCopy::render(int64_t generation) {
  if (!terms_text_) {
    terms_text_ = terms_.render();
    if (!terms_text_) return std::nullopt;
  }
  if (!replacements_text_) {
    // Later forms in snapshot order win for a repeated heard text.
    std::map<std::string_view, const std::optional<std::string>*> latest;
    for (const auto& [key, form] : heard_) {
      // The map holds views and pointers into heard_, which does not change before the text is
      // built. Forms of a disabled or removed word are skipped, so they cannot displace the form
      // of a usable one.
      if (usable_words_.contains(form.word_id)) latest.insert_or_assign(form.text, &form.written);
    }
    snapshot::Pairs pairs;
    pairs.reserve(latest.size());
    // The map runs in byte order with each heard text once, which is what Pairs requires.
    for (const auto& [heard, written] : latest) {
      pairs.emplace_back(heard, *written ? std::optional<std::string_view>(**written) : std::nullopt);
    }
    replacements_text_ = snapshot::replacements_value(pairs);
    if (!replacements_text_) return std::nullopt;
  }
  if (!snippets_text_) {
    std::vector<snapshot::SnippetView> snippets;
    snippets.reserve(snippets_.size());
    for (const auto& [key, sn] : snippets_) snippets.push_back({sn.trigger, sn.expansion, sn.label});
    snippets_text_ = snapshot::snippets_value(snippets);
    if (!snippets_text_) return std::nullopt;
  }
  return snapshot::assemble(generation, *terms_text_, *replacements_text_, *snippets_text_);
}

}  // namespace brindor::dictionary
