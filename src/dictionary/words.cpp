/*
 * Adds words and corrections, switches words on and off, and saves edits to a word together with
 * its heard forms. Conflicts such as a key that is already in use come back as outcomes, while bad
 * input and database failures come back as errors. A save is split in two: plan_save reads and
 * answers either a final outcome or an ordered list of steps, and apply_plan carries the steps
 * out. The Dictionary methods trim and check the texts and run the writes through act, and
 * successful changes are read back with must_word for the answer.
 */
#include "util/text.h"
#include "dictionary/words.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "dictionary/query.h"
#include "dictionary/rows.h"
#include "vocab_text/vocab_text.h"

namespace brindor::dictionary::words {

namespace {

constexpr std::string_view kWordById =
    "SELECT id, text, disabled_at IS NOT NULL, created_at, legacy_rank FROM word WHERE id = ?1 AND removed_at IS NULL";
// A form without a written text of its own stands for the word's current text.
constexpr std::string_view kFormsOfWord =
    "SELECT h.id, h.text, ifnull(h.written, w.text), h.source, h.created_at FROM heard_as h "
    "JOIN word w ON w.id = h.word_id WHERE h.word_id = ?1 AND h.removed_at IS NULL "
    "ORDER BY h.legacy_rank, h.created_at, h.id";
constexpr std::string_view kHasTakes = "SELECT EXISTS (SELECT 1 FROM take_word WHERE word_id = ?1)";
constexpr std::string_view kLiveWordByKey =
    "SELECT id, disabled_at IS NOT NULL FROM word WHERE text_key = ?1 AND removed_at IS NULL";
// The first sort term is 0 for typed forms and 1 for learned ones, so a typed form decides when
// both kinds share the key.
constexpr std::string_view kLiveFormWord =
    "SELECT word_id FROM heard_as WHERE text_key = ?1 AND removed_at IS NULL "
    "ORDER BY engine IS NOT NULL, legacy_rank, created_at, id LIMIT 1";
// Forms with an engine are left out: a typed form may share its key with a learned one.
constexpr std::string_view kLiveTypedForm =
    "SELECT h.id, h.word_id, ifnull(h.written, w.text) FROM heard_as h JOIN word w ON w.id = h.word_id "
    "WHERE h.text_key = ?1 AND h.removed_at IS NULL AND h.engine IS NULL";
// The last condition matches only a word in the opposite state. With ?2 as 1 the word must be on,
// with 0 it must be off, so switching off a word that is off already changes nothing and keeps its
// first disabled_at.
constexpr std::string_view kSetDisabled =
    "UPDATE word SET disabled_at = CASE WHEN ?2 THEN ?3 ELSE NULL END, updated_at = ?3 "
    "WHERE id = ?1 AND removed_at IS NULL AND (disabled_at IS NULL) = ?2";
// Leaves out the word being saved, so that one of its own forms does not count as a conflict with
// its new text.
constexpr std::string_view kOtherWordForm =
    "SELECT word_id FROM heard_as WHERE text_key = ?1 AND removed_at IS NULL AND word_id <> ?2 "
    "ORDER BY engine IS NOT NULL, legacy_rank, created_at, id LIMIT 1";
constexpr std::string_view kCurrentForms =
    "SELECT id, text, text_key, engine FROM heard_as WHERE word_id = ?1 AND removed_at IS NULL "
    "ORDER BY legacy_rank, created_at, id";
constexpr std::string_view kRemoveForm =
    "UPDATE heard_as SET removed_at = ?2, updated_at = ?2 WHERE id = ?1 AND removed_at IS NULL";
constexpr std::string_view kRespellForm =
    "UPDATE heard_as SET text = ?2, text_key = ?3, updated_at = ?4 WHERE id = ?1";
constexpr std::string_view kParkForm = "UPDATE heard_as SET text_key = ?2 WHERE id = ?1";
constexpr std::string_view kFormKey = "SELECT text_key FROM heard_as WHERE id = ?1";
// Moves only the forms whose written text was exactly the old word text. A form that writes
// something else, or has NULL there, is left as it is.
constexpr std::string_view kMoveWritten =
    "UPDATE heard_as SET written = ?3, updated_at = ?4 WHERE word_id = ?1 AND removed_at IS NULL AND written = ?2";
constexpr std::string_view kWordText = "SELECT text FROM word WHERE id = ?1";

// A key no text can have: the control character never survives into a stored key with a form id.
constexpr std::string_view kParkedKeyPrefix = "\x01parked\x01";

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }
std::unexpected<Error> fail_text(std::string text) { return std::unexpected(Error{std::move(text)}); }

std::string trimmed(std::string_view text) { return std::string(util::trim(text)); }

// Every code point past the first `kMaxWordChars` is too many; counting stops there.
bool longer_than_a_word(std::string_view text) {
  // A code point takes at least one byte, so a text with no more bytes than the limit cannot have
  // too many of them, and the loop is skipped.
  if (text.size() <= kMaxWordChars) return false;
  size_t points = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
    // letter counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++points > kMaxWordChars) return true;
  }
  return false;
}

