#pragma once
// The Dictionary page's word list, from the database or, read-only, from a
// vocab.json body; and the views of the words that vocabulary learning uses.
// The Dictionary methods dict_list, off_words and correction_only_words live
// in lists.cpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "dictionary/words.h"
#include "util/json.h"

namespace brindor::dictionary::route {
class Route;
}

namespace brindor::dictionary::lists {

inline constexpr std::string_view kSnapshotWordId = "snapshot:w:";
inline constexpr std::string_view kSnapshotFormId = "snapshot:h:";

struct DictList {
  bool read_only = false;
  std::vector<words::WordRow> words;
  std::optional<int64_t> moved_at;  // none when read-only
};
util::OrderedJson to_json(const DictList& list);

// Every live word with its live forms: three statements whatever the size.
std::expected<std::vector<words::WordRow>, Error> query_words(sqlite::Connection& conn);
// The earliest write to a word or form that predates the database or was changed after it was made; 0 for none.
std::expected<int64_t, Error> moved_at(sqlite::Connection& conn);
DictList list_from_body(const util::Json& body);

// The keys of the off words; empty off the database route.
std::set<std::string> off_word_keys(const route::Route& route);

}  // namespace brindor::dictionary::lists
