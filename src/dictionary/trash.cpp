/*
 * Moves words and snippets into the trash, brings them back, lists them and blanks them for good,
 * all by way of the removed_at column. A word and the forms removed with it carry the same stamp,
 * and that equality is how the list and the restore tell them from forms removed earlier on their
 * own. A purge keeps the row but sets its texts to NULL, so a NULL text marks a purged row
 * throughout the queries. The write methods pass a callback to act; files are touched after the
 * commit, once the rows can no longer come back.
 */
#include "dictionary/trash.h"

#include <fmt/format.h>

#include "dictionary/maintenance.h"
#include "dictionary/query.h"
#include "dictionary/snippets.h"
#include "dictionary/words.h"
#include "util/log.h"

namespace brindor::dictionary::trash {

namespace {

// The bound is strict here while the trash list takes the cutoff itself: with a cutoff of 1000, a
// word removed at 1000 is listed but not held back.
constexpr std::string_view kWordHeldBack =
    "SELECT id FROM word WHERE text_key = ?1 AND removed_at IS NOT NULL AND text IS NOT NULL AND removed_at > ?2 "
    "ORDER BY removed_at DESC, id LIMIT 1";
// A NULL weight reads as -1, so that the test for exactly 0 in query_words cannot mistake a word
// without a weight for a correction target.
constexpr std::string_view kTrashWords =
    "SELECT id, text, ifnull(bias_weight, -1), removed_at FROM word WHERE removed_at IS NOT NULL AND "
    "removed_at >= ?1 AND text IS NOT NULL ORDER BY removed_at DESC, id";
// Equal stamps pick the forms that left together with the word. Forms with an engine are left out
// of the list, though a restore does bring them back.
constexpr std::string_view kTrashWordForms =
    "SELECT text FROM heard_as WHERE word_id = ?1 AND removed_at = ?2 AND text IS NOT NULL AND engine IS NULL "
    "ORDER BY legacy_rank, created_at, id";
constexpr std::string_view kTrashSnippets =
    "SELECT id, trigger, ifnull(expansion, ''), removed_at FROM snippet WHERE removed_at IS NOT NULL AND "
    "removed_at >= ?1 AND trigger IS NOT NULL ORDER BY removed_at DESC, id";

// Lets a function return a database error straight from its failing line, whatever its own success
// type is.
std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

}  // namespace

// Both arrays are set before their loops, so an empty trash still yields two empty arrays and not
// missing keys.
util::OrderedJson to_json(const DictTrash& trash) {
  util::OrderedJson out;
  out["words"] = util::OrderedJson::array();
  for (const auto& w : trash.words) {
    util::OrderedJson row;
    row["id"] = w.id;
    row["text"] = w.text;
    row["forms"] = w.forms;
    row["correction"] = w.correction;
    row["removedAt"] = w.removed_at;
    out["words"].push_back(std::move(row));
  }
  out["snippets"] = util::OrderedJson::array();
  for (const auto& s : trash.snippets) {
    util::OrderedJson row;
    row["id"] = s.id;
    row["trigger"] = s.trigger;
    row["expansion"] = s.expansion;
    row["removedAt"] = s.removed_at;
    out["snippets"].push_back(std::move(row));
  }
  return out;
}

// The query ignores removed_at on purpose: the removals call this after changing no row, to tell
// an id that is already in the trash, which is fine, from one that does not exist, which is an
// error.
std::expected<void, Error> must_exist(Conn& conn, rows::Table table, std::string_view id) {
  // The table name comes from the enumeration, never from a caller's text.
  const std::string_view name = rows::table_name(table);
  auto stmt = conn.prepare(fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE id = ?1)", name));
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // SELECT EXISTS answers one row in either case, so the value in it decides and not the presence
  // of a row.
  if (*row && stmt->integer(0) != 0) return {};
  return std::unexpected(Error{fmt::format(fmt::runtime(kNoRow), name, id)});
}

// With several removed words under one key the latest removal wins, and the lower id on a tie. An
// empty optional means no such word, which is not an error.
std::expected<std::optional<std::string>, Error> word_held_back(Conn& conn, std::string_view key, int64_t now) {
  const auto bind = [&](sqlite::Statement& stmt) {
    stmt.bind_text(1, key).bind_int(2, now - maintenance::kTrashWindowMs);
  };
  return query::first_row(conn, kWordHeldBack, bind, query::first_text);
}

// Reads the words first and then runs one form query per word, bound to that word's own stamp. A
// failing form query fails the whole list, so a word is not shown with its forms silently missing.
std::expected<std::vector<TrashedWord>, Error> query_words(Conn& conn, int64_t cutoff) {
  const auto since = [cutoff](sqlite::Statement& stmt) { stmt.bind_int(1, cutoff); };
  auto out = query::all_rows(conn, kTrashWords, since, [](const sqlite::Statement& row) {
    // The columns are read by position and must stay in step with kTrashWords; the forms start
    // empty and are filled in below.
    return TrashedWord{row.text(0), row.text(1), {}, row.real(2) == 0.0, row.integer(3)};
  });
  if (!out) return out;
  for (auto& word : *out) {
    const auto removed_with = [&word](sqlite::Statement& stmt) {
      stmt.bind_text(1, word.id).bind_int(2, word.removed_at);
    };
    auto forms = query::all_rows(conn, kTrashWordForms, removed_with, query::first_text);
    if (!forms) return std::unexpected(forms.error());
    word.forms = std::move(*forms);
  }
  return out;
}

// Snippets have no forms, so one query is enough. A NULL expansion comes out as empty text.
std::expected<std::vector<TrashedSnippet>, Error> query_snippets(Conn& conn, int64_t cutoff) {
  const auto since = [cutoff](sqlite::Statement& stmt) { stmt.bind_int(1, cutoff); };
  return query::all_rows(conn, kTrashSnippets, since, [](const sqlite::Statement& row) {
    return TrashedSnippet{row.text(0), row.text(1), row.text(2), row.integer(3)};
  });
}

}  // namespace brindor::dictionary::trash

