#pragma once
// Copies logs into a diagnostic bundle's folder within one shared budget of
// 3 MiB. A log that does not fit keeps its first bytes and its newest bytes,
// with a marker line where the middle was left out. Every kept line passes
// its log's line filter, then the caller's sanitizer after its time, level
// and target; `log-budget.json` beside the copies tells what was kept.
//
// Only the allotted ranges of a log are read (its head from offset 0, its
// tail from size - tail), so a log of any size costs at most its allotment.
// Sizes are taken once at the start; a log still growing is read no further.
// Runs on a blocking worker; shares no state.
//
// The sanitizer is the caller's because crash/ sits above this library.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brindor::report_intake::log_budget {

inline constexpr uint64_t kBudgetBytes = 3'145'728;
inline constexpr uint64_t kHeadBytes = 65'536;
inline constexpr uint64_t kMarkerReserve = 256;  // per log, room for its marker line
inline constexpr int kMegabytesShown = 3;
inline constexpr std::string_view kRecordName = "log-budget.json";

// One line in, the line to keep out.
using LineFilter = std::function<std::string(std::string_view)>;
// The rest of a kept line (after its time, level and target) in, sanitized out.
using LineSanitizer = std::function<std::string(std::string_view)>;

struct LogSource {
  std::filesystem::path path;
  std::string name;  // the copy's file name, and the note's
  LineFilter filter;
};

struct FileNote {
  std::string name;
  uint64_t original_bytes = 0;  // the size when the copy began (0 when unreadable)
  uint64_t kept_bytes = 0;      // written, marker line included
  uint64_t omitted_bytes = 0;
  bool truncated = false;
  std::optional<std::string> skipped;  // the kind of I/O failure that left the log out

  bool operator==(const FileNote&) const = default;
};

struct Allotment {
  uint64_t head = 0;
  uint64_t tail = 0;
  bool operator==(const Allotment&) const = default;
};

// Copies every source into `destination` and writes log-budget.json there.
// Never fails as a whole: a log that cannot be read or written is left out and
// noted. `sanitize` serves every log of the call.
std::vector<FileNote> copy_within_budget(const std::vector<LogSource>& sources,
                                         const std::filesystem::path& destination, const LineSanitizer& sanitize);

// Each log's (head, tail) for the given sizes.
std::vector<Allotment> allot(std::span<const uint64_t> sizes);

// Shares `budget` over `demands`, smallest first: none gets more than it asks,
// what a small one leaves flows to the larger ones, the sum never exceeds budget.
std::vector<uint64_t> water_fill(std::span<const uint64_t> demands, uint64_t budget);

// `text` cut to at most `limit` bytes at line boundaries: lines dropped from
// the end (heads) or from the front (tails).
std::string fit(std::string text, uint64_t limit, bool from_front);

// Up to `length` bytes from `offset` of the open file, or the errno.
std::expected<std::string, int> read_range(int fd, uint64_t offset, uint64_t length);

// Every line filtered, then sanitized after its kept prefix; each ends in "\n".
std::string redact_lines(std::string_view bytes, const LineFilter& filter, const LineSanitizer& sanitize);

// Whether the line begins "DDDD-DD-DD{separator}DD:DD:DD".
bool stamp_at(std::string_view line, char separator);

// The byte length of the line's time, level and target (0: none): the
// application's "{stamp}[LEVEL][target] ", the sidecar's
// "YYYY-MM-DD HH:MM:SS,mmm LEVEL target ", its web server's "INFO:     ".
size_t kept_prefix(std::string_view line);

// The line standing for `omitted` bytes left out, without its newline.
std::string marker_line(uint64_t omitted);

// log-budget.json's value for these notes.
util::OrderedJson record_json(const std::vector<FileNote>& notes);

}  // namespace brindor::report_intake::log_budget
