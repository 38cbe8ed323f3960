/*
 * Turns rows taken from another app into dictionary words, corrections and snippets, and counts
 * what became of them. A call to dict_import checks the app word and the route, gathers the
 * starters and hands over to Dictionary::import, which runs import_in on the writer connection.
 * There the rows are first cleaned in memory, then words go in before pairs and pairs before
 * snippets, and the starters come last. One ImportCounts and one Ranks pass through these steps,
 * so the order of the steps shows in both the counts and the ranks. An error from a database step
 * ends the plan at once and is handed up to the caller.
 */
#include "dictionary/import_plan.h"

#include <fmt/format.h>

#include <unordered_set>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dictionary/learned.h"
#include "dictionary/rows.h"
#include "dictionary/trash.h"
#include "dictionary/words.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::dictionary {

namespace vt = vocab_text;

namespace dict_import {

namespace {

constexpr std::string_view kTarget = "brindor::dictionary::import";
constexpr std::string_view kImportedLine =
    "dictionary: import from {} added {} words, {} corrections, {} snippets ({} already there, {} held back)";
constexpr std::string_view kRowsRefused =
    "dictionary: import from {} left out {} words and corrections it cannot hold (the first: {})";
constexpr std::string_view kSnippetsRefused = "dictionary: import from {} left out {} snippets it cannot hold (the first: {})";
constexpr std::string_view kFlagNotSaved = "dictionary: the starters landed with the import but the flag was not saved: {}";
// Looks at live snippets only: a table that holds nothing but removed rows still answers 1.
constexpr std::string_view kSnippetsWereEmpty = "SELECT NOT EXISTS (SELECT 1 FROM snippet WHERE removed_at IS NULL)";
// The cutoff in ?2 is a moment, not a length of time, and the comparison is strict, so a snippet
// removed exactly at the cutoff no longer blocks an import.
constexpr std::string_view kSnippetHeldBack =
    "SELECT EXISTS (SELECT 1 FROM snippet WHERE trigger_key = ?1 AND removed_at IS NOT NULL AND trigger IS NOT NULL "
    "AND removed_at > ?2)";
// OR IGNORE makes a row that clashes with an existing origin a silent no-op, and add_origin then
// still reports success.
constexpr std::string_view kImportOrigin =
    "INSERT OR IGNORE INTO origin (word_id, snippet_id, source, app) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kImportSource = "import";

using Conn = sqlite::Connection;

// Turns an sqlite error into the dictionary's own Error, so the helpers here can return it from
// functions of differing result types.
std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

// Runs a one-value query and reads the first column as a flag. A query that yields no row answers
// false, and the column is read only once a row is known to be there.
std::expected<bool, Error> ask_bool(Conn& conn, std::string_view sql, const std::function<void(sqlite::Statement&)>& bind) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  bind(*stmt);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row && stmt->integer(0) != 0;
}

// The caller must give one of the two ids. The word id is looked at first, and without it
// snippet_id is dereferenced unchecked, so passing neither is undefined behaviour. The unused
// column is bound to null explicitly because the statement comes from the connection's cache.
std::expected<void, Error> add_origin(Conn& conn, std::optional<std::string_view> word_id,
                                      std::optional<std::string_view> snippet_id, App app) {
  auto stmt = conn.cached(kImportOrigin);
  if (!stmt) return fail(stmt.error());
  if (word_id) {
    stmt->bind_text(1, *word_id).bind_null(2);
  } else {
    stmt->bind_null(1).bind_text(2, *snippet_id);
  }
  stmt->bind_text(3, kImportSource).bind_text(4, app_name(app));
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  return {};
}

// The ranks the plan hands out: read once, then counted on, since only the
// plan's own inserts move them inside its transaction.
struct Ranks {
  std::optional<int64_t> next_word;
  std::optional<int64_t> next_form;
  std::optional<int64_t> first_snippet;

