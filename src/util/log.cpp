/*
 * Sends each log line to the installed targets, one line at a time. write() filters by level,
 * stamps the time and takes the registry's lock, under which the line is either held or passed to
 * every target. Calling hold_until_installed() early keeps lines until install() supplies targets
 * and replays them. The file target has its own lock, taken inside the registry's, and moves its
 * file aside when a line would pass the size limit.
 */
#include "util/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindor::util::log {

namespace {

using Sinks = std::vector<std::shared_ptr<Sink>>;

// A line kept until the targets are installed.
struct HeldLine {
  SystemTime time;
  Level level;
  std::string target;
  std::string message;
};

// mu guards every field here; the level and the per-thread flag live outside so that write() can
// test them without the lock.
struct Registry {
  std::mutex mu;
  std::shared_ptr<const Sinks> sinks = std::make_shared<const Sinks>();
  bool holding = false;
  std::vector<HeldLine> held;
  size_t not_held = 0;
};

// Never destroyed: detached threads may log while the process exits.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
thread_local bool t_in_log = false;

// Set while this thread writes to the targets: a target that logs from inside
// write() has that line dropped instead of waiting on the registry's lock.
struct InLog {
  // The destructor clears the flag rather than restoring it, so guards must not nest on a thread;
  // write() returns before making a second one.
  InLog() { t_in_log = true; }
  ~InLog() { t_in_log = false; }
};

// Holds registry().mu.
void write_to(const Sinks& sinks, const Record& record) {
  for (const auto& sink : sinks) {
    try {
      sink->write(record);
    } catch (...) {
      // A target that fails loses its line; the others and the caller go on.
    }
  }
}

// Holds registry().mu.
void hold(Registry& r, const Record& record) {
  // The earliest lines are the ones kept; once the store is full, later ones are only counted.
  if (r.held.size() >= kHeldLines) {
    ++r.not_held;
    return;
  }
  // The texts are copied because a held line outlives the write() call that brought it.
  r.held.push_back({record.time, record.level, std::string(record.target), std::string(record.message)});
}

// The held lines to the targets just installed, then the count of those not kept. Holds registry().mu.
void write_held(Registry& r) {
  // install() still holds the lock here, so a target that logged from its own write() would block
  // on it without this flag.
  const InLog in_log;
  // Lines keep the time they were first written, and the level in force now is not applied to them
  // again.
  for (const auto& line : r.held) write_to(*r.sinks, {line.time, line.level, line.target, line.message});
  if (r.not_held > 0) {
    const auto message = fmt::format("log: {} more lines written before the log was installed were not kept", r.not_held);
    write_to(*r.sinks, {std::chrono::system_clock::now(), Level::Warn, "brindor::util::log", message});
  }
  r.held.clear();
  r.held.shrink_to_fit();
  r.not_held = 0;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(const Record& record) {
  return fmt::format("{}[{}][{}] {}", log_time(record.time), level_name(record.level), record.target, record.message);
}

void install(std::vector<std::shared_ptr<Sink>> sinks) {
  auto next = std::make_shared<const Sinks>(std::move(sinks));
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Must precede write_held(), which writes to r.sinks. An empty list also ends the holding, and
  // the held lines then reach no target.
  r.sinks = std::move(next);
  if (!r.holding) return;
  r.holding = false;
  write_held(r);
}

void hold_until_installed() {
  std::lock_guard lock(registry().mu);
  registry().holding = true;
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(g_max_level.load()); }
// Relaxed is enough: no other data hangs on the level, and a change may just be seen a little
// later by other threads.
bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level) || t_in_log) return;
  const InLog in_log;
  Record record{std::chrono::system_clock::now(), level, target, message};
  // One lock for all targets keeps every target's lines in the same order.
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Targets already installed get their lines at once, even while holding is set.
  if (r.holding && r.sinks->empty()) return hold(r, record);
  write_to(*r.sinks, record);
}

void StderrSink::write(const Record& record) {
  std::string line = format_line(record);
  // The newline is joined to the line first, so both go out in a single call.
  line.push_back('\n');
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

RotatingFileSink::RotatingFileSink(std::filesystem::path folder, std::string stem, uint64_t limit, const Clock& clock)
    : folder_(std::move(folder)), stem_(std::move(stem)), limit_(limit), clock_(clock) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  open_locked();
}

RotatingFileSink::~RotatingFileSink() = default;

std::filesystem::path RotatingFileSink::current_path() const { return folder_ / (stem_ + ".log"); }

// Expects mu_ to be held. Used at construction, after a rotation, and by write() when no file is
// open.
bool RotatingFileSink::open_locked() {
  const auto path = current_path();
  fd_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd_) {
    // Said once per sink, though write() tries to open again at each line. It goes straight to
    // standard error because the log drops lines made during a write.
    if (!open_failed_reported_) {
      open_failed_reported_ = true;
      auto msg = fmt::format("log: cannot open {}: {}; file logging is off\n", path.string(), std::strerror(errno));
      (void)!::write(STDERR_FILENO, msg.data(), msg.size());
    }
    return false;
  }
  struct stat st {};
  // Counts what an earlier run left in the file, so the limit holds across restarts.
  size_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

// Expects mu_ to be held. Leaves at most the newest earlier dated file beside the one it sets
// aside, if the removals succeed.
void RotatingFileSink::rotate_locked() {
  namespace fs = std::filesystem;
  fd_.reset();
  const std::string prefix = stem_ + "_";
  std::vector<std::string> dated;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    auto name = entry.path().filename().string();
    // The 4 is the length of ".log", so something must stand between prefix and ending. With stem
    // "app", "app_1.log" counts; "app.log", "app_.log" and names ending in ".bak" don't.
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) dated.push_back(name);
  }
  // Names share the prefix, so sorting by name sorts by the date text.
  std::sort(dated.begin(), dated.end());
  if (dated.size() > 1) {
    // Stops one short of the end: of three dated files, the first two go and the last stays.
    for (size_t i = 0; i + 1 < dated.size(); ++i) fs::remove(folder_ / dated[i], ec);
  }
  const auto aside = folder_ / (prefix + file_stamp(clock_.now()) + ".log");
  // Two rotations can get the same stamp; the earlier file then moves to ".bak" instead of being
  // overwritten by the rename below.
  if (fs::exists(aside, ec)) fs::rename(aside, fs::path(aside.string() + ".bak"), ec);
  fs::rename(current_path(), aside, ec);
  open_locked();
}

void RotatingFileSink::write(const Record& record) {
  std::string line = format_line(record);
  line.push_back('\n');
  std::lock_guard lock(mu_);
  if (!fd_ && !open_locked()) return;
  // With limit 100 and 90 bytes written, a 10-byte line still fits and an 11-byte one rotates. An
  // empty file takes a line of any length, since rotating would gain nothing.
  if (size_ > 0 && size_ + line.size() > limit_) {
    rotate_locked();
    if (!fd_) return;
  }
  ssize_t n = ::write(fd_.get(), line.data(), line.size());
  // Adds the bytes actually taken, so a failed write leaves the count unchanged.
  if (n > 0) size_ += static_cast<uint64_t>(n);
}

void CaptureSink::write(const Record& record) {
  std::lock_guard lock(mu_);
  lines_.push_back(format_line(record));
  messages_.emplace_back(record.message);
}

std::vector<std::string> CaptureSink::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> CaptureSink::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

bool CaptureSink::contains(std::string_view needle) const {
  std::lock_guard lock(mu_);
  // Searches the formatted lines, so a level name or target matches as well as message text.
  return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(needle) != std::string::npos; });
}

}  // namespace brindor::util::log