// Keeps the key in the JSON with a null, so that a reader can tell an unknown time or rank from 0.
util::OrderedJson nullable(const std::optional<int64_t>& value) {
  return value ? util::OrderedJson(*value) : util::OrderedJson(nullptr);
}

// The callback must bind the parameters the SQL uses. conn.changes() is still meaningful right
// after this returns, and set_disabled depends on that.
std::expected<void, Error> run_bound(Conn& conn, std::string_view sql, auto&& bind) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  bind(*stmt);
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  return {};
}

// Includes learned forms, since an edit may keep or remove them too. The order of the rows becomes
// the order of the removals in the plan.
std::expected<std::vector<CurrentForm>, Error> current_forms(Conn& conn, std::string_view id) {
  return query::all_rows(conn, kCurrentForms, query::key(id), [](const sqlite::Statement& row) {
    return CurrentForm{row.text(0), row.text(1), row.text(2), row.opt_text(3)};
  });
}

std::expected<std::optional<std::string>, Error> other_word_form(Conn& conn, std::string_view key,
                                                                 std::string_view id) {
  const auto bind = [&](sqlite::Statement& stmt) { stmt.bind_text(1, key).bind_text(2, id); };
  return query::first_row(conn, kOtherWordForm, bind, query::first_text);
}

// Whether one respell of the plan takes the key another respelled form still holds.
std::expected<bool, Error> respells_clash(Conn& conn, const SavePlan& plan) {
  std::map<std::string, std::string> current_key_of;
  std::vector<const RespellForm*> respells;
  for (const auto& step : plan) {
    if (const auto* respell = std::get_if<RespellForm>(&step)) respells.push_back(respell);
  }
  // A single respelled form has no other one to collide with.
  if (respells.size() < 2) return false;
  for (const auto* respell : respells) {
    auto stmt = conn.cached(kFormKey);
    if (!stmt) return fail(stmt.error());
    stmt->bind_text(1, respell->form_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // The key is read from the table and not derived from the text, because the comparison is
    // about what the rows hold now.
    if (*row) current_key_of[respell->form_id] = stmt->text(0);
  }
  for (const auto* respell : respells) {
    const std::string key = rows::text_key(respell->text);
    for (const auto& [form, held] : current_key_of) {
      // Swapping two forms is the typical case: A goes from one to two and B from two to one, so
      // A's new key is still held by B. The test ignores the order of the steps and may answer
      // true where the order would have worked out; parking the keys is harmless then.
      if (form != respell->form_id && held == key) return true;
    }
  }
  return false;
}

// word_id names the word that holds the form, which can be the very word being saved.
SaveWord form_taken(std::string text, std::string word_id) {
  return SaveWord{SaveWord::Outcome::FormTaken, std::nullopt, {}, std::move(text), std::move(word_id)};
}

}  // namespace