namespace brindor::dictionary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindor::dictionary";
constexpr std::string_view kSweepFailed = "dictionary: sweep before the trash list failed: {}";
constexpr std::string_view kCopyFailed = "dictionary: safety copy after a purge failed: {}";
constexpr std::string_view kRemoveCopyFailed = "dictionary: could not remove a safety copy after a purge ({})";
constexpr std::string_view kTakeIdNotUuid = "dictionary: a take id is not a UUID; its audio is left alone";

// An aggregate over no rows still answers one row, holding NULL; removal_stamp reads that as no
// earlier removal.
constexpr std::string_view kLatestFormStamp =
    "SELECT max(removed_at) FROM heard_as WHERE word_id = ?1 AND removed_at IS NOT NULL";
// The test for a NULL removed_at keeps the first stamp when a word is removed twice; the second
// run changes no row.
constexpr std::string_view kRemoveWord =
    "UPDATE word SET removed_at = ?2, updated_at = ?2 WHERE id = ?1 AND removed_at IS NULL";
// Forms that are already removed keep their older stamp, which is what keeps them out of a later
// restore of the word.
constexpr std::string_view kRemoveWordForms =
    "UPDATE heard_as SET removed_at = ?2, updated_at = ?2 WHERE word_id = ?1 AND removed_at IS NULL";
constexpr std::string_view kRemoveSnippet =
    "UPDATE snippet SET removed_at = ?2, updated_at = ?2 WHERE id = ?1 AND removed_at IS NULL";
constexpr std::string_view kRemovedWord =
    "SELECT text_key, removed_at, bias_weight FROM word WHERE id = ?1 AND removed_at IS NOT NULL AND text IS NOT NULL";
// There is no engine filter here, so learned forms are candidates for the restore along with the
// typed ones.
constexpr std::string_view kFormsRemovedWith =
    "SELECT id, engine, text_key FROM heard_as WHERE word_id = ?1 AND removed_at = ?2 AND text IS NOT NULL";
// In SQL a comparison of NULL with NULL is not true, so both engines go through ifnull; without it
// a live typed form would not be seen as holding the key of a removed typed form.
constexpr std::string_view kLiveFormTaken =
    "SELECT EXISTS (SELECT 1 FROM heard_as WHERE removed_at IS NULL AND ifnull(engine, '') = ifnull(?1, '') "
    "AND text_key = ?2)";
