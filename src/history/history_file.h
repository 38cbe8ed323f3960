#pragma once
// The JSON-lines files of the history: history.jsonl and the segments file.
//
// Reading never fails and never stops early: a file that cannot be opened
// reads as empty, blank lines are left out, and a line that is not UTF-8 or
// not a valid row is passed over while the lines after it are still read, so
// one damaged line never hides the rows behind it. Writers that rewrite a file
// copy such lines through unchanged.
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

// Every non-blank line, in file order.
std::vector<LineRecord> read_line_records(const std::filesystem::path& path);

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
// never merges with the torn one. No fsync.
std::expected<void, util::IoError> append_line(const std::filesystem::path& path, const HistoryEntry& entry);

// Replaces the file by the given lines (each a JSON text without its line
// feed) through util::atomic_write; an empty list gives an empty file. The old
// file stays whole on failure.
std::expected<void, util::IoError> replace_lines_atomic(const std::filesystem::path& path,
                                                        const std::vector<std::string>& lines);

}  // namespace brindor::history
