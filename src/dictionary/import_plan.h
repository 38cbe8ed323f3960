#pragma once
// Importing rows read from another application: words, heard/meant pairs and
// snippets, written in one transaction. Rows already there are counted and
// skipped, rows the user removed within the trash window and words and pairs
// whose text the dictionary cannot hold (a NUL, a word too long) are held back, and
// the dictionary's removed rows are never revived. The dry run counts the
// same plan and rolls it back. Dictionary::import lives in import_plan.cpp.
//
// import_in is the plan; the real run of Dictionary::import is one write cycle.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictionary/route.h"
#include "dictionary/snippets.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "util/json.h"
#include "vocab_text/vocab_text.h"

namespace brindor::dictionary::dict_import {

inline constexpr int64_t kHoldBackMs = 2'592'000'000;
inline constexpr std::string_view kUnknownApp = "dictionary: unknown import app {}";

enum class App { Wispr, Superwhisper, Csv };
std::string_view app_name(App app);
// Exactly "wispr", "superwhisper" or "csv".
std::optional<App> app_from_name(std::string_view name);

struct ImportRows {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> pairs;  // heard, meant
  std::vector<snippets::SnippetInput> snippets;
};
// A missing key is an empty list and other keys are ignored; a value of
// another shape answers what is wrong with it.
std::expected<ImportRows, std::string> import_rows_from_json(const util::Json& rows);

struct ImportCounts {
  uint64_t words = 0;
  uint64_t pairs = 0;
  uint64_t snippets = 0;
  uint64_t already = 0;
  uint64_t held_back = 0;  // rows removed lately, and words and pairs whose text the dictionary cannot hold
  bool operator==(const ImportCounts&) const = default;
};
util::OrderedJson to_json(const ImportCounts& counts);

struct Imported {
  ImportCounts counts;
  bool starters_landed = false;
  bool operator==(const Imported&) const = default;
};

using Starters = std::optional<std::vector<vocab_text::UserSnippet>>;

// The plan, inside the caller's open transaction on the writer connection.
std::expected<Imported, Error> import_in(sqlite::Connection& conn, const ImportRows& rows, App app, int64_t now,
                                         const Starters& starters);

// The starter snippets as the import seeds them: nothing when the settings
// say they were seeded already.
Starters starters_for_import();

// The dict_import command's body: the app word, the route gate, the starters,
// the import, and the settings flag after starters landed. Errors are the texts the page shows.
std::expected<ImportCounts, std::string> dict_import(const route::Route& route, const ImportRows& rows,
                                                     std::string_view app, bool dry_run);

}  // namespace brindor::dictionary::dict_import