  // Hands out the current rank and moves the slot by step. The sign of step also picks the query:
  // a positive one continues from next_rank, a negative one from first_rank. If first_rank answers
  // 5, three snippets get 5, 4 and 3. The read waits for the first request, so an import that adds
  // nothing to a table never asks for its rank.
  static std::expected<int64_t, Error> take(Conn& conn, std::optional<int64_t>& slot, rows::Table table, int step) {
    if (!slot) {
      auto read = step > 0 ? rows::next_rank(conn, table) : rows::first_rank(conn, table);
      if (!read) return std::unexpected(read.error());
      slot = *read;
    }
    const int64_t rank = *slot;
    *slot += step;
    return rank;
  }
  std::expected<int64_t, Error> word(Conn& conn) { return take(conn, next_word, rows::Table::Word, 1); }
  std::expected<int64_t, Error> form(Conn& conn) { return take(conn, next_form, rows::Table::HeardAs, 1); }
  std::expected<int64_t, Error> snippet(Conn& conn) { return take(conn, first_snippet, rows::Table::Snippet, -1); }
};

// Writes the word and its origin row together. Both callers, the word list and the pairs, go
// through here, so a word created as the target of a correction is marked as imported too.
std::expected<std::string, Error> insert_imported_word(Conn& conn, std::string_view text, std::optional<double> weight,
                                                       App app, int64_t now, Ranks& ranks) {
  auto rank = ranks.word(conn);
  if (!rank) return std::unexpected(rank.error());
  auto id = rows::insert_word(conn, text, weight, *rank, now, std::nullopt);
  if (!id) return std::unexpected(id.error());
  if (auto origin = add_origin(conn, *id, std::nullopt, app); !origin) return std::unexpected(origin.error());
  return id;
}

struct PreparedPairs {
  std::vector<std::string> words;  // the given words, then pairs whose sides are the same text
  std::vector<std::pair<std::string, std::string>> pairs;
  // Rows whose text the dictionary cannot hold (a NUL, a word too long), and why the first was refused.
  size_t refused = 0;
  std::string first_reason;