// Keeps the latest known time. From 100, a form added at 50 or at an unknown time changes nothing,
// and one at 200 raises it to 200. While no time is known, the given value is taken as it is.
void WordRow::note_form_added(std::optional<int64_t> created_at) {
  if (!latest_add || (created_at && *created_at >= *latest_add)) latest_add = created_at;
}

// Reads the columns by position: id, text, off, creation time, rank. A query used with this must
// select them in that order.
WordRow word_row_from(const sqlite::Statement& row) {
  WordRow word;
  word.id = row.text(0);
  word.text = row.text(1);
  word.off = row.integer(2) != 0;
  word.added_at = row.opt_integer(3);
  word.rank = row.opt_integer(4);
  // Starts from the word's own creation time; must_word then raises it form by form.
  word.latest_add = word.added_at;
  return word;
}

util::OrderedJson to_json(const FormRow& form) {
  util::OrderedJson out;
  out["id"] = form.id;
  out["text"] = form.text;
  out["written"] = form.written;
  out["source"] = form.source;
  return out;
}

util::OrderedJson to_json(const WordRow& word) {
  util::OrderedJson out;
  out["id"] = word.id;
  out["text"] = word.text;
  out["forms"] = util::OrderedJson::array();
  for (const auto& form : word.forms) out["forms"].push_back(to_json(form));
  out["off"] = word.off;
  out["addedAt"] = nullable(word.added_at);
  out["latestAdd"] = nullable(word.latest_add);
  out["rank"] = nullable(word.rank);
  out["hasTakes"] = word.has_takes;
  return out;
}

// Stops at the first malformed entry and returns its error, so the caller gets either the complete
// list or none of it. Texts are neither trimmed nor checked for length here; plan_save does that.
std::expected<std::vector<FormEdit>, Error> form_edits_from_json(const util::Json& forms) {
  if (!forms.is_array()) return fail_text("expected a sequence of forms");
  std::vector<FormEdit> out;
  for (const auto& form : forms) {
    if (!form.is_object()) return fail_text("expected a form {id, text}");
    auto text = form.find("text");
    if (text == form.end()) return fail_text("missing field `text`");
    if (!text->is_string()) return fail_text("invalid type for `text`, expected a string");
    FormEdit edit{std::nullopt, text->get<std::string>()};
    // A missing id and a null id both mean a new form, while an id of another type is an error.
    if (auto id = form.find("id"); id != form.end() && !id->is_null()) {
      if (!id->is_string()) return fail_text("invalid type for `id`, expected a string or null");
      edit.id = id->get<std::string>();
    }
    out.push_back(std::move(edit));
  }
  return out;
}

// Added and TurnedOn read the word without testing it, so whoever builds those outcomes must fill
// it in. The other two carry an id alone.
util::OrderedJson to_json(const AddWord& a) {
  util::OrderedJson out;
  switch (a.outcome) {
    case AddWord::Outcome::Added: out["outcome"] = "added"; out["word"] = to_json(*a.word); break;
    case AddWord::Outcome::TurnedOn: out["outcome"] = "turnedOn"; out["word"] = to_json(*a.word); break;
    case AddWord::Outcome::Exists: out["outcome"] = "exists"; out["id"] = a.id; break;
    case AddWord::Outcome::IsForm: out["outcome"] = "isForm"; out["id"] = a.id; break;
  }
  return out;
}

util::OrderedJson to_json(const AddCorrection& a) {
  util::OrderedJson out;
  switch (a.outcome) {
    case AddCorrection::Outcome::Added: out["outcome"] = "added"; out["word"] = to_json(*a.word); break;
    case AddCorrection::Outcome::TurnedOn: out["outcome"] = "turnedOn"; out["word"] = to_json(*a.word); break;
    case AddCorrection::Outcome::Exists: out["outcome"] = "exists"; out["id"] = a.id; break;
    case AddCorrection::Outcome::IsForm: out["outcome"] = "isForm"; out["id"] = a.id; break;
    // Names both the word and the form in the way, so that a caller can point at the exact form.
    case AddCorrection::Outcome::FormTaken:
      out["outcome"] = "formTaken";
      out["wordId"] = a.word_id;
      out["formId"] = a.form_id;
      break;
  }
  return out;
}

