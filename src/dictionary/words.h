#pragma once
// Editing dictionary words from the Dictionary page: adding a word, adding a
// heard-as correction, saving a word with its heard forms, turning a word off
// or on. The row functions run on a given connection (inside the caller's
// transaction when they write); the Dictionary methods that wrap them in the
// write cycle live in words.cpp too.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "util/json.h"

namespace brindor::dictionary::words {

inline constexpr std::string_view kNeedsText = "dictionary: a word needs text";
inline constexpr std::string_view kNeedsBothSides = "dictionary: a correction needs both sides";
// No word anyone says is this long; the bound keeps every lookup and render small.
inline constexpr size_t kMaxWordChars = 1000;
inline constexpr std::string_view kWordTooLong = "dictionary: a word or a heard form can be at most 1000 characters";
inline constexpr std::string_view kWordHoldsNul = "dictionary: a word or a heard form cannot hold a NUL character";

// Why no word or heard form may be this text; none when one may.
std::optional<std::string_view> refused_text(std::string_view text);
inline constexpr std::string_view kNoLiveWord = "dictionary: no live word {}";
inline constexpr std::string_view kFormNotOnWord = "dictionary: form {} is not on this word";
inline constexpr std::string_view kFormIsWord = "dictionary: a heard form cannot be its own word";
inline constexpr std::string_view kLearnedRespell = "dictionary: a learned form cannot be respelled";

struct FormRow {
  std::string id;
  std::string text;     // what is heard
  std::string written;  // what the correction writes
  std::string source;
  bool operator==(const FormRow&) const = default;
};

struct WordRow {
  std::string id;
  std::string text;
  std::vector<FormRow> forms;
  bool off = false;
  std::optional<int64_t> added_at;
  std::optional<int64_t> latest_add;
  std::optional<int64_t> rank;
  bool has_takes = false;
  bool operator==(const WordRow&) const = default;

  // A live form's creation time: the newest of the word's and its forms' wins, NULLs ignored.
  void note_form_added(std::optional<int64_t> created_at);
};

// A word without its forms from a row of the columns id, text, disabled_at IS NOT NULL, created_at, legacy_rank.
WordRow word_row_from(const sqlite::Statement& row);

util::OrderedJson to_json(const FormRow& form);
util::OrderedJson to_json(const WordRow& word);

// One heard form of a save request; no id for a new form.
struct FormEdit {
  std::optional<std::string> id;
  std::string text;
  bool operator==(const FormEdit&) const = default;
};
// The forms of a request: each an object with "text" (text) and "id" (text, null or absent);
// the error names what is wrong with the list.
std::expected<std::vector<FormEdit>, Error> form_edits_from_json(const util::Json& forms);

// A live form of the word being edited, as stored.
struct CurrentForm {
  std::string id;
  std::string text;
  std::string text_key;
  std::optional<std::string> engine;  // set only for forms learned from takes
};

struct RemoveForm {
  std::string form_id;
  bool operator==(const RemoveForm&) const = default;
};
struct RespellForm {
  std::string form_id;
  std::string text;
  bool operator==(const RespellForm&) const = default;
};
struct RenameWord {
  std::string old_text;
  std::string new_text;
  bool operator==(const RenameWord&) const = default;
};
struct AddForm {
  std::string text;
  bool operator==(const AddForm&) const = default;
};
using Op = std::variant<RemoveForm, RespellForm, RenameWord, AddForm>;
using SavePlan = std::vector<Op>;  // never empty

struct AddWord {
  enum class Outcome { Added, Exists, TurnedOn, IsForm };
  Outcome outcome = Outcome::Added;
  std::optional<WordRow> word;  // Added, TurnedOn
  std::string id;               // Exists, IsForm
};

struct AddCorrection {
  enum class Outcome { Added, Exists, TurnedOn, IsForm, FormTaken };
  Outcome outcome = Outcome::Added;
  std::optional<WordRow> word;  // Added, TurnedOn
  std::string id;               // Exists, IsForm
  std::string word_id;          // FormTaken
  std::string form_id;          // FormTaken
};

struct SaveWord {
  enum class Outcome { Saved, Unchanged, WordExists, IsForm, FormTaken };
  Outcome outcome = Outcome::Saved;
  std::optional<WordRow> word;  // Saved
  std::string id;               // WordExists, IsForm
  std::string form_text;        // FormTaken
  std::string word_id;          // FormTaken
};

util::OrderedJson to_json(const AddWord& outcome);
util::OrderedJson to_json(const AddCorrection& outcome);
util::OrderedJson to_json(const SaveWord& outcome);

using Conn = sqlite::Connection;

struct WordHit {
  std::string id;
  bool off = false;
};
struct TypedForm {
  std::string form_id;
  std::string word_id;
  std::string written;
};

std::expected<WordRow, Error> must_word(Conn& conn, std::string_view id);
std::expected<AddWord, Error> add_word_in(Conn& conn, std::string_view text, int64_t now);
std::expected<std::optional<WordHit>, Error> live_word_by_key(Conn& conn, std::string_view key);
// Typed forms before learned ones.
std::expected<std::optional<std::string>, Error> live_form_word(Conn& conn, std::string_view key);
std::expected<std::optional<TypedForm>, Error> live_typed_form(Conn& conn, std::string_view key);
// true when a row changed; a word already in the asked state is left alone.
std::expected<bool, Error> set_disabled(Conn& conn, std::string_view id, bool off, int64_t now);
// A plan, or the final outcome that writes nothing.
std::expected<std::variant<SavePlan, SaveWord>, Error> plan_save(Conn& conn, std::string_view id,
                                                                 std::string_view text,
                                                                 const std::vector<FormEdit>& forms);
std::expected<void, Error> apply_op(Conn& conn, std::string_view word_id, const Op& step, int64_t now);
// Every step in order. When one respell takes a key another respelled form
// still holds (two forms exchanging texts), the respelled forms first move to
// keys of their own, so no two live forms ever share a key on the way.
std::expected<void, Error> apply_plan(Conn& conn, std::string_view word_id, const SavePlan& plan, int64_t now);

}  // namespace brindor::dictionary::words
