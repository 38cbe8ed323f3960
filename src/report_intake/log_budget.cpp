/*
 * Copies logs into a diagnostics folder under one shared byte budget, sanitizing their lines on
 * the way. copy_within_budget measures all the logs, allot splits the budget among them, and
 * copy_one then reads a log whole or as a head and a tail with a marker line between. What is read
 * passes through redact_lines, which keeps a recognised line prefix and sanitizes the rest. A log
 * that cannot be read or written becomes a note with a reason and does not stop the others. The
 * notes are written as a JSON record at the end.
 */
#include "report_intake/log_budget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/io_kind.h"
#include "util/log.h"
#include "util/private_dirs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brindor::report_intake::log_budget {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "brindor::report_intake";
constexpr std::string_view kLeftOut = "diag bundle: {} left out: {}";
constexpr std::string_view kNotWritten = "diag bundle: {} not written: {}";
constexpr std::string_view kMarker =
    "[brindor: {} bytes of this log left out here to keep the diagnostics within {} MB; see {}]";
constexpr std::string_view kNote =
    "Each log keeps its first head_bytes and its newest bytes within the budget; a marker line stands where "
    "bytes were left out. Every kept line is sanitized after its time, level and target: names and hosts are "
    "replaced, paths in a home or a volume become [path], and a message over 600 characters is cut.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_target_char(char c) {
  return is_digit(c) || is_capital(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_';
}

bool digits_at(std::string_view s, size_t from, size_t count) {
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!is_digit(s[i])) return false;
  }
  return true;
}

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// "YYYY-MM-DDTHH:MM:SS.mmmZ[LEVEL][target]" and one space after it.
size_t application_prefix(std::string_view line) {
  // The stamp fills positions 0 to 23, so the first bracket must be at 24. With "[INFO][app] "
  // after the stamp the prefix is 24 + 6 + 5 + 1 = 36. A space inside either bracket means it may
  // be message text, and 0 then sends the whole line to the sanitizer.
  if (line.size() <= 24 || line[24] != '[') return 0;
  const size_t first_close = line.find(']', 25);
  if (first_close == std::string_view::npos) return 0;
  if (line.substr(25, first_close - 25).find(' ') != std::string_view::npos) return 0;
  const size_t second_open = first_close + 1;
  if (second_open >= line.size() || line[second_open] != '[') return 0;
  const size_t second_close = line.find(']', second_open + 1);
  if (second_close == std::string_view::npos) return 0;
  if (line.substr(second_open + 1, second_close - second_open - 1).find(' ') != std::string_view::npos) return 0;
  const size_t end = second_close + 1;
  return end < line.size() && line[end] == ' ' ? end + 1 : end;
}

bool application_stamp(std::string_view line) {
  return stamp_at(line, 'T') && line.size() >= 24 && line[19] == '.' && digits_at(line, 20, 3) && line[23] == 'Z';
}

bool sidecar_stamp(std::string_view line) {
  return stamp_at(line, ' ') && line.size() >= 24 && line[19] == ',' && digits_at(line, 20, 3) && line[23] == ' ';
}

// "YYYY-MM-DD HH:MM:SS,mmm LEVEL target ", or the stamp alone when the two
// words after it are not a level and a target.
size_t sidecar_prefix(std::string_view line) {
  // The line must have passed sidecar_stamp, because substr throws on one shorter than 24. The
  // stamp's 24 include its trailing space, so "INFO sidecar.main ready" after it gives 24 + 4 + 1
  // + 12 + 1 = 42.
  constexpr size_t kStamp = 24;
  const std::string_view rest = line.substr(kStamp);
  const size_t level_end = std::min(rest.find(' '), rest.size());
  const std::string_view level = rest.substr(0, level_end);
  std::string_view target;
  if (level_end < rest.size()) {
    const std::string_view after = rest.substr(level_end + 1);
    target = after.substr(0, std::min(after.find(' '), after.size()));
  }
  const bool level_ok = !level.empty() && std::all_of(level.begin(), level.end(), is_capital);
  const bool target_ok = !target.empty() && std::all_of(target.begin(), target.end(), is_target_char);
  if (!level_ok || !target_ok) return kStamp;
  // A line that ends right at its target has no space to count, so the sum is held to the line's
  // length.
  return std::min(line.size(), kStamp + level.size() + 1 + target.size() + 1);
}

