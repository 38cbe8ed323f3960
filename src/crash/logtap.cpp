/*
 * Carries each log record from the dispatch sink through repeat folding and sanitizing into a
 * memory ring and a size-limited file, and reads the file's lines back on the next launch.
 * ContextLog owns the folding state, the ring and an optional ContextFile, which handles opening
 * and rotation. Records logged before init_context installs a file reach the ring alone. The
 * launch line written at opening is the boundary that read_last_session searches for, so writer
 * and reader must agree on its prefix.
 */
#include "crash/logtap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crash/uptime.h"
#include "crash/shared_sanitizer.h"
#include "crash/sanitize_chars.h"
#include "util/write_all.h"

namespace brindor::crash::logtap {

namespace fs = std::filesystem;
using util::log::Level;

namespace {

constexpr std::string_view kLaunchPrefix = "--- launch";
constexpr std::string_view kLaunchSuffix = " ---";
constexpr std::string_view kOpenFailed = "crash: could not open the context log: ";
constexpr std::string_view kRootTarget = "brindor";
constexpr std::string_view kRootShort = "app";

constexpr auto kRepeatWindow = std::chrono::seconds(10);
constexpr auto kStaleEntry = std::chrono::seconds(60);
constexpr size_t kMaxPassingRepeats = 20;
// One more than the passing count: a window trimmed to 21 instants still tests as over 20, while a
// long burst cannot grow the deque.
constexpr size_t kMaxKeptInstants = 21;
constexpr size_t kSuppressorPurgeAbove = 1024;

ContextError error_from(int err, std::string_view what, const fs::path& path) {
  return ContextError{fmt::format("{} {}: {}", what, path.string(), std::strerror(err))};
}

std::string read_lenient(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return sanitize::repair_utf8(ss.str());
}

}  // namespace

// ---- pieces ----

std::string clock_format(const util::log::Record& record) { return util::log::format_line(record); }

std::shared_ptr<util::log::Sink> context_dispatch() {
  return std::make_shared<util::log::DispatchSink>(
      [](const util::log::Record& record) { write_context(clock_format(record), record.level, record.target); });
}

// Version "1.4.0" gives "--- launch 1.4.0 ---".
std::string launch_line(std::string_view version) {
  return std::string(kLaunchPrefix) + " " + std::string(version) + std::string(kLaunchSuffix);
}

char level_letter(Level level) {
  switch (level) {
    case Level::Error: return 'E';
    case Level::Warn: return 'W';
    case Level::Info: return 'I';
    case Level::Debug: return 'D';
    case Level::Trace: return 'T';
  }
  return 'I';
}

std::string_view short_target(std::string_view target) {
  if (target == kRootTarget) return kRootShort;
  // At least one character must follow the separator: "brindor::crash" becomes "crash", while
  // "brindor::" and "brindorx" come back unchanged. The result is a view into the argument and
  // lives no longer than it does.
  if (target.size() > kRootTarget.size() + 2 && target.starts_with(kRootTarget) &&
      target.substr(kRootTarget.size(), 2) == "::") {
    return target.substr(kRootTarget.size() + 2);
  }
  return target;
}

// A warning from "brindor::crash" after 1.5 s reads "+1.500s W crash: text". The text must already
// be sanitized, as nothing is cleaned here.
std::string context_line(std::chrono::nanoseconds since_start, Level level, std::string_view target,
                         std::string_view sanitized) {
  const double seconds = std::chrono::duration<double>(since_start).count();
  return fmt::format("+{:.3f}s {} {}: {}", seconds, level_letter(level), short_target(target), sanitized);
}

// ---- ContextFile ----

ContextFile::ContextFile(fs::path folder, std::string launch_line, uint64_t size_limit)
    : folder_(std::move(folder)), launch_line_(std::move(launch_line)), size_limit_(size_limit) {}

ContextFile::~ContextFile() { close_file(); }

ContextFile::ContextFile(ContextFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      launch_line_(std::move(other.launch_line_)),
      size_limit_(other.size_limit_),
      size_(other.size_),
      fd_(std::move(other.fd_)) {}

ContextFile& ContextFile::operator=(ContextFile&& other) noexcept {
  if (this == &other) return *this;
  close_file();
  folder_ = std::move(other.folder_);
  launch_line_ = std::move(other.launch_line_);
  size_limit_ = other.size_limit_;
  size_ = other.size_;
  fd_ = std::move(other.fd_);
  return *this;
}

void ContextFile::close_file() { fd_.reset(); }

std::expected<void, ContextError> ContextFile::open() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return std::unexpected(ContextError{fmt::format("create {}: {}", folder_.string(), ec.message())});
  const fs::path path = folder_ / kContextFile;
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(error_from(errno, "open", path));
  // A file left by an older build may be readable by others.
  (void)::fchmod(fd.get(), 0600);
  struct stat st {};
  // Counts what earlier launches left in the file, so the size limit spans sessions. If the size
  // cannot be read, counting starts at 0.
  size_ = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // Assigned last, so a failed open leaves no half-opened descriptor in the object.
  fd_ = std::move(fd);
  return {};
}

std::expected<void, ContextError> ContextFile::start() {
  // Makes the call cheap to repeat before each record. Rotation reopens through open() instead, so
  // a fresh file after rotation does not get a second launch line.
  if (fd_) return {};
  if (auto opened = open(); !opened) return opened;
  return write_raw(launch_line_);
}

std::expected<void, ContextError> ContextFile::write_raw(std::string_view line) {
  // The extra 1 is the newline. At 524,280 bytes a 7-character line lands exactly on 524,288 and
  // stays; an 8-character line rotates first. An empty file is exempt, so an oversized line is
  // written whole rather than rotating an empty file.
  if (size_ > 0 && size_ + line.size() + 1 > size_limit_) {
    close_file();
    const fs::path current = folder_ / kContextFile;
    const fs::path previous = folder_ / kPreviousContextFile;
    // rename replaces an existing "context.1.log", which keeps the log to two files.
    if (::rename(current.c_str(), previous.c_str()) != 0) return std::unexpected(error_from(errno, "rename", current));
    if (auto opened = open(); !opened) return opened;
  }
  if (!fd_) return {};
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  if (!util::write_all(fd_.get(), bytes)) return std::unexpected(error_from(errno, "write", folder_ / kContextFile));
  size_ += line.size() + 1;
  return {};
}

// ---- ContextLog ----

size_t ContextLog::KeyHash::operator()(const std::pair<std::string, std::string>& k) const noexcept {
  // Mixing in shifted copies of the first hash makes the order of the pair count. A plain XOR
  // would give 0 for every pair of equal strings.
  const size_t a = std::hash<std::string>{}(k.first);
  const size_t b = std::hash<std::string>{}(k.second);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

ContextLog::ContextLog(const util::Clock& clock, util::Instant origin) : clock_(clock), origin_(origin) {}

// Messages count as repeats when target and shape both match. Twenty within 10 s pass unchanged;
// the 21st returns "suppressed 1 repeats of: ...", and later ones are counted silently until 10 s
// after that summary, when the next repeat reports the total. Once the rate drops, the first
// message to pass carries any count still unreported.
std::optional<std::string> ContextLog::fold(std::string_view target, std::string_view text) {
  std::lock_guard lock(suppressor_mu_);
  const util::Instant now = clock_.monotonic();
  // Purging waits until more than 1024 keys are held, so ordinary records skip the scan. It runs
  // before the lookup below, because erasing afterwards could invalidate the reference to the
  // window.
  if (suppressor_.size() > kSuppressorPurgeAbove) {
    std::erase_if(suppressor_,
                  [&](const auto& kv) { return kv.second.seen.empty() || now - kv.second.seen.back() >= kStaleEntry; });
  }
  RepeatWindow& w = suppressor_[{std::string(target), shape(text)}];
  while (!w.seen.empty() && now - w.seen.front() >= kRepeatWindow) w.seen.pop_front();
  w.seen.push_back(now);
  if (w.seen.size() <= kMaxPassingRepeats) {
    if (w.suppressed == 0) return std::string(text);
    std::string line = fmt::format("{} (after {} suppressed repeats)", text, w.suppressed);
    w.suppressed = 0;
    w.last_summary.reset();
    return line;
  }
  while (w.seen.size() > kMaxKeptInstants) w.seen.pop_front();
  ++w.suppressed;
  if (w.last_summary && now - *w.last_summary < kRepeatWindow) return std::nullopt;
  // Sanitizes before shaping, since the later pass in write() sees only the finished summary.
  std::string line = fmt::format("suppressed {} repeats of: {}", w.suppressed, shape(sanitize_text_nonblocking(text)));
  w.suppressed = 0;
  w.last_summary = now;
  return line;
}

void ContextLog::write(std::string_view formatted, Level level, std::string_view target) {
  // Nothing may escape into the logging facade; a failing record is dropped.
  try {
    // Folding comes first, so dropped repeats cost no sanitizing. fold releases its lock on
    // return, before the ring or file lock is taken.
    const std::optional<std::string> line = fold(target, formatted);
    if (!line) return;
    // No result drops the record from both ring and file, so unsanitized text reaches neither.
    const std::optional<std::string> clean = sanitize_line_nonblocking(target, *line);
    if (!clean) return;
    std::string entry = context_line(clock_.monotonic() - origin_, level, target, *clean);
    {
      std::lock_guard lock(ring_mu_);
      if (ring_.size() >= kRingCapacity) ring_.pop_front();
      ring_.push_back(entry);
    }
    std::lock_guard lock(file_mu_);
    if (!file_) return;
    // Does nothing while a file is held. Otherwise every record retries the opening, so logging
    // resumes once the folder becomes writable.
    if (!file_->start()) return;
    (void)file_->write_raw(entry);
  } catch (...) {
  }
}

void ContextLog::install_file(ContextFile file) {
  std::lock_guard lock(file_mu_);
  file_.reset();
  file_.emplace(std::move(file));
}

std::vector<std::string> ContextLog::ring_lines() const {
  std::lock_guard lock(ring_mu_);
  return {ring_.begin(), ring_.end()};
}

// An empty optional means the lock was busy; an empty vector means the ring holds no lines.
std::optional<std::vector<std::string>> ContextLog::try_ring_lines() const {
  std::unique_lock lock(ring_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return std::vector<std::string>(ring_.begin(), ring_.end());
}

ContextLog& process_context_log() {
  // Never freed: logging and the panic path may run during exit.
  static ContextLog* const log = new ContextLog(util::system_clock(), crash::start());
  return *log;
}

// ---- process-wide entry points ----

void write_context(std::string_view formatted, Level level, std::string_view target) {
  process_context_log().write(formatted, level, target);
}

void init_context(const fs::path& log_dir, std::string_view version) {
  ContextFile file(log_dir, launch_line(version));
  if (auto started = file.start(); !started) {
    const std::string msg = std::string(kOpenFailed) + started.error().message + "\n";
    (void)!::write(STDERR_FILENO, msg.data(), msg.size());
  }
  // Installed even when start() failed, because write() calls start() again for each record.
  process_context_log().install_file(std::move(file));
}

// Reads the older file first so the lines stay in time order across a rotation. Missing files
// count as empty text. It must run before init_context, whose launch line would otherwise become
// the newest.
std::vector<std::string> read_last_session(const fs::path& log_dir, size_t limit) {
  std::string text = read_lenient(log_dir / kPreviousContextFile);
  // Keeps a last line cut off mid-write from merging with the first line of the current file.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += read_lenient(log_dir / kContextFile);

  std::vector<std::string_view> lines;
  const std::string_view all(text);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = all.size();
    std::string_view line = all.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }

  size_t first = 0;
  // Scans backwards for the newest launch line: for "a", launch line, "b", "c" the result starts
  // at index 2. Without one, first stays 0 and all lines count as the last session.
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i].size() >= kLaunchPrefix.size() && lines[i].starts_with(kLaunchPrefix)) {
      first = i + 1;
      break;
    }
  }
  // With 250 lines after the launch line and a limit of 200, the oldest 50 are skipped. first is
  // at most the line count, so the subtraction cannot wrap.
  if (lines.size() - first > limit) first = lines.size() - limit;
  return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
}

std::vector<std::string> ring_lines() { return process_context_log().ring_lines(); }
std::optional<std::vector<std::string>> try_ring_lines() { return process_context_log().try_ring_lines(); }

}  // namespace brindor::crash::logtap