util::OrderedJson to_json(const SaveWord& s) {
  util::OrderedJson out;
  switch (s.outcome) {
    // A Saved answer must carry its word, as it is read here without a test.
    case SaveWord::Outcome::Saved: out["outcome"] = "saved"; out["word"] = to_json(*s.word); break;
    case SaveWord::Outcome::Unchanged: out["outcome"] = "unchanged"; break;
    case SaveWord::Outcome::WordExists: out["outcome"] = "wordExists"; out["id"] = s.id; break;
    case SaveWord::Outcome::IsForm: out["outcome"] = "isForm"; out["id"] = s.id; break;
    case SaveWord::Outcome::FormTaken:
      out["outcome"] = "formTaken";
      out["formText"] = s.form_text;
      out["wordId"] = s.word_id;
      break;
  }
  return out;
}

// Puts the full row together from three queries: the word, its live forms, and whether it has
// takes. A removed word counts as missing and gives the error, which callers use as their check
// that the id is live.
std::expected<WordRow, Error> must_word(Conn& conn, std::string_view id) {
  auto found = query::first_row(conn, kWordById, query::key(id), word_row_from);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail_text(fmt::format(fmt::runtime(kNoLiveWord), id));
  WordRow word = std::move(**found);
  {
    auto stmt = conn.cached(kFormsOfWord);
    if (!stmt) return fail(stmt.error());
    stmt->bind_text(1, id);
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      // The loop steps the statement itself, since the fifth column goes into latest_add and not
      // into the form.
      word.forms.push_back({stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3)});
      word.note_form_added(stmt->opt_integer(4));
    }
  }
  auto stmt = conn.cached(kHasTakes);
  if (!stmt) return fail(stmt.error());
  stmt->bind_text(1, id);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  word.has_takes = *row && stmt->integer(0) != 0;
  return word;
}

// A word that is switched off is found as well and still occupies its key; the flag in the answer
// lets the caller switch it on again instead of adding a second one.
std::expected<std::optional<WordHit>, Error> live_word_by_key(Conn& conn, std::string_view key) {
  return query::first_row(conn, kLiveWordByKey, query::key(key), [](const sqlite::Statement& row) {
    return WordHit{row.text(0), row.integer(1) != 0};
  });
}

std::expected<std::optional<std::string>, Error> live_form_word(Conn& conn, std::string_view key) {
  return query::first_row(conn, kLiveFormWord, query::key(key), query::first_text);
}

std::expected<std::optional<TypedForm>, Error> live_typed_form(Conn& conn, std::string_view key) {
  return query::first_row(conn, kLiveTypedForm, query::key(key), [](const sqlite::Statement& row) {
    return TypedForm{row.text(0), row.text(1), row.text(2)};
  });
}

// Answers false when the word was already in the wanted state or is not live. Callers who need to
// tell these apart look the word up first.
std::expected<bool, Error> set_disabled(Conn& conn, std::string_view id, bool off, int64_t now) {
  auto ran = run_bound(conn, kSetDisabled, [&](sqlite::Statement& s) {
    s.bind_text(1, id).bind_int(2, off ? 1 : 0).bind_int(3, now);
  });
  if (!ran) return std::unexpected(ran.error());
  return conn.changes() > 0;
}