// The restore statements test nothing but the id. They rely on the caller having checked, on the
// same connection, that the row is removed and its key is free.
constexpr std::string_view kRestoreWord = "UPDATE word SET removed_at = NULL, updated_at = ?2 WHERE id = ?1";
constexpr std::string_view kRestoreForm = "UPDATE heard_as SET removed_at = NULL, updated_at = ?2 WHERE id = ?1";
constexpr std::string_view kRemovedSnippetKey =
    "SELECT trigger_key FROM snippet WHERE id = ?1 AND removed_at IS NOT NULL AND trigger IS NOT NULL";
constexpr std::string_view kRestoreSnippet = "UPDATE snippet SET removed_at = NULL, updated_at = ?2 WHERE id = ?1";
// The conditions let through a word that is in the trash and still has its text. A live word, an
// unknown id and a word purged before change no row, and purge_words leaves them out of its count.
constexpr std::string_view kPurgeWord =
    "UPDATE word SET text = NULL, text_key = NULL, bias_weight = NULL WHERE id = ?1 AND removed_at IS NOT NULL "
    "AND text IS NOT NULL";
// Takes in the forms of the word that are removed and still have text, whatever their stamp, so
// forms removed before the word are blanked too. A form whose source is takes keeps its text_key;
// the others lose it.
constexpr std::string_view kPurgeWordForms =
    "UPDATE heard_as SET text = NULL, written = NULL, text_key = CASE WHEN source = 'takes' THEN text_key ELSE NULL "
    "END WHERE word_id = ?1 AND removed_at IS NOT NULL AND text IS NOT NULL";
constexpr std::string_view kDropWordOrigins = "DELETE FROM origin WHERE word_id = ?1";
// Finds takes linked to this word with no linked word left that has text. A take shared by words A
// and B stays when A is purged and is found when B is purged after it.
constexpr std::string_view kOrphanedTakes =
    "SELECT t.id FROM take t WHERE EXISTS (SELECT 1 FROM take_word tw WHERE tw.take_id = t.id AND tw.word_id = ?1) "
    "AND NOT EXISTS (SELECT 1 FROM take_word tw JOIN word w ON w.id = tw.word_id WHERE tw.take_id = t.id AND "
    "w.text IS NOT NULL)";
constexpr std::string_view kDeleteTake = "DELETE FROM take WHERE id = ?1";
constexpr std::string_view kPurgeSnippet =
    "UPDATE snippet SET trigger = NULL, trigger_key = NULL, expansion = NULL, label = NULL WHERE id = ?1 AND "
    "removed_at IS NOT NULL AND trigger IS NOT NULL";
constexpr std::string_view kDropSnippetOrigins = "DELETE FROM origin WHERE snippet_id = ?1";

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

// Runs one statement with the id as ?1 and, when given, the time as ?2; answers the rows it changed.
std::expected<int64_t, Error> change(sqlite::Connection& conn, std::string_view sql, std::string_view id,
                                     std::optional<int64_t> time = std::nullopt) {
  // The SQL must use ?1 for the id, and ?2 exactly when a time is passed.
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id);
  if (time) stmt->bind_int(2, *time);
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  // The count belongs to the connection's latest write, so it is read before another statement can
  // run.
  return conn.changes();
}

// Answers the first column of the rows, whatever it holds; unremove_snippets uses it to fetch a
// trigger key.
std::expected<std::vector<std::string>, Error> ids_of(sqlite::Connection& conn, std::string_view sql,
                                                      std::string_view id) {
  return query::all_rows(conn, sql, query::key(id), query::first_text);
}

// A stamp later than every earlier removal of one of the word's forms.
std::expected<int64_t, Error> removal_stamp(sqlite::Connection& conn, std::string_view id, int64_t now) {
  // Only removed forms matter here: the word's stamp must differ from theirs, or a form removed on
  // its own in the same millisecond would be listed and restored with the word.
  auto stmt = conn.cached(kLatestFormStamp);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  const auto latest = *row ? stmt->opt_integer(0) : std::nullopt;
  // With now at 1000 and the latest form stamp at 1000 the answer is 1001; with the latest at 900,
  // or none, it is 1000. A clock that was set back is covered as well: now 500 and latest 1000
  // give 1001.
  return latest && now <= *latest ? *latest + 1 : now;
}