// "INFO:" and the spaces right after its colon; what follows is the message.
size_t web_server_prefix(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && is_capital(line[i])) ++i;
  // Needs four capitals or more, so "GET: x" has no prefix. "INFO:     started" has its colon at 4
  // and five spaces, which gives 10.
  if (i < 4 || i + 1 >= line.size() || line[i] != ':' || line[i + 1] != ' ') return 0;
  size_t end = i + 1;
  while (end < line.size() && line[end] == ' ') ++end;
  return end;
}

// The kept range of one log, already filtered and sanitized.
struct Content {
  std::string text;
};

std::expected<Content, int> read_whole(int fd, uint64_t size, const LineFilter& filter, const LineSanitizer& sanitize) {
  auto bytes = read_range(fd, 0, size);
  if (!bytes) return std::unexpected(bytes.error());
  return Content{redact_lines(*bytes, filter, sanitize)};
}

std::expected<Content, int> read_head_and_tail(int fd, uint64_t size, Allotment a, const LineFilter& filter,
                                               const LineSanitizer& sanitize) {
  auto head = read_range(fd, 0, a.head);
  if (!head) return std::unexpected(head.error());
  // The range may end inside a line, so it is cut back to the last newline; a first line longer
  // than the range leaves the head empty.
  const size_t last_newline = head->rfind('\n');
  head->resize(last_newline == std::string::npos ? 0 : last_newline + 1);
  // Sanitizing can lengthen lines, so the text is fitted to its allotment again, dropping the last
  // lines here and the oldest ones in the tail.
  std::string head_part = fit(redact_lines(*head, filter, sanitize), a.head, false);

  std::string tail_part;
  if (a.tail > 0) {
    // Reached when head and tail together are smaller than size, so the offset cannot wrap and the
    // two ranges do not overlap.
    auto tail = read_range(fd, size - a.tail, a.tail);
    if (!tail) return std::unexpected(tail.error());
    // The tail may begin inside a line. Everything through its first newline goes, because a cut
    // line could have lost the stamp that kept_prefix looks for.
    const size_t first_newline = tail->find('\n');
    const std::string_view after =
        first_newline == std::string::npos ? std::string_view() : std::string_view(*tail).substr(first_newline + 1);
    tail_part = fit(redact_lines(after, filter, sanitize), a.tail, true);
  }
  const uint64_t omitted = saturating_sub(size, head_part.size() + tail_part.size());
  Content c;
  c.text.reserve(head_part.size() + tail_part.size() + 160);
  c.text += head_part;
  c.text += marker_line(omitted);
  c.text += '\n';
  c.text += tail_part;
  return c;
}

// Removes what may stand under the log's name in the destination, so the bundle holds no file for
// a log it reports as skipped. The whole size counts as omitted.
FileNote left_out(const fs::path& destination, const std::string& name, uint64_t size, int error) {
  util::log::warn(kLog, kLeftOut, name, std::strerror(error));
  std::error_code ignored;
  fs::remove(destination / name, ignored);
  FileNote note;
  note.name = name;
  note.original_bytes = size;
  note.omitted_bytes = size;
  note.skipped = std::string(util::io_kind_description(error));
  return note;
}

