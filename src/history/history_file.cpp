/*
 * Reads, extends and rewrites files that hold one row per line. The readers come in two kinds:
 * for_each_line, read_lines and newest_rows give what they could read and report no error, while
 * read_raw_lines and read_line_records pass a failed read on. A rewrite takes the raw lines,
 * changes the list and hands it to replace_lines_atomic. The read and the replacement are separate
 * calls with no lock around them here, so a caller has to keep other writers out in between.
 */
#include "history/history_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/secrets_document.h"
#include "history/store_files.h"
#include "util/append_line.h"
#include "util/no_follow.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/unique_fd.h"
#include "util/text.h"

namespace brindor::history {

namespace {

using Fd = util::UniqueFd;

constexpr std::string_view kTarget = "brindor::history";
constexpr std::string_view kSerializeFailed = "history: serialize failed: {}";
constexpr std::string_view kOpenFailed = "history: open \"{}\" failed: {}";
constexpr std::string_view kWriteFailed = "history: write failed: {}";
constexpr std::string_view kRewriteFailed = "history: rewrite of \"{}\" failed: {}";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// The size of one read, not a limit on a line: longer lines are put together across chunks.
constexpr size_t kChunk = 64 * 1024;

std::string_view strip_line_end(std::string_view line) {
  // Drops one carriage return, so a file with CRLF endings gives the same lines; a rewrite then
  // ends them with a plain line feed.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}


ssize_t read_retrying(int fd, char* buf, size_t n, off_t at) {
  while (true) {
    // A negative offset means a sequential read from the descriptor's own position. With an
    // offset, pread leaves that position alone.
    const ssize_t got = at < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, at);
    // A signal can interrupt the call before any byte arrives; that is no failure of the file, so
    // the read is repeated.
    if (got >= 0 || errno != EINTR) return got;
  }
}

// A row when the line is UTF-8 and parses; otherwise the reason.
std::expected<HistoryEntry, std::string> row_of(std::string_view line) {
  if (!util::is_valid_utf8(line)) return std::unexpected(std::string(kNotUtf8));
  return parse_history_entry(line);
}

}  // namespace

void for_each_line(const std::filesystem::path& path, const std::function<bool(std::string_view)>& visit) {
  Fd fd(util::no_follow::open(path, O_RDONLY));
  if (fd.get() < 0) return;
  std::string carry;
  std::vector<char> buf(kChunk);
  auto emit = [&](std::string_view line) {
    line = strip_line_end(line);
    if (util::is_blank(line)) return true;
    return visit(line);
  };
  while (true) {
    const ssize_t n = read_retrying(fd.get(), buf.data(), buf.size(), -1);
    if (n <= 0) break;  // the end, or a read error: what was read stands
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    size_t nl;
    while ((nl = chunk.find('\n')) != std::string_view::npos) {
      bool go_on;
      // A line that lies whole in the chunk is passed on without a copy; one that began earlier is
      // completed in `carry` first. With "ab" at the end of one chunk and "c\n" at the start of
      // the next, visit gets "abc". The view points into a reused buffer and is good only during
      // the call.
      if (carry.empty()) {
        go_on = emit(chunk.substr(0, nl));
      } else {
        carry.append(chunk.substr(0, nl));
        go_on = emit(carry);
        carry.clear();
      }
      if (!go_on) return;
      chunk.remove_prefix(nl + 1);
    }
    carry.append(chunk);
  }
  // The last line may have no line feed and is still visited.
  if (!carry.empty()) emit(carry);
}

std::expected<std::vector<std::string>, util::IoError> read_raw_lines(const std::filesystem::path& path,
                                                                      const FileReader& read) {
  // An empty std::function tests false, so the default argument selects the plain file read.
  auto text = read ? read(path) : history::store_files::read_file(path);
  std::vector<std::string> out;
  if (!text) {
    // Only a missing file counts as having no lines; another error is passed on.
    if (text.error().code == ENOENT) return out;
    return std::unexpected(text.error());
  }
  std::string_view rest(*text);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // Without a further line feed nl is npos, and substr then takes the whole rest, so an unended
    // last line is kept too.
    const std::string_view line = strip_line_end(rest.substr(0, nl));
    // Only white space blanks a line here: anything else is kept and copied through.
    if (!util::trim_ascii(line).empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::expected<std::vector<LineRecord>, util::IoError> read_line_records(const std::filesystem::path& path,
                                                                        const FileReader& read) {
  auto lines = read_raw_lines(path, read);
  if (!lines) return std::unexpected(lines.error());
  std::vector<LineRecord> out;
  out.reserve(lines->size());
  for (auto& line : *lines) {
    // The row is parsed before the raw line is moved away; it holds its own strings, so the move
    // does not disturb it.
    auto row = row_of(line);
    out.push_back({std::move(line), row ? std::optional<HistoryEntry>(std::move(*row)) : std::nullopt});
  }
  return out;
}

std::vector<HistoryEntry> read_lines(const std::filesystem::path& path) {
  std::vector<HistoryEntry> out;
  for_each_line(path, [&](std::string_view line) {
    if (auto row = row_of(line)) out.push_back(std::move(*row));
    return true;
  });
  return out;
}

std::vector<HistoryEntry> newest_rows(const std::filesystem::path& path, size_t limit,
                                      const MalformedLine& on_malformed) {
  std::vector<HistoryEntry> out;
  if (limit == 0) return out;
  Fd fd(util::no_follow::open(path, O_RDONLY));
  if (fd.get() < 0) return out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return out;
  // The size is taken once; rows appended after this point are not seen by the call.
  off_t pos = st.st_size;
  // `carry` holds the bytes from `pos` up to the first line feed after it:
  // the start of a line whose beginning lies further back.
  std::string carry;
  auto take = [&](std::string_view line) {
    line = strip_line_end(line);
    if (util::is_blank(line)) return;
    auto row = row_of(line);
    if (row) {
      out.push_back(std::move(*row));
    } else if (on_malformed) {
      on_malformed(row.error());
    }
  };
  std::string buf;
  while (pos > 0 && out.size() < limit) {
    const size_t n = static_cast<size_t>(std::min<off_t>(pos, static_cast<off_t>(kChunk)));
    pos -= static_cast<off_t>(n);
    buf.resize(n);
    const ssize_t got = read_retrying(fd.get(), buf.data(), n, pos);
    // A short read or an error ends the search with the rows found so far, since the gap would
    // make the next line unreliable.
    if (got != static_cast<ssize_t>(n)) return out;
    // Puts the held-back line start behind the earlier bytes, which joins a line cut by the chunk
    // border.
    buf.append(carry);
    std::string_view view(buf);
    // Every line after the first line feed is whole; take them last first.
    size_t end = view.size();
    size_t nl;
    // For "A\nB\n" the first hit is the final line feed, giving an empty tail that is skipped; the
    // next gives "B", and "A" stays for `carry`. Searching from end - 1 leaves out the line feed
    // already used, and the end > 0 test keeps that subtraction from wrapping.
    while (out.size() < limit && end > 0 && (nl = view.rfind('\n', end - 1)) != std::string_view::npos) {
      take(view.substr(nl + 1, end - nl - 1));
      end = nl;
    }
    if (out.size() >= limit) return out;
    carry.assign(view.substr(0, end));
  }
  // The first line of the file has no line feed before it, so the loop above cannot take it.
  if (pos == 0 && out.size() < limit) take(carry);
  return out;
}

std::expected<void, util::IoError> append_line(const std::filesystem::path& path, const HistoryEntry& entry) {
  auto line = history_line(entry);
  if (!line) {
    util::log::warn(kTarget, fmt::runtime(kSerializeFailed), line.error());
    // Code 0, because no system call failed.
    return std::unexpected(util::IoError{0, line.error()});
  }
  auto appended = util::append_line_to(path, *line, history::store_files::kPrivateFileMode);
  if (appended) return {};
  const auto& err = appended.error().error;
  if (appended.error().step == util::AppendFailure::Step::Open) {
    util::log::warn(kTarget, fmt::runtime(kOpenFailed), path.string(), err.message);
  } else {
    util::log::warn(kTarget, fmt::runtime(kWriteFailed), err.message);
  }
  return std::unexpected(err);
}

std::expected<void, util::IoError> replace_lines_atomic(const std::filesystem::path& path,
                                                        const std::vector<std::string>& lines) {
  std::string bytes;
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  bytes.reserve(total);
  for (const auto& l : lines) {
    bytes.append(l);
    // The last line gets its line feed as well, so a later append starts on a line of its own.
    bytes.push_back('\n');
  }
  auto written = util::atomic_write(path, bytes, {.mode = history::store_files::kPrivateFileMode});
  if (!written) util::log::warn(kTarget, fmt::runtime(kRewriteFailed), path.string(), written.error().message);
  return written;
}

}  // namespace brindor::history