  // Has a side effect besides the answer: each refused text raises the count, and the first one
  // leaves its reason. The "dictionary: " prefix is cut off because kRowsRefused already starts
  // with it, so "dictionary: too long" would be kept as "too long".
  bool refuses(std::string_view text) {
    constexpr std::string_view kArea = "dictionary: ";
    auto reason = words::refused_text(text);
    if (!reason) return false;
    if (refused++ == 0) first_reason = std::string(reason->starts_with(kArea) ? reason->substr(kArea.size()) : *reason);
    return true;
  }
};

// Works without the database. Pairs with a blank side and later pairs with a repeated heard text
// vanish here without being counted, so the counts can add up to less than the number of rows
// given.
PreparedPairs prepare(const ImportRows& rows) {
  PreparedPairs out;
  for (const auto& word : rows.words) {
    if (!out.refuses(word)) out.words.push_back(word);
  }
  std::unordered_set<std::string> heard_keys;
  for (const auto& [heard_raw, meant_raw] : rows.pairs) {
    std::string heard(util::trim(heard_raw));
    std::string meant(util::trim(meant_raw));
    // The checks run left to right and stop at the first hit, so a pair with two refused sides
    // counts as one refused row. Testing for blanks first keeps an empty side from being counted
    // as refused.
    if (heard.empty() || meant.empty() || out.refuses(heard) || out.refuses(meant)) continue;
    // Compares the trimmed texts exactly, not by key: "Foo" with "Foo" becomes a plain word, while
    // "foo" with "Foo" stays a correction.
    if (heard == meant) {
      out.words.push_back(std::move(heard));
      continue;
    }
    // The first pair for a heard key wins. Given teh/the and then teh/tea, only teh/the goes on.
    if (!heard_keys.insert(rows::text_key(heard)).second) continue;
    out.pairs.emplace_back(std::move(heard), std::move(meant));
  }
  // Cleaning waits until the same-text pairs have joined the list, so both sources of words get
  // the same treatment.
  out.words = vt::clean_vocab_terms(std::move(out.words));
  return out;
}

// A term is skipped as already there when its key belongs to a live word or to a live form of some
// word, and only then is the trash asked. Each insert is on the same connection as the lookups, so
// the lookups for later terms run against a table that already holds the earlier ones.
std::expected<void, Error> import_words(Conn& conn, const std::vector<std::string>& terms, App app, int64_t now,
                                        ImportCounts& counts, Ranks& ranks) {
  for (const auto& text : terms) {
    const std::string key = rows::text_key(text);
    auto word = words::live_word_by_key(conn, key);
    if (!word) return std::unexpected(word.error());
    if (*word) {
      ++counts.already;
      continue;
    }
    auto form = words::live_form_word(conn, key);
    if (!form) return std::unexpected(form.error());
    if (*form) {
      ++counts.already;
      continue;
    }
    auto held = trash::word_held_back(conn, key, now);
    if (!held) return std::unexpected(held.error());
    if (*held) {
      ++counts.held_back;
      continue;
    }
    if (auto id = insert_imported_word(conn, text, std::nullopt, app, now, ranks); !id) {
      return std::unexpected(id.error());
    }
    ++counts.words;
  }
  return {};
}

// Must run after import_words, so that a target also given in the word list is found live and
// reused instead of being created here. A created target is not added to counts.words: importing
// teh/the with no live "the" writes a word and a form but reports words 0, pairs 1.
std::expected<void, Error> import_pairs(Conn& conn, const std::vector<std::pair<std::string, std::string>>& pairs,
                                        App app, int64_t now, ImportCounts& counts, Ranks& ranks) {
  for (const auto& [heard, meant] : pairs) {
    auto typed = words::live_typed_form(conn, rows::text_key(heard));
    if (!typed) return std::unexpected(typed.error());
    if (*typed) {
      ++counts.already;
      continue;
    }
    const std::string meant_key = rows::text_key(meant);
    auto target = words::live_word_by_key(conn, meant_key);
    if (!target) return std::unexpected(target.error());
    std::string target_id;
    // The trash is asked only when no live word has the key. A held-back target drops the whole
    // pair, since a form needs a word id to hang on.
    if (*target) {
      target_id = (*target)->id;
    } else {
      auto held = trash::word_held_back(conn, meant_key, now);
      if (!held) return std::unexpected(held.error());
      if (*held) {
        ++counts.held_back;
        continue;
      }
      // The weight is an explicit 0.0 here, while import_words passes none, so the two kinds of
      // imported word stay distinguishable in storage.
      auto id = insert_imported_word(conn, meant, 0.0, app, now, ranks);
      if (!id) return std::unexpected(id.error());
      target_id = std::move(*id);
    }
    auto rank = ranks.form(conn);
    if (!rank) return std::unexpected(rank.error());
    auto form = rows::insert_form(conn, target_id, heard, meant, rows::FormSource::Import, *rank, now);
    if (!form) return std::unexpected(form.error());
    ++counts.pairs;
  }
  return {};
}

// Snippets go in last to first at the top of the list, so they stand there in their given order.
std::expected<void, Error> import_snippets(Conn& conn, const std::vector<snippets::SnippetInput>& inputs, App app,
                                           int64_t now, ImportCounts& counts, std::unordered_set<std::string>& seen,
                                           Ranks& ranks) {
  // Work is split in two passes: this one decides in the given order, so the first of two equal
  // triggers wins, and the second inserts in reverse. Inserting while deciding would make those
  // two orders conflict.
  std::vector<vt::UserSnippet> to_insert;
  size_t refused = 0;
  std::string first_reason;
  for (const auto& input : inputs) {
    auto snippet = snippets::clean_one(input);
    if (!snippet) {
      // Refused snippets are only logged. Unlike refused words and pairs, they do not reach
      // held_back.
      if (refused++ == 0) first_reason = snippet.error().message;
      continue;
    }
    std::string key = rows::snippet_key(snippet->trigger);
    // The key is recorded before the live and trash checks, so seen also holds triggers that end
    // up not inserted. import_in relies on that when it filters the starters.
    if (!seen.insert(key).second) continue;
    auto live = snippets::live_snippet_id(conn, key);
    if (!live) return std::unexpected(live.error());
    if (*live) {
      ++counts.already;
      continue;
    }
    auto held = ask_bool(conn, kSnippetHeldBack, [&](sqlite::Statement& s) {
      // kHoldBackMs is 30 days in milliseconds. With now at 3,000,000,000 the cutoff is
      // 408,000,000: a snippet removed at 408,000,001 is held back, one removed at 408,000,000 is
      // imported.
      s.bind_text(1, key).bind_int(2, now - kHoldBackMs);
    });
    if (!held) return std::unexpected(held.error());
    if (*held) {
      ++counts.held_back;
      continue;
    }
    to_insert.push_back(std::move(*snippet));
  }
  if (refused > 0) util::log::info(kTarget, fmt::runtime(kSnippetsRefused), app_name(app), refused, first_reason);
  // Ranks fall by one per insert, so the last snippet must take the first one. For A, B, C
  // starting at -1, C gets -1, B gets -2 and A gets -3, which puts A on top.
  for (auto it = to_insert.rbegin(); it != to_insert.rend(); ++it) {
    auto rank = ranks.snippet(conn);
    if (!rank) return std::unexpected(rank.error());
    auto id = rows::insert_snippet(conn, *it, std::nullopt, *rank, now, std::nullopt);
    if (!id) return std::unexpected(id.error());
    if (auto origin = add_origin(conn, std::nullopt, *id, app); !origin) return std::unexpected(origin.error());
    ++counts.snippets;
  }
  return {};
}

}  // namespace