FileNote copy_one(const LogSource& source, uint64_t size, Allotment a, const fs::path& destination,
                  const LineSanitizer& sanitize) {
  const util::UniqueFd fd(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return left_out(destination, source.name, size, errno);
  // Holds for logs within the budget, for empty ones, and for small logs whose share covers them
  // even when the total is over it.
  const bool whole = a.head + a.tail >= size;
  auto content = whole ? read_whole(fd.get(), size, source.filter, sanitize)
                       : read_head_and_tail(fd.get(), size, a, source.filter, sanitize);
  if (!content) return left_out(destination, source.name, size, content.error());
  // The bundle lives in the private reports folder: its files are owner-only.
  auto written = util::atomic_write(destination / source.name, content->text, {.mode = util::kPrivateFileMode});
  // An error without a code is reported as EIO, so the note still gets a reason.
  if (!written) return left_out(destination, source.name, size, written.error().code ? written.error().code : EIO);
  FileNote note;
  note.name = source.name;
  note.original_bytes = size;
  note.kept_bytes = content->text.size();
  // Counts source bytes outside the allotment, while kept_bytes is the length of the sanitized
  // text, so the two need not add up to original_bytes.
  note.omitted_bytes = saturating_sub(size, a.head + a.tail);
  note.truncated = a.head + a.tail < size;
  return note;
}

// A failed stat counts as 0, so the log takes nothing from the others' budget; if the open fails
// too, copy_one records the reason.
uint64_t metadata_size(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void write_record(const fs::path& destination, const std::vector<FileNote>& notes) {
  // The replace handler keeps dump from throwing on a name that is not valid UTF-8.
  const std::string text = record_json(notes).dump(2, ' ', false, util::OrderedJson::error_handler_t::replace);
  auto written = util::atomic_write(destination / kRecordName, text, {.mode = util::kPrivateFileMode});
  if (!written) util::log::warn(kLog, kNotWritten, kRecordName, written.error().message);
}

}  // namespace

// Checks the shape and not the ranges, so month 99 passes. The length test comes first because the
// separators are indexed directly.
bool stamp_at(std::string_view line, char separator) {
  if (line.size() < 19) return false;
  return digits_at(line, 0, 4) && line[4] == '-' && digits_at(line, 5, 2) && line[7] == '-' && digits_at(line, 8, 2) &&
         line[10] == separator && digits_at(line, 11, 2) && line[13] == ':' && digits_at(line, 14, 2) &&
         line[16] == ':' && digits_at(line, 17, 2);
}

// Gives how many leading bytes skip the sanitizer, so a doubtful line must get a small number or
// 0. The two stamps differ at position 10, "T" or a space, so at most one fits. An application
// stamp with malformed brackets gives 0 and is not tried as another format.
size_t kept_prefix(std::string_view line) {
  if (application_stamp(line)) return application_prefix(line);
  if (sidecar_stamp(line)) return sidecar_prefix(line);
  return web_server_prefix(line);
}

// Writes a newline after each line, even a last one that had none: with text left unchanged,
// "a\r\nb" becomes "a\nb\n". A carriage return is dropped just before a newline and kept at the
// end of unterminated text. The prefix is measured after the filter, which may change the line's
// start.
std::string redact_lines(std::string_view bytes, const LineFilter& filter, const LineSanitizer& sanitize) {
  const std::string text = util::to_valid_utf8(bytes);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + start, end - start);
    if (!raw.empty() && raw.back() == '\r' && end < text.size()) raw.remove_suffix(1);
    const std::string line = filter ? filter(raw) : std::string(raw);
    const size_t prefix = kept_prefix(line);
    out.append(line, 0, prefix);
    out += sanitize(std::string_view(line).substr(prefix));
    out += '\n';
    start = next;
  }
  return out;
}

// Drops whole lines until the text fits, and gives an empty string when no line does.
// "aa\nbb\ncc\n" with a limit of 7 becomes "bb\ncc\n" from the front and "aa\nbb\n" from the back.
std::string fit(std::string text, uint64_t limit, bool from_front) {
  if (text.size() <= limit) return text;
  if (from_front) {
    size_t start = 0;
    while (text.size() - start > limit) {
      const size_t newline = text.find('\n', start);
      if (newline == std::string::npos) return {};
      start = newline + 1;
    }
    return text.substr(start);
  }
  size_t end = text.size();
  // Trailing newlines are stepped over first; otherwise rfind would find the one that ends the
  // last line and end would not move.
  while (end > limit) {
    while (end > 0 && text[end - 1] == '\n') --end;
    if (end == 0) return {};
    const size_t newline = text.rfind('\n', end - 1);
    if (newline == std::string::npos) return {};
    end = newline + 1;
  }
  text.resize(end);
  return text;
}