// The default value means that the word stays in the trash; forms holds the ids to bring back with
// it.
struct RestorePlan {
  bool restore = false;
  std::vector<std::string> forms;
};

// Which of a removed word comes back: nothing while its key is live; its
// forms whose engine and key are free; a correction-only word only with a form.
std::expected<RestorePlan, Error> plan_restore(sqlite::Connection& conn, std::string_view id) {
  std::string key;
  int64_t stamp = 0;
  std::optional<double> weight;
  {
    // The values are copied out and the statement ends with this block, before the next queries
    // run on the connection.
    auto stmt = conn.cached(kRemovedWord);
    if (!stmt) return fail(stmt.error());
    stmt->bind_text(1, id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // An unknown id, a live word and a purged word all end here, so a restore passes over them
    // without an error.
    if (!*row) return RestorePlan{};
    key = stmt->text(0);
    stamp = stmt->integer(1);
    weight = stmt->opt_real(2);
  }
  auto holder = rows::live_word_id(conn, key);
  if (!holder) return std::unexpected(holder.error());
  if (*holder) return RestorePlan{};

  struct Removed {
    std::string id;
    std::optional<std::string> engine;
    std::string key;
  };
  const auto removed_with = [&](sqlite::Statement& stmt) { stmt.bind_text(1, id).bind_int(2, stamp); };
  // Reads the removed forms into memory before the loop below runs a query for each of them.
  auto removed = query::all_rows(conn, kFormsRemovedWith, removed_with, [](const sqlite::Statement& row) {
    return Removed{row.text(0), row.opt_text(1), row.text(2)};
  });
  if (!removed) return std::unexpected(removed.error());
  RestorePlan plan{true, {}};
  for (const auto& form : *removed) {
    auto stmt = conn.cached(kLiveFormTaken);
    if (!stmt) return fail(stmt.error());
    stmt->bind_opt_text(1, form.engine).bind_text(2, form.key);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // A form whose place is taken stays in the trash under its old stamp. Since a later removal of
    // the word gets a newer stamp, the form does not come back with the word after that either.
    if (*row && stmt->integer(0) != 0) continue;
    plan.forms.push_back(form.id);
  }
  // A weight of 0 means the word exists just for its forms. If it had two and both are taken, it
  // stays removed; if one is free, it returns with that one. A word without a weight does not
  // compare equal to 0.0, and a word that left with no forms passes as well.
  if (!removed->empty() && plan.forms.empty() && weight == 0.0) return RestorePlan{};
  return plan;
}

}  // namespace

// The stamp is worked out per word before anything is written and then used for the word and its
// forms alike; two different values would cut the tie between them.
std::expected<void, Error> Dictionary::remove_words(const std::vector<std::string>& ids) {
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
    for (const auto& id : ids) {
      auto stamp = removal_stamp(conn, id, now);
      if (!stamp) return std::unexpected(stamp.error());
      auto changed = change(conn, kRemoveWord, id, *stamp);
      if (!changed) return std::unexpected(changed.error());
      // No change means the word was already removed, also by an earlier copy of the same id in
      // the list, or does not exist. The first is skipped and the second fails the call.
      if (*changed == 0) {
        if (auto exists = trash::must_exist(conn, rows::Table::Word, id); !exists) return exists;
        continue;
      }
      if (auto forms = change(conn, kRemoveWordForms, id, *stamp); !forms) return std::unexpected(forms.error());
    }
    return {};
  });
}

// Uses the plain time as the stamp, because no other rows have to be matched to a snippet by it.
std::expected<void, Error> Dictionary::remove_snippets(const std::vector<std::string>& ids) {
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
    for (const auto& id : ids) {
      auto changed = change(conn, kRemoveSnippet, id, now);
      if (!changed) return std::unexpected(changed.error());
      if (*changed > 0) continue;
      if (auto exists = trash::must_exist(conn, rows::Table::Snippet, id); !exists) return exists;
    }
    return {};
  });
}

