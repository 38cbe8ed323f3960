#pragma once
// Snippets from the Snippets page: the row the page shows, the cleaning of
// one snippet, the rule of one live snippet per trigger key, adding and
// saving. The Dictionary methods add_snippet, save_snippet and snippet_rows
// live in snippets.cpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "vocab_text/vocab_text.h"
#include "util/json.h"

namespace brindor::dictionary::snippets {

inline constexpr std::string_view kSnapshotSnippetId = "snapshot:s:";
inline constexpr std::string_view kRefused = "snippet refused";
inline constexpr std::string_view kVanished = "dictionary: snippet vanished";
inline constexpr std::string_view kNoLiveSnippet = "dictionary: no live snippet {}";

// One snippet of a request, its texts as sent; an absent label is empty.
struct SnippetInput {
  std::string trigger;
  std::string expansion;
  std::string label;
};

struct SnippetRow {
  std::string id;
  std::string trigger;
  std::string expansion;
  std::string label;  // empty when none
  std::optional<int64_t> added_at;
  std::optional<int64_t> rank;
  bool operator==(const SnippetRow&) const = default;
};

struct SnippetList {
  bool read_only = false;
  std::vector<SnippetRow> snippets;
};

struct AddSnippet {
  enum class Outcome { Added, Duplicate };
  Outcome outcome = Outcome::Added;
  std::optional<SnippetRow> snippet;  // Added
  std::string id;                     // Duplicate: the live snippet holding the key
};

struct SaveSnippet {
  enum class Outcome { Saved, Unchanged, Duplicate };
  Outcome outcome = Outcome::Saved;
  std::optional<SnippetRow> snippet;  // Saved
  std::string id;                     // Duplicate
};

util::OrderedJson to_json(const SnippetRow& row);
util::OrderedJson to_json(const SnippetList& list);
util::OrderedJson to_json(const AddSnippet& outcome);
util::OrderedJson to_json(const SaveSnippet& outcome);

// The cleaned snippet: trimmed trigger and label, the expansion as sent; or the cleaning's text.
std::expected<vocab_text::UserSnippet, Error> clean_one(const SnippetInput& input);

using Conn = sqlite::Connection;

std::expected<std::optional<std::string>, Error> live_snippet_id(Conn& conn, std::string_view key);
std::expected<std::optional<SnippetRow>, Error> snippet_row(Conn& conn, std::string_view id);
std::expected<std::vector<SnippetRow>, Error> query_snippet_rows(Conn& conn);
// Columns 0 to 5: id, trigger, expansion, label, created_at, legacy_rank.
SnippetRow snippet_from(const sqlite::Statement& row);
// The snippets of a vocab.json body, read-only, with made-up ids.
SnippetList list_from_body(const util::Json& body);

}  // namespace brindor::dictionary::snippets