// Expects text that is already trimmed and checked. Words are looked up before forms, so a text
// that is both a word and a form is answered as the word.
std::expected<AddWord, Error> add_word_in(Conn& conn, std::string_view text, int64_t now) {
  const std::string key = rows::text_key(text);
  auto hit = live_word_by_key(conn, key);
  if (!hit) return std::unexpected(hit.error());
  if (*hit) {
    if (!(*hit)->off) return AddWord{AddWord::Outcome::Exists, std::nullopt, (*hit)->id};
    if (auto set = set_disabled(conn, (*hit)->id, false, now); !set) return std::unexpected(set.error());
    auto word = must_word(conn, (*hit)->id);
    if (!word) return std::unexpected(word.error());
    return AddWord{AddWord::Outcome::TurnedOn, std::move(*word), {}};
  }
  auto form_word = live_form_word(conn, key);
  if (!form_word) return std::unexpected(form_word.error());
  // The id is that of the word the form belongs to, not of the form.
  if (*form_word) return AddWord{AddWord::Outcome::IsForm, std::nullopt, **form_word};
  auto rank = rows::next_rank(conn, rows::Table::Word);
  if (!rank) return std::unexpected(rank.error());
  // No weight is given here, unlike the 0.0 that add_correction stores for a word that exists just
  // as a target.
  auto id = rows::insert_word(conn, text, std::nullopt, *rank, now, rows::OriginSource::Typed);
  if (!id) return std::unexpected(id.error());
  auto word = must_word(conn, *id);
  if (!word) return std::unexpected(word.error());
  return AddWord{AddWord::Outcome::Added, std::move(*word), {}};
}

// Writes nothing, so save_word can run it on the reader first. Order matters among the checks: the
// word's own text is settled before the forms are looked at, and the first conflict found is the
// one answered.
std::expected<std::variant<SavePlan, SaveWord>, Error> plan_save(Conn& conn, std::string_view id,
                                                                 std::string_view text,
                                                                 const std::vector<FormEdit>& forms) {
  using Answer = std::variant<SavePlan, SaveWord>;
  auto stored = must_word(conn, id);
  if (!stored) return std::unexpected(stored.error());
  const std::string t = trimmed(text);
  if (t.empty()) return fail_text(std::string(kNeedsText));
  if (auto refused = refused_text(t)) return fail_text(std::string(*refused));
  for (const auto& edit : forms) {
    if (auto refused = refused_text(edit.text)) return fail_text(std::string(*refused));
  }
  const std::string t_key = rows::text_key(t);

  // A new spelling with the same key needs no lookup, because the live word found under that key
  // would be this one.
  if (t_key != rows::text_key(stored->text)) {
    auto other = live_word_by_key(conn, t_key);
    if (!other) return std::unexpected(other.error());
    if (*other) return Answer(SaveWord{SaveWord::Outcome::WordExists, std::nullopt, (*other)->id, {}, {}});
    auto form_word = other_word_form(conn, t_key, id);
    if (!form_word) return std::unexpected(form_word.error());
    if (*form_word) return Answer(SaveWord{SaveWord::Outcome::IsForm, std::nullopt, **form_word, {}, {}});
  }
  // Compares the exact texts, so a change of spelling that leaves the key alone is still saved as
  // a rename.
  const bool text_changed = t != stored->text;

  auto current = current_forms(conn, id);
  if (!current) return std::unexpected(current.error());
  std::map<std::string, const CurrentForm*, std::less<>> by_id;
  for (const auto& form : *current) by_id.emplace(form.id, &form);

  // Holds engine and key of the forms taken so far, joined by a control character. The first of
  // two equal entries wins and the later one is dropped, while the same key under another engine
  // is a different entry.
  std::set<std::string> pair_keys;
  std::set<std::string, std::less<>> kept;
  std::vector<std::string> to_check;
  std::vector<Op> respells;
  std::vector<std::string> new_texts;
  for (const auto& edit : forms) {
    const std::string f = trimmed(edit.text);
    // A blank text is passed over before its id is marked as kept, so emptying an existing form
    // removes it.
    if (f.empty()) continue;
    if (!edit.id) {
      // A new form is entered as one without an engine, so it also collides with an existing typed
      // form in the same list.
      if (!pair_keys.insert("\x01" + rows::text_key(f)).second) continue;
      if (f == t) return fail_text(std::string(kFormIsWord));
      to_check.push_back(f);
      new_texts.push_back(f);
      continue;
    }
    auto found = by_id.find(*edit.id);
    // The id must belong to a live form of this very word; one that was removed meanwhile, or sits
    // on another word, fails the save.
    if (found == by_id.end()) return fail_text(fmt::format(fmt::runtime(kFormNotOnWord), *edit.id));
    const CurrentForm& form = *found->second;
    // A dropped entry is not marked as kept. If a new form with some text comes first and an
    // existing typed form with the same key follows, the plan removes the existing one and adds
    // the new one.
    if (!pair_keys.insert(form.engine.value_or("") + "\x01" + rows::text_key(f)).second) continue;
    kept.insert(form.id);
    if (form.text == f) {
      // The word is about to take the text of a form that stays, which is answered as a conflict
      // with the word itself. If the word's text does not change, such a form is left alone.
      if (text_changed && f == t) return Answer(form_taken(f, std::string(id)));
      continue;
    }
    // A form with an engine can be kept or left out of the list, but its text cannot be edited.
    if (form.engine) return fail_text(std::string(kLearnedRespell));
    // If the key stays the same the form already holds it, so only a new key has to be looked up.
    if (rows::text_key(f) != form.text_key) to_check.push_back(f);
    if (f == t) return fail_text(std::string(kFormIsWord));
    respells.push_back(RespellForm{form.id, f});
  }

  for (const auto& check : to_check) {
    auto typed = live_typed_form(conn, rows::text_key(check));
    if (!typed) return std::unexpected(typed.error());
    // A holder on this same word is no conflict: the plan either removes it, respells it or keeps
    // it as the entry that won above.
    if (*typed && (*typed)->word_id != id) return Answer(form_taken(check, (*typed)->word_id));
  }

  // The order of the steps is part of the plan. Removals come first and free their keys for
  // respells and additions; the rename comes before the additions because apply_op gives a new
  // form the word's text as it stands at that moment.
  SavePlan plan;
  for (const auto& form : *current) {
    if (!kept.contains(form.id)) plan.push_back(RemoveForm{form.id});
  }
  plan.insert(plan.end(), respells.begin(), respells.end());
  if (text_changed) plan.push_back(RenameWord{stored->text, t});
  for (const auto& added : new_texts) plan.push_back(AddForm{added});
  // Nothing to remove, respell, rename or add, so the caller can answer without writing.
  if (plan.empty()) return Answer(SaveWord{SaveWord::Outcome::Unchanged, std::nullopt, {}, {}, {}});
  return Answer(std::move(plan));
}

