#pragma once
// Words and snippets leaving the dictionary: soft removal into the trash,
// restore from it, the trash list, and the purge that blanks a removed row's
// texts for good and then drives them out of the write-ahead log and the
// safety copies. The Dictionary methods live in trash.cpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/rows.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "util/json.h"

namespace brindor::dictionary::trash {

inline constexpr std::string_view kNoRow = "dictionary: no {} {}";

struct TrashedWord {
  std::string id;
  std::string text;
  std::vector<std::string> forms;  // typed forms removed with the word
  bool correction = false;         // a correction target only (weight exactly 0)
  int64_t removed_at = 0;
  bool operator==(const TrashedWord&) const = default;
};

struct TrashedSnippet {
  std::string id;
  std::string trigger;
  std::string expansion;
  int64_t removed_at = 0;
  bool operator==(const TrashedSnippet&) const = default;
};

struct DictTrash {
  std::vector<TrashedWord> words;  // newest removal first, ties by id
  std::vector<TrashedSnippet> snippets;
};

util::OrderedJson to_json(const DictTrash& trash);

using Conn = sqlite::Connection;

// Nothing when a row of that id exists in any state; else "dictionary: no <table> <id>".
std::expected<void, Error> must_exist(Conn& conn, rows::Table table, std::string_view id);
// The most recently removed, unpurged word with the key, removed strictly within the trash window.
std::expected<std::optional<std::string>, Error> word_held_back(Conn& conn, std::string_view key, int64_t now);
// The trash rows removed at or after the cutoff.
std::expected<std::vector<TrashedWord>, Error> query_words(Conn& conn, int64_t cutoff);
std::expected<std::vector<TrashedSnippet>, Error> query_snippets(Conn& conn, int64_t cutoff);

}  // namespace brindor::dictionary::trash