// Gives fewer bytes than asked when the file ends early, such as a log cut since it was measured;
// that is not an error.
std::expected<std::string, int> read_range(int fd, uint64_t offset, uint64_t length) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(errno);
  std::string out(length, '\0');
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, out.data() + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// Serves the smallest demand first, so what it leaves unused raises the share of the larger ones.
// Demands of 10, 50 and 100 with a budget of 120 get 10 (share 40), 50 (share 55) and the last 60.
// Results keep the order of the demands, and their sum stays within the budget.
std::vector<uint64_t> water_fill(std::span<const uint64_t> demands, uint64_t budget) {
  std::vector<size_t> order(demands.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return demands[a] < demands[b]; });
  std::vector<uint64_t> given(demands.size(), 0);
  uint64_t remaining = budget;
  uint64_t count = demands.size();
  for (size_t i : order) {
    const uint64_t share = remaining / std::max<uint64_t>(count, 1);
    given[i] = std::min(demands[i], share);
    remaining -= given[i];
    if (count > 0) --count;
  }
  return given;
}

std::vector<Allotment> allot(std::span<const uint64_t> sizes) {
  const uint64_t total = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
  std::vector<Allotment> out(sizes.size());
  if (total <= kBudgetBytes) {
    for (size_t i = 0; i < sizes.size(); ++i) out[i] = {sizes[i], 0};
    return out;
  }
  // Over budget, room for a marker line is set aside for each log, including those that end up
  // whole.
  const uint64_t available = saturating_sub(kBudgetBytes, kMarkerReserve * sizes.size());
  std::vector<uint64_t> heads(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) heads[i] = std::min(sizes[i], kHeadBytes);
  const uint64_t heads_total = std::accumulate(heads.begin(), heads.end(), uint64_t{0});
  // Heads come first and the tails share what is left. If the heads alone use up the room, they
  // share it and no log gets a tail.
  if (available > heads_total) {
    std::vector<uint64_t> rest(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) rest[i] = sizes[i] - heads[i];
    const auto tails = water_fill(rest, available - heads_total);
    for (size_t i = 0; i < sizes.size(); ++i) out[i] = {heads[i], tails[i]};
    return out;
  }
  const auto shared = water_fill(heads, available);
  for (size_t i = 0; i < sizes.size(); ++i) out[i] = {shared[i], 0};
  return out;
}

std::string marker_line(uint64_t omitted) { return fmt::format(kMarker, omitted, kMegabytesShown, kRecordName); }

util::OrderedJson record_json(const std::vector<FileNote>& notes) {
  util::OrderedJson files = util::OrderedJson::array();
  for (const auto& n : notes) {
    util::OrderedJson f;
    f["name"] = n.name;
    f["original_bytes"] = n.original_bytes;
    f["kept_bytes"] = n.kept_bytes;
    f["omitted_bytes"] = n.omitted_bytes;
    f["truncated"] = n.truncated;
    // The key appears just for a log that was left out.
    if (n.skipped) f["skipped"] = *n.skipped;
    files.push_back(std::move(f));
  }
  util::OrderedJson record;
  record["budget_bytes"] = kBudgetBytes;
  record["head_bytes"] = kHeadBytes;
  record["note"] = kNote;
  record["files"] = std::move(files);
  return record;
}

std::vector<FileNote> copy_within_budget(const std::vector<LogSource>& sources, const fs::path& destination,
                                         const LineSanitizer& sanitize) {
  std::vector<uint64_t> sizes;
  sizes.reserve(sources.size());
  // The split depends on all the sizes, so they are taken before anything is copied. Lines
  // appended to a log after this are not read, and sizes, allotments and notes share the index of
  // their source.
  for (const auto& s : sources) sizes.push_back(metadata_size(s.path));
  const auto allotments = allot(sizes);
  std::vector<FileNote> notes;
  notes.reserve(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    notes.push_back(copy_one(sources[i], sizes[i], allotments[i], destination, sanitize));
  }
  write_record(destination, notes);
  return notes;
}

}  // namespace brindor::report_intake::log_budget
