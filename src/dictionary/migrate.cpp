/*
 * Parses the older JSON vocabulary into an in-memory plan of words, heard forms and snippets
 * before it writes anything. The planners share a map from normalised text to word index, so words
 * must be planned first, then forms, then the provenance and import passes that look both up. run
 * copies the old file aside, has Inserter write the plan into a work file, and passes that to
 * publish, which syncs it, renames it into place and renders the JSON again from the new rows.
 * Entries that cannot be stored are counted and skipped, while failures of the disk or the
 * database come back as message strings.
 */
#include "dictionary/migrate.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <array>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "dictionary/rows.h"
#include "dictionary/schema.h"
#include "dictionary/snapshot.h"
#include "vocab_text/vocab_text.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/text.h"
#include "util/time.h"
#include "util/unique_fd.h"

namespace brindor::dictionary::migrate {

namespace {

namespace fs = std::filesystem;
namespace vt = vocab_text;
using Unexpected = std::unexpected<std::string>;

constexpr std::string_view kTarget = "brindor::dictionary::migrate";
constexpr std::string_view kAsidePrefix = "dictionary-before-sqlite-";
// NOMUTEX means SQLite does not serialise calls on the connection, so two threads must not use it
// at the same time.
constexpr int kCreateFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
// Without the CREATE flag, opening a missing database fails instead of leaving an empty one
// behind.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr std::string_view kRivozuv = "rivozuv";
constexpr std::string_view kImport = "import";
// SQLite derives these names by appending to the database's file name: -wal and -shm in WAL mode,
// -journal in the rollback modes.
constexpr std::array<std::string_view, 3> kSidecars = {"-wal", "-shm", "-journal"};

// The identity used to match entries: " Foo " and "foo" share the key "foo". Text made only of
// white space gives an empty key, which the planners count as unholdable.
std::string key_of(std::string_view text) { return vt::to_lower(util::trim(text)); }

std::string sys_error(int err) { return std::strerror(err); }

std::string db_text(const sqlite::Error& err) { return db(err).message; }

// With skip_repeat set, an origin is dropped when its source is already held; the app is not
// compared. Without it repeats may pile up here, and the OR IGNORE of the insert deals with them.
void add_origin(std::vector<Origin>& origins, Origin origin, bool skip_repeat) {
  if (skip_repeat) {
    for (const auto& held : origins) {
      if (held.source == origin.source) return;
    }
  }
  origins.push_back(std::move(origin));
}

// A member of another shape, a missing stamp and a stamp that does not parse all give nullopt,
// which ends up as NULL in created_at.
std::optional<int64_t> added_at(const util::Json& member) {
  if (!member.is_object()) return std::nullopt;
  auto stamp = util::get_string(member, "added_at");
  if (!stamp) return std::nullopt;
  return parse_rfc3339_millis(util::trim(*stamp));
}

bool is_import_app(std::string_view app) { return app == "wispr" || app == "superwhisper" || app == "csv"; }

// The first spelling of a term wins and later ones count as twins. The rank is the index in the
// legacy array, with dropped elements counted: ["Foo", 5, "foo", "Bar"] gives Foo rank 0 and Bar
// rank 3, with one unholdable and one twin. The text is kept as written; only the key is trimmed
// and lower-cased.
void plan_words(const util::Json& body, Plan& plan, std::unordered_map<std::string, size_t>& by_key) {
  auto terms = body.find("global_terms");
  if (terms == body.end() || !terms->is_array()) return;
  int64_t position = 0;
  for (const auto& element : *terms) {
    const int64_t rank = position++;
    if (!element.is_string()) { ++plan.unholdable; continue; }
    const auto& text = element.get_ref<const std::string&>();
    std::string key = key_of(text);
    if (key.empty() || vt::holds_nul(text)) { ++plan.unholdable; continue; }
    if (by_key.contains(key)) { ++plan.twins; continue; }
    // Must come before the push_back, while size() is still the index the new word will get, and
    // before the key is moved away.
    by_key.emplace(key, plan.words.size());
    plan.words.push_back(PlanWord{std::nullopt, rows::new_uuid(), text, std::move(key), {}, rank, false});
    ++plan.terms;
  }
}

// Each heard form hangs on the word whose key matches its written text. When no term has that key,
// a correction-only word is added for it, and later forms with the same written key share that
// word.
void plan_forms(const util::Json& body, Plan& plan, std::unordered_map<std::string, size_t>& by_key) {
  auto replacements = body.find("replacements");
  if (replacements == body.end() || !replacements->is_object()) return;
  int64_t next_rank = 0;
  // Added words rank after the highest rank in use, not after the number of words, because dropped
  // entries leave gaps. With words at ranks 0 and 3 the first added word gets 4; the count would
  // have put it at 2, between them.
  for (const auto& word : plan.words) next_rank = std::max(next_rank, word.legacy_rank + 1);
  std::unordered_set<std::string> heard_seen;
  int64_t position = 0;
  // nlohmann's object keeps its members in ascending byte order of the keys.
  for (const auto& [heard, written_value] : replacements->items()) {
    const int64_t rank = position++;
    if (!written_value.is_string()) { ++plan.unholdable; continue; }
    const auto& written = written_value.get_ref<const std::string&>();
    std::string heard_key = key_of(heard);
    std::string written_key = key_of(written);
    if (written.empty() || heard_key.empty() || written_key.empty() || vt::holds_nul(heard) || vt::holds_nul(written)) {
      ++plan.unholdable;
      continue;
    }
    // Heard keys that differ just in case or outer white space collapse into the first one met.
    // Since "Teh" sorts before "teh" in byte order, the capitalised entry is kept and the other
    // counts as a twin. This set is apart from by_key, so a heard form may equal the key of a
    // word.
    if (!heard_seen.insert(heard_key).second) { ++plan.twins; continue; }
    auto target = by_key.find(written_key);
    if (target == by_key.end()) {
      target = by_key.emplace(written_key, plan.words.size()).first;
      // The added word gets the trimmed text, while the form below keeps the written text exactly
      // as it stood.
      plan.words.push_back(PlanWord{std::nullopt, rows::new_uuid(), std::string(util::trim(written)), written_key, {},
                                    next_rank++, true});
      ++plan.targets;
    }
    // The word is held as an index because plan.words can still grow in this loop, which would
    // invalidate a pointer or reference into it.
    plan.forms.push_back(PlanForm{std::nullopt, heard, std::move(heard_key), written, target->second, rank, "typed"});
  }
}

// Ranks count the entries that snippets_from_body returns, dropped ones included. An empty label
// is allowed and is stored as NULL later, but an empty trigger or expansion makes the snippet
// unholdable.
void plan_snippets(const util::Json& body, Plan& plan) {
  std::unordered_set<std::string> seen;
  int64_t position = 0;
  for (auto& snippet : vt::snippets_from_body(body)) {
    const int64_t rank = position++;
    if (snippet.trigger.empty() || snippet.expansion.empty() || vt::holds_nul(snippet.trigger) ||
        vt::holds_nul(snippet.expansion) || vt::holds_nul(snippet.label)) {
      ++plan.unholdable;
      continue;
    }
    // Reached only by holdable snippets, so a dropped one does not claim its key and turn a later
    // good one into a twin.
    std::string key = vt::norm_vocab_part(snippet.trigger);
    if (!seen.insert(key).second) { ++plan.twins; continue; }
    plan.snippets.push_back(PlanSnippet{std::move(snippet.trigger), std::move(key), std::move(snippet.expansion),
                                        std::move(snippet.label), {}, rank});
  }
}

// plan_forms lets each heard key in once, so there is at most one match. The pointer stays valid
// only while plan.forms does not grow, which holds for the passes that use it since they run after
// plan_forms.
PlanForm* first_form(Plan& plan, std::string_view key) {
  for (auto& form : plan.forms) {
    if (form.text_key == key) return &form;
  }
  return nullptr;
}

// Marks planned rows from two records: provenance names words by its member keys,
// correction_provenance names forms through the "heard" text inside each member. Entries that
// match nothing in the plan are passed over without being counted.
void plan_rivozuv(const util::Json& body, Plan& plan, const std::unordered_map<std::string, size_t>& by_key) {
  if (auto provenance = body.find("provenance"); provenance != body.end() && provenance->is_object()) {
    for (const auto& [term, member] : provenance->items()) {
      auto word = by_key.find(key_of(term));
      if (word == by_key.end()) continue;
      auto& row = plan.words[word->second];
      add_origin(row.origins, {std::string(kRivozuv), std::nullopt}, true);
      // Several members can reach one word, such as "Foo" and "foo"; the first stamp that parses
      // is kept.
      if (!row.created_at) row.created_at = added_at(member);
    }
  }
  auto corrections = body.find("correction_provenance");
  if (corrections == body.end() || !corrections->is_object()) return;
  for (const auto& [unused, member] : corrections->items()) {
    if (!member.is_object()) continue;
    auto heard = util::get_string(member, "heard");
    if (!heard) continue;
    PlanForm* form = first_form(plan, key_of(*heard));
    if (!form) continue;
    // Replaces the "typed" that plan_forms gave the form.
    form->source = kRivozuv;
    if (!form->created_at) form->created_at = added_at(member);
    // The word a form leads to gets the origin as well. It may already hold it from the provenance
    // pass or from another of its forms, hence the check for repeats.
    add_origin(plan.words[form->word].origins, {std::string(kRivozuv), std::nullopt}, true);
  }
}

// Entries have the shape "kind:text" with the app as their value. Unknown kinds, unlisted apps and
// texts that match nothing in the plan leave the plan unchanged.
void plan_imports(const util::Json& sources, Plan& plan, const std::unordered_map<std::string, size_t>& by_key) {
  for (const auto& [entry, value] : sources.items()) {
    // Splits at the first colon only, so the text may hold more of them: "snippet:a:b" is the kind
    // "snippet" with the text "a:b".
    const auto colon = entry.find(':');
    if (colon == std::string::npos || !value.is_string()) continue;
    const auto& app = value.get_ref<const std::string&>();
    if (!is_import_app(app)) continue;
    const std::string_view kind = std::string_view(entry).substr(0, colon);
    const std::string_view rest = std::string_view(entry).substr(colon + 1);
    const Origin origin{std::string(kImport), app};
    if (kind == "word") {
      if (auto word = by_key.find(key_of(rest)); word != by_key.end()) {
        add_origin(plan.words[word->second].origins, origin, false);
      }
    } else if (kind == "snippet") {
      // Both sides go through tag_text here, not through the snippet's trigger_key, so byte order
      // marks and case at the ends do not prevent a match. The first matching snippet takes the
      // origin.
      const std::string tag = tag_text(rest);
      for (auto& snippet : plan.snippets) {
        if (tag_text(snippet.trigger) == tag) {
          add_origin(snippet.origins, origin, false);
          break;
        }
      }
    } else if (kind == "correction") {
      // This pass runs after plan_rivozuv, so "import" replaces a source set there. The form
      // records no app, as its row has only a source.
      if (PlanForm* form = first_form(plan, key_of(rest))) form->source = kImport;
    }
  }
}

// An empty object passes; a single member that is not a string rejects the whole record.
bool is_object_of_strings(const util::Json& json) {
  if (!json.is_object()) return false;
  for (const auto& member : json) {
    if (!member.is_string()) return false;
  }
  return true;
}

// The whole file; nullopt when it does not exist, the errno of any other failure.
std::expected<std::optional<std::string>, int> read_whole(const fs::path& file) {
  auto bytes = util::read_file(file);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == ENOENT) return std::optional<std::string>();
  return std::unexpected(bytes.error());
}

// A missing file is a normal case and leaves the flag alone. Content that does not parse, or is
// not an object of strings, raises the flag, and the move then goes on without import origins.
std::optional<util::Json> read_sources(const fs::path& file, bool& unreadable) {
  auto bytes = read_whole(file);
  if (!bytes || !*bytes) return std::nullopt;
  auto parsed = util::parse_strict(**bytes);
  if (!parsed || !is_object_of_strings(*parsed)) {
    unreadable = true;
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Best effort: the error code is shared and not looked at, and fs::remove does not treat a missing
// file as an error.
void remove_db_files(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  for (auto suffix : kSidecars) fs::remove(fs::path(path.string() + std::string(suffix)), ec);
}

// SQLite pairs these files with a database purely by name, so one left by a deleted database could
// be taken for part of the new one. That is why publish calls this before the rename, and why a
// failure other than a missing file stops it.
std::expected<void, std::string> remove_orphan_sidecars(const fs::path& db_file) {
  for (auto suffix : kSidecars) {
    const fs::path sidecar(db_file.string() + std::string(suffix));
    if (::unlink(sidecar.c_str()) == 0) {
      util::log::warn(kTarget, "dictionary: removed an orphan {} left by a deleted database", suffix);
    } else if (errno != ENOENT) {
      return Unexpected(fmt::format("dictionary: orphan {}: {}", suffix, sys_error(errno)));
    }
  }
  return {};
}

// what is a format string with one {} for the system's message, passed at run time. A folder that
// already exists is not an error.
std::expected<void, std::string> make_folder(const fs::path& folder, std::string_view what) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Unexpected(fmt::format(fmt::runtime(what), ec.message()));
  return {};
}

// Writes the bytes run has already read, so the copy matches what the plan was parsed from, even
// when they were not valid JSON. A second run on the same local day writes to the same path again.
std::expected<void, std::string> copy_aside(const Paths& paths, int64_t now, std::string_view bytes) {
  const fs::path folder = paths.data_dir / (std::string(kAsidePrefix) + local_day(now));
  if (auto made = make_folder(folder, "dictionary: aside folder: {}"); !made) return made;
  const fs::path copy = folder / "vocab.json";
  if (auto written = util::atomic_write(copy, bytes); !written) {
    return Unexpected(fmt::format("dictionary: aside copy: {}", written.error().message));
  }
  return fsync_path(copy);
}

// Writes plan rows over one connection and stamps them all with the same now. insert leaves the
// transaction to its caller, while insert_per_row opens one for each row.
struct Inserter {
  sqlite::Connection& conn;
  int64_t now;
  const MigrationOptions& options;
  uint64_t rows = 0;

  // Called before each word, form and snippet row but not for origins. With after_rows at 2, two
  // rows go through and the third call fails.
  std::expected<void, std::string> before_row() {
    if (options.fault.kind == MigrationFault::Kind::InsideInsert && rows == options.fault.after_rows) {
      return Unexpected(fmt::format("dictionary: injected failure inside the migration after {} rows", rows));
    }
    ++rows;
    return {};
  }

  // Callers pass exactly one of the two ids and the other column becomes NULL. A row that OR
  // IGNORE skips changes nothing, so the answer is 0 and the report counts only rows really
  // inserted.
  std::expected<uint64_t, std::string> origin(const std::string* word_id, const std::string* snippet_id,
                                              const Origin& origin) {
    auto stmt = conn.cached("INSERT OR IGNORE INTO origin (word_id, snippet_id, source, app) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return Unexpected(db_text(stmt.error()));
    if (word_id) stmt->bind_text(1, *word_id); else stmt->bind_null(1);
    if (snippet_id) stmt->bind_text(2, *snippet_id); else stmt->bind_null(2);
    stmt->bind_text(3, origin.source).bind_opt_text(4, origin.app);
    if (auto ran = stmt->run(); !ran) return Unexpected(db_text(ran.error()));
    return static_cast<uint64_t>(conn.changes());
  }

  std::expected<void, std::string> write_word(const PlanWord& word) {
    if (auto ok = before_row(); !ok) return ok;
    auto stmt = conn.cached(
        "INSERT INTO word (id, text, text_key, bias_weight, created_at, legacy_rank, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!stmt) return Unexpected(db_text(stmt.error()));
    stmt->bind_text(1, word.id).bind_text(2, word.text).bind_text(3, word.text_key);
    // Correction-only words get an explicit weight of 0.0; for ordinary terms NULL leaves the
    // weight unset.
    if (word.correction_only) stmt->bind_real(4, 0.0); else stmt->bind_null(4);
    stmt->bind_opt_int(5, word.created_at).bind_int(6, word.legacy_rank).bind_int(7, now);
    if (auto ran = stmt->run(); !ran) return Unexpected(db_text(ran.error()));
    return {};
  }

  std::expected<void, std::string> write_form(const Plan& plan, const PlanForm& form) {
    if (auto ok = before_row(); !ok) return ok;
    auto stmt = conn.cached(
        "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, ?9)");
    if (!stmt) return Unexpected(db_text(stmt.error()));
    // The word's id was made during planning, so the form can refer to it without a query. The
    // form's own id is made on the spot because nothing else in the plan refers to it.
    stmt->bind_text(1, rows::new_uuid()).bind_text(2, plan.words[form.word].id).bind_text(3, form.text);
    stmt->bind_text(4, form.text_key).bind_text(5, form.written).bind_text(6, form.source);
    stmt->bind_opt_int(7, form.created_at).bind_int(8, form.legacy_rank).bind_int(9, now);
    if (auto ran = stmt->run(); !ran) return Unexpected(db_text(ran.error()));
    return {};
  }

  // The caller makes the id because the snippet's origin rows need it too. created_at is NULL
  // since the plan holds no stamp for snippets.
  std::expected<void, std::string> write_snippet(const PlanSnippet& snippet, const std::string& id) {
    if (auto ok = before_row(); !ok) return ok;
    auto stmt = conn.cached(
        "INSERT INTO snippet (id, trigger, trigger_key, expansion, label, created_at, legacy_rank, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7)");
    if (!stmt) return Unexpected(db_text(stmt.error()));
    stmt->bind_text(1, id).bind_text(2, snippet.trigger).bind_text(3, snippet.trigger_key);
    stmt->bind_text(4, snippet.expansion);
    if (snippet.label.empty()) stmt->bind_null(5); else stmt->bind_text(5, snippet.label);
    stmt->bind_int(6, snippet.legacy_rank).bind_int(7, now);
    if (auto ran = stmt->run(); !ran) return Unexpected(db_text(ran.error()));
    return {};
  }

  size_t forms_written(const Plan& plan) const {
    size_t forms = plan.forms.size();
    // The check for a non-empty list keeps the unsigned count from wrapping around at zero.
    if (options.drop_last_correction && forms > 0) --forms;
    return forms;
  }

  // Every row with its origins, inside the caller's transaction.
  std::expected<MigrationReport, std::string> insert(const Plan& plan) {
    MigrationReport report;
    // Words go in before forms, so the word_id of each form names a row that already exists;
    // likewise each origin follows its owner.
    for (const auto& word : plan.words) {
      if (auto ok = write_word(word); !ok) return Unexpected(ok.error());
      ++(word.correction_only ? report.correction_targets : report.words);
      for (const auto& held : word.origins) {
        auto added = origin(&word.id, nullptr, held);
        if (!added) return Unexpected(added.error());
        report.origins += *added;
      }
    }
    const size_t forms = forms_written(plan);
    for (size_t i = 0; i < forms; ++i) {
      if (auto ok = write_form(plan, plan.forms[i]); !ok) return Unexpected(ok.error());
      ++report.corrections;
    }
    for (const auto& snippet : plan.snippets) {
      const std::string id = rows::new_uuid();
      if (auto ok = write_snippet(snippet, id); !ok) return Unexpected(ok.error());
      ++report.snippets;
      for (const auto& held : snippet.origins) {
        auto added = origin(nullptr, &id, held);
        if (!added) return Unexpected(added.error());
        report.origins += *added;
      }
    }
    return report;
  }

  // One deferred transaction per row, the folder flushed after each commit.
  template <class Write>
  std::expected<void, std::string> own_transaction(const fs::path& dict_dir, Write write) {
    auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Deferred);
    if (!tx) return Unexpected(db_text(tx.error()));
    // A failed write returns before the commit and before the folder is flushed.
    if (auto written = write(); !written) return written;
    if (auto committed = tx->commit(); !committed) return Unexpected(db_text(committed.error()));
    return fsync_path(dict_dir);
  }

  std::expected<MigrationReport, std::string> insert_per_row(const Plan& plan, const fs::path& dict_dir) {
    std::string reported;
    {
      auto mode = conn.prepare("PRAGMA journal_mode = DELETE");
      if (!mode) return Unexpected(db_text(mode.error()));
      auto row = mode->step();
      if (!row) return Unexpected(db_text(row.error()));
      if (*row) reported = mode->text(0);
    }
    if (vt::to_lower(reported) != "delete") {
      return Unexpected(fmt::format("dictionary: control journal_mode is {}, not delete", reported));
    }
    if (auto sync = conn.execute("PRAGMA synchronous = FULL"); !sync) return Unexpected(db_text(sync.error()));
    for (const auto& word : plan.words) {
      if (auto ok = own_transaction(dict_dir, [&] { return write_word(word); }); !ok) return Unexpected(ok.error());
    }
    const size_t forms = forms_written(plan);
    for (size_t i = 0; i < forms; ++i) {
      auto ok = own_transaction(dict_dir, [&] { return write_form(plan, plan.forms[i]); });
      if (!ok) return Unexpected(ok.error());
    }
    for (const auto& snippet : plan.snippets) {
      auto ok = own_transaction(dict_dir, [&] { return write_snippet(snippet, rows::new_uuid()); });
      if (!ok) return Unexpected(ok.error());
    }
    MigrationReport report;
    report.words = plan.terms;
    report.correction_targets = plan.targets;
    report.corrections = plan.forms.size();
    report.snippets = plan.snippets.size();
    return report;
  }
};

// Commits the schema by itself for the two control modes, so a later failure among the rows leaves
// a database with tables in it.
std::expected<void, std::string> create_schema_alone(sqlite::Connection& conn) {
  auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate);
  if (!tx) return Unexpected(db_text(tx.error()));
  if (auto made = schema::apply_step(conn); !made) return Unexpected(made.error().message);
  if (auto committed = tx->commit(); !committed) return Unexpected(db_text(committed.error()));
  return {};
}

// The rows of the plan; in bulk mode the schema shares their one transaction.
std::expected<MigrationReport, std::string> write_plan(sqlite::Connection& conn, const Paths& paths, const Plan& plan,
                                                       int64_t now, const MigrationOptions& options) {
  Inserter inserter{conn, now, options};
  // Only with both control flags off do the schema and the rows share one commit. In place, the
  // schema is committed first and the rows follow in a second transaction; per row, each row has
  // its own.
  const bool bulk = !options.write_in_place && !options.write_per_row;
  if (!bulk) {
    if (auto made = create_schema_alone(conn); !made) return Unexpected(made.error());
    if (options.write_per_row) return inserter.insert_per_row(plan, paths.dict_dir);
  }
  auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate);
  if (!tx) return Unexpected(db_text(tx.error()));
  if (bulk) {
    if (auto made = schema::apply_step(conn); !made) return Unexpected(made.error().message);
  }
  auto written = inserter.insert(plan);
  // Returns before the commit, so in bulk mode neither the schema nor any row has been committed
  // at this point.
  if (!written) return Unexpected(written.error());
  if (bulk && options.fault.kind == MigrationFault::Kind::BeforeCommit) {
    return Unexpected(std::string("dictionary: injected failure before the migration commit"));
  }
  if (auto committed = tx->commit(); !committed) return Unexpected(db_text(committed.error()));
  return written;
}

// Builds the whole database in the given file, checkpointed and closed.
std::expected<MigrationReport, std::string> build_file(const fs::path& file, const Paths& paths, const Plan& plan,
                                                       int64_t now, const MigrationOptions& options) {
  auto conn = sqlite::Connection::open(file, kCreateFlags);
  if (!conn) return Unexpected(db_text(conn.error()));
  if (auto ready = apply_pragmas(*conn, true); !ready) return Unexpected(ready.error().message);
  auto report = write_plan(*conn, paths, plan, now, options);
  if (!report) return report;
  // publish renames only the main file, so pages still in the work file's -wal would be left
  // behind. The checkpoint moves them into the main file first.
  if (auto checkpoint = conn->execute("PRAGMA wal_checkpoint(TRUNCATE)"); !checkpoint) {
    return Unexpected(db_text(checkpoint.error()));
  }
  return report;  // the connection closes here
}

// The new database is already in place when this runs, so a failure is logged and not returned;
// the move itself still counts as done.
void render_after_migration(const Paths& paths, bool skip_sha) {
  auto rendered = [&]() -> std::expected<void, std::string> {
    auto conn = sqlite::Connection::open(paths.db_file, kOpenFlags);
    if (!conn) return Unexpected(db_text(conn.error()));
    if (auto ready = apply_pragmas(*conn, true); !ready) return Unexpected(ready.error().message);
    auto text = snapshot::render_text(*conn);
    if (!text) return Unexpected(text.error().message);
    if (auto written = snapshot::write_atomic(paths.vocab_file, *text); !written) {
      return Unexpected(written.error().message);
    }
    if (skip_sha) return {};
    // Recorded after the file is written and from the same text, so a failed write does not leave
    // the hash of a snapshot that never reached the disk.
    if (auto recorded = record_snapshot_sha(*conn, snapshot::sha256_hex(*text)); !recorded) {
      return Unexpected(recorded.error().message);
    }
    return {};
  }();
  if (!rendered) {
    util::log::warn(kTarget, "dictionary: migrated, but the first render failed; the launch check renders: {}",
                    rendered.error());
  }
}

// The order carries the guarantee: sync the work file, clear old side files, rename, then sync the
// folder. Renaming first could leave the final name pointing at content not yet on disk after a
// power loss.
std::expected<void, std::string> publish(const Paths& paths, const MigrationOptions& options) {
  if (auto synced = fsync_path(paths.migrating_file); !synced) return synced;
  if (auto cleared = remove_orphan_sidecars(paths.db_file); !cleared) return cleared;
  if (::rename(paths.migrating_file.c_str(), paths.db_file.c_str()) != 0) {
    return Unexpected(fmt::format("dictionary: rename: {}", sys_error(errno)));
  }
  // Syncing the file does not cover its directory entry; this makes the rename itself durable.
  auto folder = options.fault.kind == MigrationFault::Kind::FolderFsync
                    ? std::expected<void, std::string>(Unexpected(std::string("dictionary: fsync: injected failure")))
                    : fsync_path(paths.dict_dir);
  if (!folder) {
    // The database already has its final name by now, so a failed folder sync ends the run only in
    // strict mode; otherwise it is logged and the render still follows.
    if (options.strict_folder_fsync) return folder;
    util::log::warn(kTarget, "dictionary: migrated, but the folder fsync after the rename failed: {}",
                    folder.error());
  }
  // The work file itself went away with the rename, so this clears the side files left under its
  // name.
  remove_db_files(paths.migrating_file);
  if (options.fault.kind == MigrationFault::Kind::StopAfterRename) {
    return Unexpected(std::string("dictionary: injected stop after the rename"));
  }
  render_after_migration(paths, options.skip_snapshot_sha);
  return {};
}


}  // namespace