// Carries out one step and trusts the plan: conflicts are not looked for again here.
std::expected<void, Error> apply_op(Conn& conn, std::string_view word_id, const Op& step, int64_t now) {
  if (const auto* remove = std::get_if<RemoveForm>(&step)) {
    return run_bound(conn, kRemoveForm, [&](sqlite::Statement& s) { s.bind_text(1, remove->form_id).bind_int(2, now); });
  }
  if (const auto* respell = std::get_if<RespellForm>(&step)) {
    return run_bound(conn, kRespellForm, [&](sqlite::Statement& s) {
      s.bind_text(1, respell->form_id).bind_text(2, respell->text).bind_text(3, rows::text_key(respell->text));
      s.bind_int(4, now);
    });
  }
  if (const auto* rename = std::get_if<RenameWord>(&step)) {
    // The old text is taken from the step and not from the table, which holds the new one once
    // this call has succeeded.
    if (auto set = rows::set_word_text(conn, word_id, rename->new_text, now); !set) return set;
    return run_bound(conn, kMoveWritten, [&](sqlite::Statement& s) {
      s.bind_text(1, word_id).bind_text(2, rename->old_text).bind_text(3, rename->new_text).bind_int(4, now);
    });
  }
  // The remaining kind. std::get throws on anything else, so a new kind of step needs its own
  // branch above this line.
  const auto& add = std::get<AddForm>(step);
  std::string written;
  {
    // Read from the table so that a rename earlier in the same plan is seen: renaming a word from
    // one to two and adding a form gives that form two as its written text.
    auto stmt = conn.cached(kWordText);
    if (!stmt) return fail(stmt.error());
    stmt->bind_text(1, word_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) written = stmt->text(0);
  }
  auto rank = rows::next_rank(conn, rows::Table::HeardAs);
  if (!rank) return std::unexpected(rank.error());
  auto id = rows::insert_form(conn, word_id, add.text, written, rows::FormSource::Typed, *rank, now);
  if (!id) return std::unexpected(id.error());
  return {};
}

