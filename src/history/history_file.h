#pragma once
// The JSON-lines files of the history: history.jsonl and the segments file.
//
// The row readers never fail and never stop early: a file that cannot be
// opened reads as empty, blank lines are left out, and a line that is not UTF-8 or
// not a valid row is passed over while the lines after it are still read, so
// one damaged line never hides the rows behind it. Writers that rewrite a file
// copy such lines through unchanged, and read through read_line_records,
// which fails rather than answer a short read.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_entry.h"
#include "util/error.h"

namespace brindor::history {

// One non-blank line as it stands in the file (without its line ending), and
// its row when it reads as one.
struct LineRecord {
  std::string raw;
  std::optional<HistoryEntry> entry;
};

// Reads a whole file for the rewriting readers; the seam through which a test
// makes a read fail. The default reads the file as it is.
using FileReader = std::function<std::expected<std::string, util::IoError>(const std::filesystem::path& path)>;

// Every non-blank line as it stands (line ending dropped), in file order; a
// line that is not UTF-8 text is kept as it is. A missing file has none; a
// file that cannot be opened or read fails, so that a rewrite built on the
// answer never drops the lines a failed read did not reach.
std::expected<std::vector<std::string>, util::IoError> read_raw_lines(const std::filesystem::path& path,
                                                                      const FileReader& read = {});

// Every non-blank line with its row, in file order; fails as read_raw_lines does.
std::expected<std::vector<LineRecord>, util::IoError> read_line_records(const std::filesystem::path& path,
                                                                        const FileReader& read = {});

// The rows of the file in file order; malformed lines are passed over silently.
std::vector<HistoryEntry> read_lines(const std::filesystem::path& path);

// The last `limit` rows of the file, last line first, read from the end of the
// file. Each malformed line is handed to `on_malformed` with the parse error.
using MalformedLine = std::function<void(std::string_view error)>;
std::vector<HistoryEntry> newest_rows(const std::filesystem::path& path, size_t limit, const MalformedLine& on_malformed);

// Hands each non-blank line to `visit`, in file order; `visit` answers false to stop.
void for_each_line(const std::filesystem::path& path, const std::function<bool(std::string_view line)>& visit);

// Appends one row as a compact line. A file whose last line was cut short (a
// crash during an earlier append) first gets its line feed, so the new row
// never merges with the torn one. The row is fsynced before this answers.
std::expected<void, util::IoError> append_line(const std::filesystem::path& path, const HistoryEntry& entry);

// Replaces the file by the given lines (each a JSON text without its line
// feed) through util::atomic_write; an empty list gives an empty file. The old
// file stays whole on failure.
std::expected<void, util::IoError> replace_lines_atomic(const std::filesystem::path& path,
                                                        const std::vector<std::string>& lines);

}  // namespace brindor::history