// The result can be shorter than ids, since words that cannot come back are passed over.
std::expected<std::vector<words::WordRow>, Error> Dictionary::unremove_words(const std::vector<std::string>& ids) {
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<std::vector<words::WordRow>, Error> {
    std::vector<words::WordRow> restored;
    for (const auto& id : ids) {
      // Planned inside the loop so that it sees the restores before it: of two removed words with
      // the same key, the one named first takes the key and the other stays in the trash.
      auto plan = plan_restore(conn, id);
      if (!plan) return std::unexpected(plan.error());
      if (!plan->restore) continue;
      if (auto done = change(conn, kRestoreWord, id, now); !done) return std::unexpected(done.error());
      for (const auto& form : plan->forms) {
        if (auto done = change(conn, kRestoreForm, form, now); !done) return std::unexpected(done.error());
      }
      // Read back after the forms are restored, so that the answer includes them.
      auto row = words::must_word(conn, id);
      if (!row) return std::unexpected(row.error());
      restored.push_back(std::move(*row));
    }
    return restored;
  });
}

std::expected<std::vector<snippets::SnippetRow>, Error> Dictionary::unremove_snippets(
    const std::vector<std::string>& ids) {
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<std::vector<snippets::SnippetRow>, Error> {
    std::vector<snippets::SnippetRow> restored;
    for (const auto& id : ids) {
      // The lookup is by id and yields a key only for a snippet that is removed and not purged; an
      // empty result is skipped below.
      auto keys = ids_of(conn, kRemovedSnippetKey, id);
      if (!keys) return std::unexpected(keys.error());
      if (keys->empty()) continue;
      auto holder = snippets::live_snippet_id(conn, keys->front());
      if (!holder) return std::unexpected(holder.error());
      // A live snippet holds the trigger key, so this one stays in the trash.
      if (*holder) continue;
      if (auto done = change(conn, kRestoreSnippet, id, now); !done) return std::unexpected(done.error());
      auto row = snippets::snippet_row(conn, id);
      if (!row) return std::unexpected(row.error());
      if (*row) restored.push_back(std::move(**row));
    }
    return restored;
  });
}

// Blanks the rows and deletes orphaned takes in the callback, then removes recordings and
// refreshes the copies outside it. The answer counts the words blanked by this call, so an id
// given twice counts once.
std::expected<uint64_t, Error> Dictionary::purge_words(const std::vector<std::string>& ids) {
  uint64_t purged = 0;
  std::vector<std::string> takes;
  bool committed = false;
  auto done = act(
      [&](sqlite::Connection& conn, int64_t) -> std::expected<void, Error> {
        for (const auto& id : ids) {
          auto changed = change(conn, kPurgeWord, id);
          if (!changed) return std::unexpected(changed.error());
          if (*changed == 0) continue;
          if (auto forms = change(conn, kPurgeWordForms, id); !forms) return std::unexpected(forms.error());
          if (auto origins = change(conn, kDropWordOrigins, id); !origins) return std::unexpected(origins.error());
          // Has to follow kPurgeWord: the query looks for linked words that still have text, and
          // this word would keep its own takes alive if it were not blanked yet.
          auto orphans = ids_of(conn, kOrphanedTakes, id);
          if (!orphans) return std::unexpected(orphans.error());
          for (const auto& take : *orphans) {
            if (auto gone = change(conn, kDeleteTake, take); !gone) return std::unexpected(gone.error());
            // Just noted here. A deleted file cannot be brought back if the transaction does not
            // commit, so the recordings wait until it has.
            takes.push_back(take);
          }
          ++purged;
        }
        return {};
      },
      committed);
  // Relies on act returning an error whenever it leaves committed false. Nothing outside the
  // database has been touched at this point.
  if (!committed) return std::unexpected(done.error());
  // Committed rows are purged for good even when the render after the commit
  // failed: their recordings and the copies holding their texts go all the same.
  for (const auto& take : takes) {
    if (auto audio = maintenance::take_audio(paths_.takes_dir, take)) {
      maintenance::unlink_quiet(*audio);
    } else {
      util::log::warn(kTarget, fmt::runtime(kTakeIdNotUuid));
    }
  }
  // Starts out as success and stays so when no word was purged, which spares the checkpoint and
  // the new copy. The errors are looked at after the cleanup has run, the one from act first.
  std::expected<void, Error> after;
  if (purged > 0) after = after_purge();
  if (!done) return std::unexpected(done.error());
  if (!after) return std::unexpected(after.error());
  return purged;
}

