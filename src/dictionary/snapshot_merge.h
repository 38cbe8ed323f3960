#pragma once
// Folding a vocab.json edited by hand while the program was closed into the
// database. The merge only adds and edits: where a key is on both sides the
// file's text wins, what is only in the database stays, what is only in the
// file is added. Entries equal on both sides write nothing.
#include <cstdint>
#include <expected>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "util/json.h"

namespace brindor::dictionary::snapshot {

struct MergeCounts {
  uint64_t words = 0;        // new words
  uint64_t corrections = 0;  // new corrections
  uint64_t snippets = 0;     // new snippets
  uint64_t edits = 0;        // existing entries whose texts changed
  bool any() const { return words || corrections || snippets || edits; }
  bool operator==(const MergeCounts&) const = default;
};

// Runs inside the caller's open transaction on the writer connection.
std::expected<MergeCounts, Error> merge_from_file(sqlite::Connection& conn, const util::Json& body, int64_t now);

}  // namespace brindor::dictionary::snapshot
