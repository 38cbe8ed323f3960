#pragma once
// A new database in place of a damaged one. Every row of the damaged file
// that SQLite can still read is carried over as it is (ids, dates, the trash,
// corrections, snippets, origins, takes), then what only vocab.json holds is
// merged in, all in one transaction on a file built under the work name and
// renamed into place. The damaged files are kept aside before this runs.
//
// A damaged b-tree page loses only the rows on it: each table is read in
// rowid order, and a read that fails resumes at the first rowid past the
// damage from which the table reads again. Rows keep their rowids. Where a
// table's tree broke, the rows its key index still names that the tree did
// not give (all of them when the page above the leaves is damaged) are read
// straight from the leaf pages.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "dictionary/snapshot_merge.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"

namespace brindor::dictionary::repair {

struct RepairReport {
  uint64_t words = 0;        // word rows carried over, removed ones included
  uint64_t corrections = 0;  // heard_as rows
  uint64_t snippets = 0;     // snippet rows
  uint64_t other = 0;        // origins, takes, consents, suggestions
  uint64_t unfit = 0;        // rows that read but break a rule of the new file (a lost word's correction)
  snapshot::MergeCounts from_snapshot;
  bool vocab_unreadable = false;

  // "{} words, {} corrections, {} snippets and {} other rows carried over ..."
  std::string text() const;
  bool operator==(const RepairReport&) const = default;
};

// Inside the caller's open transaction on `fresh`, which holds the schema:
// the rows of `damaged`, open on `damaged_file`, that still read. Fails only
// when `fresh` cannot take a row.
std::expected<RepairReport, Error> carry_rows(sqlite::Connection& damaged, const std::filesystem::path& damaged_file,
                                              sqlite::Connection& fresh);

// Builds the new database from the damaged db_file and vocab.json, puts it
// in place of the damaged one and renders vocab.json from it.
std::expected<RepairReport, std::string> rebuild(const Paths& paths, int64_t now);

}  // namespace brindor::dictionary::repair