// Runs the steps in plan order and stops at the first failure. The earlier steps are not undone
// here; that is left to the transaction around the call.
std::expected<void, Error> apply_plan(Conn& conn, std::string_view word_id, const SavePlan& plan, int64_t now) {
  auto clash = respells_clash(conn, plan);
  if (!clash) return std::unexpected(clash.error());
  // Without a clash there is nothing to park, so the flag starts out as done.
  bool parked = !*clash;
  for (const auto& step : plan) {
    // Happens once, before the first respell, for all respelled forms together. In a swap of one
    // and two, both rows first get a temporary key made unique by the form id, and each respell
    // then writes its real key over it. Parking them one at a time would leave the other row's key
    // in the way.
    if (!parked && std::holds_alternative<RespellForm>(step)) {
      for (const auto& other : plan) {
        const auto* respell = std::get_if<RespellForm>(&other);
        if (!respell) continue;
        auto moved = run_bound(conn, kParkForm, [&](sqlite::Statement& s) {
          s.bind_text(1, respell->form_id).bind_text(2, fmt::format("{}{}", kParkedKeyPrefix, respell->form_id));
        });
        if (!moved) return moved;
      }
      parked = true;
    }
    if (auto applied = apply_op(conn, word_id, step, now); !applied) return applied;
  }
  return {};
}

// An empty optional means the text is accepted. Empty text passes too, so callers test for it
// separately.
std::optional<std::string_view> refused_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return kWordHoldsNul;
  if (longer_than_a_word(text)) return kWordTooLong;
  return std::nullopt;
}

}  // namespace brindor::dictionary::words

namespace brindor::dictionary {

using words::AddCorrection;
using words::AddWord;
using words::SaveWord;

// The checks need no database and come before act, so refused text does not start a write.
std::expected<AddWord, Error> Dictionary::add_word(std::string_view text) {
  const std::string t(util::trim(text));
  if (t.empty()) return std::unexpected(Error{std::string(words::kNeedsText)});
  if (auto refused = words::refused_text(t)) return std::unexpected(Error{std::string(*refused)});
  return act([&](sqlite::Connection& conn, int64_t now) { return words::add_word_in(conn, t, now); });
}

std::expected<AddCorrection, Error> Dictionary::add_correction(std::string_view heard, std::string_view written) {
  const std::string h(util::trim(heard));
  const std::string w(util::trim(written));
  // Both sides are needed: what was heard becomes the form, and what is written becomes its word.
  if (h.empty() || w.empty()) return std::unexpected(Error{std::string(words::kNeedsBothSides)});
  for (const auto& side : {h, w}) {
    if (auto refused = words::refused_text(side)) return std::unexpected(Error{std::string(*refused)});
  }
  // A correction to itself would make a form equal to its word, so it is treated as adding the
  // word. This stands outside the act call below because add_word makes its own.
  if (h == w) {
    auto added = add_word(h);
    if (!added) return std::unexpected(added.error());
    // Indexed by the numeric value of AddWord::Outcome, so the entries have to follow the order in
    // which that enum is declared. A new value there needs an entry here.
    constexpr AddCorrection::Outcome kSame[] = {AddCorrection::Outcome::Added, AddCorrection::Outcome::Exists,
                                                AddCorrection::Outcome::TurnedOn, AddCorrection::Outcome::IsForm};
    return AddCorrection{kSame[static_cast<int>(added->outcome)], std::move(added->word), added->id, {}, {}};
  }
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<AddCorrection, Error> {
    auto typed = words::live_typed_form(conn, rows::text_key(h));
    if (!typed) return std::unexpected(typed.error());
    if (*typed) {
      // Compares keys and not exact spelling: the same heard text leading to the same target is
      // already in place, while one leading elsewhere is reported with the word and form that hold
      // it.
      if (rows::text_key((*typed)->written) == rows::text_key(w)) {
        return AddCorrection{AddCorrection::Outcome::Exists, std::nullopt, (*typed)->word_id, {}, {}};
      }
      return AddCorrection{AddCorrection::Outcome::FormTaken, std::nullopt, {}, (*typed)->word_id, (*typed)->form_id};
    }
    // An existing word is reused as the target, even one that is switched off, and keeps its
    // weight.
    auto target = words::live_word_by_key(conn, rows::text_key(w));
    if (!target) return std::unexpected(target.error());
    std::string word_id;
    bool was_off = false;
    if (*target) {
      word_id = (*target)->id;
      was_off = (*target)->off;
    } else {
      auto rank = rows::next_rank(conn, rows::Table::Word);
      if (!rank) return std::unexpected(rank.error());
      // The weight of 0 marks a word that exists only as a correction target. The trash list shows
      // it as such, and a restore looks at it when the word's forms are taken.
      auto id = rows::insert_word(conn, w, 0.0, *rank, now, rows::OriginSource::Typed);
      if (!id) return std::unexpected(id.error());
      word_id = std::move(*id);
    }
    auto rank = rows::next_rank(conn, rows::Table::HeardAs);
    if (!rank) return std::unexpected(rank.error());
    if (auto form = rows::insert_form(conn, word_id, h, w, rows::FormSource::Typed, *rank, now); !form) {
      return std::unexpected(form.error());
    }
    // Adding a correction to a word that is off switches it on as well, which the outcome below
    // reports as TurnedOn.
    if (was_off) {
      if (auto set = words::set_disabled(conn, word_id, false, now); !set) return std::unexpected(set.error());
    }
    auto word = words::must_word(conn, word_id);
    if (!word) return std::unexpected(word.error());
    return AddCorrection{was_off ? AddCorrection::Outcome::TurnedOn : AddCorrection::Outcome::Added,
                         std::move(*word), {}, {}, {}};
  });
}