std::string MigrationReport::text() const {
  return fmt::format(
      "{} words, {} correction targets, {} corrections, {} snippets, {} origins, {} hand-edited twins dropped, "
      "{} unholdable entries dropped{}{}",
      words, correction_targets, corrections, snippets, origins, twins, unholdable,
      vocab_unreadable ? ", vocab.json unreadable" : "", sources_unreadable ? ", dictionary_sources.json unreadable" : "");
}

// Trimming and removing a byte order mark can each uncover work for the other: in a mark, a space
// and "Foo", the space is reached only after the mark is gone. The loop therefore repeats until a
// pass changes nothing, and it ends because each change shortens the view.
std::string tag_text(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  for (bool changed = true; changed;) {
    changed = false;
    const std::string_view trimmed = util::trim(text);
    if (trimmed.size() != text.size()) { text = trimmed; changed = true; }
    if (text.starts_with(kBom)) { text.remove_prefix(kBom.size()); changed = true; }
    if (text.ends_with(kBom)) { text.remove_suffix(kBom.size()); changed = true; }
  }
  return vt::to_lower(text);
}

// The default options inject no fault, let a failed folder sync pass with a warning, and record
// the snapshot's hash.
std::expected<void, std::string> publish_built(const Paths& paths) { return publish(paths, MigrationOptions{}); }

