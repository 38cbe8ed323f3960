#pragma once
// The rows vocab.json lists, kept in memory on the writer connection and
// brought up to date from the rows each write touched, so that a render after
// a one-word change does not read ten thousand rows again.
//
// Connection-local triggers (TEMP, nothing in the file) note the id of every
// word, heard form and snippet row a statement inserts, updates or deletes;
// the notes belong to the writer's transaction, so a rollback takes them
// back with the rows. refresh() re-reads only the noted rows, and render()
// writes again only the collections whose rows changed. A commit by any
// other connection (PRAGMA data_version moves) or a failed refresh makes the
// next refresh read everything again.
//
// Used under the writer lock only.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "dictionary/snapshot.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "dictionary/term_list.h"
#include "vocab_text/vocab_text.h"

namespace brindor::dictionary {

class SnapshotCopy {
 public:
  // Installs the triggers on `writer`; fails when they cannot be made.
  static std::expected<SnapshotCopy, Error> attach(sqlite::Connection& writer);

  // Brings the rows up to date with what `writer` has committed.
  std::expected<void, Error> refresh(sqlite::Connection& writer);
  // The snapshot's text of the rows as they stand, with `generation`; nullopt
  // when some text is not UTF-8.
  std::optional<std::string> render(int64_t generation);

  // Rows are ordered as the snapshot orders them.
  using OrderKey = dictionary::OrderKey;
  struct Heard {
    std::string word_id;
    std::string text;
    std::optional<std::string> written;
  };

 private:
  SnapshotCopy() = default;
  std::expected<void, Error> reload(sqlite::Connection& writer);
  std::expected<void, Error> apply_noted(sqlite::Connection& writer);
  std::expected<void, Error> apply_word(sqlite::Connection& writer, const std::string& id);
  std::expected<void, Error> apply_heard(sqlite::Connection& writer, const std::string& id);
  std::expected<void, Error> apply_snippet(sqlite::Connection& writer, const std::string& id);

  void forget_heard(const std::string& id);
  void add_heard(OrderKey key, Heard heard);

  bool loaded_ = false;
  // Each collection's text, until its rows change.
  std::optional<std::string> terms_text_;
  std::optional<std::string> replacements_text_;
  std::optional<std::string> snippets_text_;
  std::unordered_map<std::string, size_t> forms_per_word_;
  int64_t data_version_ = 0;
  TermList terms_;
  std::unordered_map<std::string, OrderKey> term_keys_;
  std::unordered_set<std::string> usable_words_;  // live and not disabled: their forms count
  std::map<OrderKey, Heard> heard_;
  std::unordered_map<std::string, OrderKey> heard_keys_;
  std::map<OrderKey, vocab_text::UserSnippet> snippets_;
  std::unordered_map<std::string, OrderKey> snippet_keys_;
};

}  // namespace brindor::dictionary