std::expected<words::WordRow, Error> Dictionary::set_off(std::string_view id, bool off) {
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<words::WordRow, Error> {
    // Needed for the error on an unknown or removed id, since set_disabled merely answers false
    // there. A word already in the wanted state is returned as it is.
    if (auto word = words::must_word(conn, id); !word) return std::unexpected(word.error());
    if (auto set = words::set_disabled(conn, id, off, now); !set) return std::unexpected(set.error());
    return words::must_word(conn, id);
  });
}

std::expected<SaveWord, Error> Dictionary::save_word(std::string_view id, std::string_view text,
                                                     const std::vector<words::FormEdit>& forms) {
  {
    // A first pass on the reader settles bad input, conflicts and unchanged saves without a write.
    // The block ends before act is called, so the reader is not held during the write.
    auto reader = lock_reader();
    auto pre = words::plan_save(reader.conn(), id, text, forms);
    if (!pre) return std::unexpected(pre.error());
    if (auto* final_answer = std::get_if<SaveWord>(&*pre)) return std::move(*final_answer);
  }
  return act([&](sqlite::Connection& conn, int64_t now) -> std::expected<SaveWord, Error> {
    // Planned anew on the writing connection, because another write may have come in since the
    // first pass. Its plan is not reused: it could name forms that are gone or miss a key taken
    // meanwhile.
    auto planned = words::plan_save(conn, id, text, forms);
    if (!planned) return std::unexpected(planned.error());
    if (auto* final_answer = std::get_if<SaveWord>(&*planned)) return std::move(*final_answer);
    if (auto applied = words::apply_plan(conn, id, std::get<words::SavePlan>(*planned), now); !applied) {
      return std::unexpected(applied.error());
    }
    // Read after the last step, so that the answer shows the new text, the remaining forms and the
    // added ones.
    auto word = words::must_word(conn, id);
    if (!word) return std::unexpected(word.error());
    return SaveWord{SaveWord::Outcome::Saved, std::move(*word), {}, {}, {}};
  });
}

}  // namespace brindor::dictionary