// Follows the same course as purge_words, without forms or recordings to deal with.
std::expected<uint64_t, Error> Dictionary::purge_snippets(const std::vector<std::string>& ids) {
  uint64_t purged = 0;
  bool committed = false;
  auto done = act(
      [&](sqlite::Connection& conn, int64_t) -> std::expected<void, Error> {
        for (const auto& id : ids) {
          auto changed = change(conn, kPurgeSnippet, id);
          if (!changed) return std::unexpected(changed.error());
          if (*changed == 0) continue;
          if (auto origins = change(conn, kDropSnippetOrigins, id); !origins) return std::unexpected(origins.error());
          ++purged;
        }
        return {};
      },
      committed);
  if (!committed) return std::unexpected(done.error());
  std::expected<void, Error> after;
  if (purged > 0) after = after_purge();
  if (!done) return std::unexpected(done.error());
  if (!after) return std::unexpected(after.error());
  return purged;
}

// Answers for the checkpoint alone; trouble with the safety copies is logged and does not fail the
// purge.
std::expected<void, Error> Dictionary::after_purge() {
  if (auto checked = checkpoint_both_locked(); !checked) return checked;
  replace_safety_copies();
  return {};
}

// Holds both mutexes for the whole checkpoint, since a reader in the middle of a query can keep
// SQLite from finishing one. Code that takes both must take the writer's first as well, or the two
// can deadlock.
std::expected<void, Error> Dictionary::checkpoint_both_locked() {
  std::lock_guard writer_lock(writer_mu_);
  std::lock_guard reader_lock(reader_mu_);
  return maintenance::checkpoint(writer_);
}

void Dictionary::replace_safety_copies() {
  // Listed before the new copy is made, so the list names the copies from before this call,
  // possibly including one under today's name.
  const auto listed = maintenance::safety_copies(paths_.auto_dir);
  const std::string today = local_day(clock_());
  const fs::path fresh = paths_.auto_dir / maintenance::copy_name(today);
  const auto copied = vacuum_into(fresh);
  if (copied) {
    // The day is recorded only after a successful copy; a failed one leaves the earlier value in
    // place.
    std::lock_guard lock(last_copy_day_mu_);
    last_copy_day_ = today;
  } else {
    util::log::warn(kTarget, fmt::runtime(kCopyFailed), copied.error().message);
  }
  for (const auto& copy : listed) {
    // After a successful copy today's file is the new one and must stay. After a failed one it
    // still dates from before the purge, so it is removed with the rest.
    if (copied && copy == fresh) continue;
    // With an error code the removal does not throw, so one file that cannot be deleted does not
    // stop the loop.
    std::error_code ec;
    fs::remove(copy, ec);
    if (ec) util::log::warn(kTarget, fmt::runtime(kRemoveCopyFailed), ec.message());
  }
}

// A failed sweep is just logged, because the queries apply the window themselves and leave out
// rows that are too old even if they are still there.
std::expected<trash::DictTrash, Error> Dictionary::trash_list() {
  if (auto swept = sweep(); !swept) util::log::warn(kTarget, fmt::runtime(kSweepFailed), swept.error().message);
  const int64_t cutoff = clock_() - maintenance::kTrashWindowMs;
  // The sweep runs before the reader is locked, and one lock then covers both queries.
  auto reader = lock_reader();
  auto found_words = trash::query_words(reader.conn(), cutoff);
  if (!found_words) return std::unexpected(found_words.error());
  auto found_snippets = trash::query_snippets(reader.conn(), cutoff);
  if (!found_snippets) return std::unexpected(found_snippets.error());
  return trash::DictTrash{std::move(*found_words), std::move(*found_snippets)};
}

}  // namespace brindor::dictionary