// These words are stored in the origin rows and are also what app_from_name accepts, so changing
// one affects both. The return after the switch covers a value outside the enumerators.
std::string_view app_name(App app) {
  switch (app) {
    case App::Wispr: return "wispr";
    case App::Superwhisper: return "superwhisper";
    case App::Csv: return "csv";
  }
  return "csv";
}

// Compares against app_name instead of keeping a second table of words. A new App value has to be
// added to this list by hand or its name will not be recognised.
std::optional<App> app_from_name(std::string_view name) {
  for (App app : {App::Wispr, App::Superwhisper, App::Csv}) {
    if (name == app_name(app)) return app;
  }
  return std::nullopt;
}

// All or nothing: the first malformed entry ends the parse and the rows read so far are dropped.
// Texts are taken as they are; trimming and refusing happen later, in the plan.
std::expected<ImportRows, std::string> import_rows_from_json(const util::Json& rows) {
  if (!rows.is_object()) return std::unexpected(std::string("expected an object with words, pairs and snippets"));
  ImportRows out;
  // Has three outcomes: a null pointer for a missing key, an error for a value that is not a list,
  // JSON null included, and otherwise a pointer into rows, valid as long as rows is.
  auto list = [&](std::string_view key) -> std::expected<const util::Json*, std::string> {
    auto it = rows.find(key);
    if (it == rows.end()) return nullptr;
    if (!it->is_array()) return std::unexpected(fmt::format("field `{}`: expected a list", key));
    return &*it;
  };
  auto words = list("words");
  if (!words) return std::unexpected(words.error());
  if (*words) {
    for (const auto& w : **words) {
      if (!w.is_string()) return std::unexpected(std::string("field `words`: expected a list of texts"));
      out.words.push_back(w.get<std::string>());
    }
  }
  auto pairs = list("pairs");
  if (!pairs) return std::unexpected(pairs.error());
  if (*pairs) {
    for (const auto& p : **pairs) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) {
        return std::unexpected(std::string("field `pairs`: expected a list of [heard, meant] texts"));
      }
      out.pairs.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    }
  }
  auto snippet_list = list("snippets");
  if (!snippet_list) return std::unexpected(snippet_list.error());
  if (*snippet_list) {
    for (const auto& s : **snippet_list) {
      // An empty optional means the entry is malformed. A missing or null label becomes an empty
      // text, but a missing or null trigger or expansion is an error, and so is an entry that is
      // not an object.
      auto text = [&](std::string_view key, bool required) -> std::optional<std::string> {
        if (!s.is_object()) return std::nullopt;
        auto it = s.find(key);
        if (it == s.end() || it->is_null()) return required ? std::nullopt : std::optional<std::string>("");
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      auto trigger = text("trigger", true);
      auto expansion = text("expansion", true);
      auto label = text("label", false);
      if (!trigger || !expansion || !label) {
        return std::unexpected(std::string("field `snippets`: expected a list of SnippetInput"));
      }
      out.snippets.push_back({std::move(*trigger), std::move(*expansion), std::move(*label)});
    }
  }
  return out;
}

util::OrderedJson to_json(const ImportCounts& counts) {
  util::OrderedJson out;
  out["words"] = counts.words;
  out["pairs"] = counts.pairs;
  out["snippets"] = counts.snippets;
  out["already"] = counts.already;
  out["heldBack"] = counts.held_back;
  return out;
}

