#pragma once
// The row primitives every dictionary writer builds on. Each is one SQL
// statement on the given connection inside the caller's write transaction;
// none opens a transaction, takes a lock or renders the snapshot. Writers
// never pass keys: the primitive that stores a text computes its key.
//
// Table and column names are fixed per Table value; everything else reaches
// SQLite only as a bound parameter.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "vocab_text/vocab_text.h"

namespace brindor::dictionary::rows {

enum class Table { Word, HeardAs, Snippet };
std::string_view table_name(Table table);

// Where a heard form came from (heard_as.source).
enum class FormSource { Typed, Import, Rivozuv, Edit, History, Takes };
std::string_view form_source_name(FormSource source);

// Where a word or snippet came from (origin.source); no value writes no origin row.
enum class OriginSource { Typed, Identity, Seed, Rivozuv, Edit, History };
std::string_view origin_source_name(OriginSource source);

// The key of a word or heard form: trimmed of white space and lower-cased; inner space kept.
std::string text_key(std::string_view text);
// The key of a snippet trigger (norm_vocab_part).
std::string snippet_key(std::string_view trigger);

// A new lower-case version-4 UUID in hyphenated form.
std::string new_uuid();
// The hyphenated lower-case form of any UUID: 8-4-4-4-12 hexadecimal digits.
bool is_uuid(std::string_view text);

struct LiveWord {
  std::string id;
  std::string text;
  std::string text_key;
  std::optional<double> bias_weight;
  std::optional<int64_t> legacy_rank;
  bool operator==(const LiveWord&) const = default;
};

struct LiveForm {
  std::string id;
  std::string text;
  std::string text_key;
  std::string written;
  std::string word_id;
  std::optional<int64_t> legacy_rank;
  bool operator==(const LiveForm&) const = default;
};

struct LiveSnippet {
  std::string id;
  std::string trigger;
  std::string trigger_key;
  std::string expansion;
  std::string label;  // empty when none
  std::optional<int64_t> legacy_rank;
  bool operator==(const LiveSnippet&) const = default;
};

using Conn = sqlite::Connection;
using Origin = std::optional<OriginSource>;

// Ranks look at every row that still holds a text, removed ones included.
std::expected<int64_t, Error> first_rank(Conn& conn, Table table);
std::expected<int64_t, Error> next_rank(Conn& conn, Table table);
// true when the rank changed; updated_at and the generation stay as they are.
std::expected<bool, Error> set_rank(Conn& conn, Table table, std::string_view id, int64_t rank);

std::expected<std::string, Error> insert_word(Conn& conn, std::string_view text, std::optional<double> bias_weight,
                                              int64_t rank, int64_t now, Origin origin);
std::expected<void, Error> revive_word(Conn& conn, std::string_view id, std::string_view text,
                                       std::optional<double> bias_weight, int64_t rank, int64_t now);
std::expected<void, Error> set_word_text(Conn& conn, std::string_view id, std::string_view text, int64_t now);
std::expected<std::optional<std::string>, Error> live_word_id(Conn& conn, std::string_view key);
std::expected<std::optional<std::string>, Error> word_tombstone(Conn& conn, std::string_view key);
std::expected<std::vector<LiveWord>, Error> live_words(Conn& conn);
std::expected<void, Error> add_word_origin(Conn& conn, std::string_view word_id, Origin origin);

std::expected<std::string, Error> insert_form(Conn& conn, std::string_view word_id, std::string_view text,
                                              std::string_view written, FormSource source, int64_t rank,
                                              int64_t now);
std::expected<void, Error> revive_form(Conn& conn, std::string_view id, std::string_view text,
                                       std::string_view written, std::string_view word_id, int64_t rank,
                                       int64_t now);
std::expected<std::optional<std::string>, Error> form_tombstone(Conn& conn, std::string_view key);
// Typed forms only; forms learned from takes are left out.
std::expected<std::vector<LiveForm>, Error> live_forms(Conn& conn);

std::expected<std::string, Error> insert_snippet(Conn& conn, const vocab_text::UserSnippet& snippet,
                                                 const std::optional<std::string>& seed_key, int64_t rank,
                                                 int64_t now, Origin origin);
std::expected<void, Error> revive_snippet(Conn& conn, std::string_view id, const vocab_text::UserSnippet& snippet,
                                          int64_t rank, int64_t now);
std::expected<std::optional<std::string>, Error> snippet_tombstone(Conn& conn, std::string_view key);
std::expected<std::vector<LiveSnippet>, Error> live_snippets(Conn& conn);
std::expected<void, Error> add_snippet_origin(Conn& conn, std::string_view snippet_id, Origin origin);

// Soft removal; a missing id changes nothing and is no error.
std::expected<void, Error> remove_row(Conn& conn, Table table, std::string_view id, int64_t now);
std::expected<int64_t, Error> engine_generation(Conn& conn);

}  // namespace brindor::dictionary::rows