std::expected<void, std::string> fsync_path(const fs::path& path) {
  // A read-only descriptor is enough for fsync and is the only kind a folder can be opened with,
  // so one function serves both.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Unexpected(fmt::format("dictionary: fsync {}: {}", path.string(), sys_error(errno)));
  int rc = 0;
  // A signal can interrupt fsync before it finishes; that is retried and not reported as a
  // failure.
  do {
    rc = ::fsync(fd.get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Unexpected(fmt::format("dictionary: fsync {}: {}", path.string(), sys_error(errno)));
  return {};
}

// The order matters. plan_forms adds correction-only words to by_key, so the later passes can find
// them, and plan_imports comes last so that its source for a form overrides the one from
// plan_rivozuv.
Plan build_plan(const util::Json& body, const util::Json* sources) {
  Plan plan;
  std::unordered_map<std::string, size_t> by_key;
  plan_words(body, plan, by_key);
  plan_forms(body, plan, by_key);
  plan_snippets(body, plan);
  plan_rivozuv(body, plan, by_key);
  if (sources) plan_imports(*sources, plan, by_key);
  return plan;
}

// A missing vocab.json gives an empty plan and so a database without entries, while a file that
// exists but cannot be read stops the run before anything is written.
std::expected<MigrationReport, std::string> run(const Paths& paths, int64_t now, const MigrationOptions& options) {
  auto legacy = read_whole(paths.vocab_file);
  if (!legacy) return Unexpected(fmt::format("dictionary: vocab.json unreadable: {}", sys_error(legacy.error())));
  util::Json body = util::Json::object();
  bool vocab_unreadable = false;
  if (*legacy) {
    auto parsed = util::parse_strict(**legacy);
    // JSON that does not parse, or whose root is not an object, does not stop the move: the body
    // stays empty, the flag reaches the report, and the raw bytes are still copied aside below.
    if (parsed && parsed->is_object()) body = std::move(*parsed); else vocab_unreadable = true;
  }
  bool sources_unreadable = false;
  auto sources = read_sources(paths.sources_file, sources_unreadable);
  Plan plan = build_plan(body, sources ? &*sources : nullptr);
  plan.vocab_unreadable = vocab_unreadable;
  plan.sources_unreadable = sources_unreadable;

  if (options.fault.kind == MigrationFault::Kind::AfterPlan) {
    return Unexpected(std::string("dictionary: injected failure after the plan"));
  }
  if (*legacy) {
    if (auto aside = copy_aside(paths, now, **legacy); !aside) return Unexpected(aside.error());
  }
  if (options.fault.kind == MigrationFault::Kind::AfterAsideCopy) {
    return Unexpected(std::string("dictionary: injected failure after the aside copy"));
  }
  if (auto made = make_folder(paths.dict_dir, "dictionary: folder: {}"); !made) return Unexpected(made.error());
  // A run cut short can leave a partial work file. Opening with the create flag would reuse it,
  // and the schema step would then meet tables that already exist.
  remove_db_files(paths.migrating_file);

  const fs::path& file = options.write_in_place ? paths.db_file : paths.migrating_file;
  auto report = build_file(file, paths, plan, now, options);
  if (!report) return report;
  // Inserter counts only the rows it writes, so the dropped entries and the unreadable flags are
  // carried over from the plan.
  report->twins = plan.twins;
  report->unholdable = plan.unholdable;
  report->vocab_unreadable = plan.vocab_unreadable;
  report->sources_unreadable = plan.sources_unreadable;
  if (options.write_in_place) return report;
  if (auto published = publish(paths, options); !published) return Unexpected(published.error());
  return report;
}

}  // namespace brindor::dictionary::migrate