std::expected<Imported, Error> import_in(Conn& conn, const ImportRows& rows, App app, int64_t now,
                                         const Starters& starters) {
  // Has to be asked before import_snippets runs, because the imported snippets would make the list
  // non-empty and the starters would then never land.
  auto were_empty = ask_bool(conn, kSnippetsWereEmpty, [](sqlite::Statement&) {});
  if (!were_empty) return std::unexpected(were_empty.error());
  Imported imported;
  Ranks ranks;
  const PreparedPairs prepared = prepare(rows);
  if (prepared.refused > 0) {
    util::log::info(kTarget, fmt::runtime(kRowsRefused), app_name(app), prepared.refused, prepared.first_reason);
  }
  imported.counts.held_back += prepared.refused;
  if (auto done = import_words(conn, prepared.words, app, now, imported.counts, ranks); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = import_pairs(conn, prepared.pairs, app, now, imported.counts, ranks); !done) {
    return std::unexpected(done.error());
  }
  std::unordered_set<std::string> seen;
  if (auto done = import_snippets(conn, rows.snippets, app, now, imported.counts, seen, ranks); !done) {
    return std::unexpected(done.error());
  }
  // Starters go in only if no snippet was live before the import. A starter whose trigger is among
  // the imported ones is left out, even when that imported snippet was itself held back.
  if (starters && !starters->empty() && *were_empty) {
    std::vector<vt::UserSnippet> unseen;
    for (const auto& starter : *starters) {
      if (!seen.contains(rows::snippet_key(starter.trigger))) unseen.push_back(starter);
    }
    if (auto seeded = learned::apply_seed_snippets(conn, unseen, now); !seeded) return std::unexpected(seeded.error());
    // Set even when every starter was filtered out, so dict_import still marks the starters as
    // seeded.
    imported.starters_landed = true;
  }
  return imported;
}

// Gives nothing when the starters were seeded before, and also when the built-in body cannot be
// parsed or cleaned. In those cases the import itself still goes ahead, only without starters.
Starters starters_for_import() {
  if (core::secrets::load().vocab.snippets_seeded) return std::nullopt;
  auto body = util::parse_lenient(learned::kStarterSnippetsBody);
  if (!body) return std::nullopt;
  auto cleaned = vt::clean_snippets(vt::snippets_from_body(*body));
  if (!cleaned) return std::nullopt;
  return std::move(*cleaned);
}

// The app word is checked before the route, so an unknown app is reported even where there is no
// database to write to.
std::expected<ImportCounts, std::string> dict_import(const route::Route& route, const ImportRows& rows,
                                                     std::string_view app_text, bool dry_run) {
  auto app = app_from_name(app_text);
  if (!app) return std::unexpected(fmt::format(fmt::runtime(kUnknownApp), util::debug_quoted(app_text)));
  Dictionary* dictionary = route.database();
  if (dictionary == nullptr) return std::unexpected(std::string(route::kReadOnly));
  const Starters starters = starters_for_import();
  auto imported = dictionary->import(rows, *app, dry_run, starters);
  if (!imported) return std::unexpected(std::move(imported.error().message));
  if (imported->starters_landed) {
    // The import has already succeeded at this point, so a flag that cannot be saved is logged and
    // the counts are still returned. A dry run does not get here, as it passes no starters on.
    if (auto saved = core::secrets::mark_snippets_seeded(); !saved) {
      util::log::warn(kTarget, fmt::runtime(kFlagNotSaved), saved.error().message);
    }
  }
  return imported->counts;
}

}  // namespace dict_import

std::expected<dict_import::Imported, Error> Dictionary::import(const dict_import::ImportRows& rows,
                                                               dict_import::App app, bool dry_run,
                                                               const dict_import::Starters& starters) {
  if (dry_run) {
    const int64_t now = clock_();
    auto writer = lock_writer();
    // The Immediate kind takes SQLite's write lock at the start, so the dry run's reads and trial
    // inserts see one unchanging state.
    auto txn = sqlite::Transaction::begin(writer.conn(), sqlite::Transaction::Kind::Immediate);
    if (!txn) return std::unexpected(db(txn.error()));
    // Nothing commits the transaction, so leaving the scope undoes the trial inserts. It is
    // declared after the writer lock and therefore ends first, while the lock is still held.
    return dict_import::import_in(writer.conn(), rows, app, now, std::nullopt);
  }
  auto imported = act([&](sqlite::Connection& conn, int64_t now) {
    return dict_import::import_in(conn, rows, app, now, starters);
  });
  // Only a successful real run reaches the summary line below; the dry run has already returned
  // and logs no such line.
  if (!imported) return imported;
  const auto& c = imported->counts;
  util::log::info(dict_import::kTarget, fmt::runtime(dict_import::kImportedLine), dict_import::app_name(app), c.words,
                  c.pairs, c.snippets, c.already, c.held_back);
  return imported;
}

}  // namespace brindor::dictionary
