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

struct Registry {
  std::mutex mu;
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks =
      std::make_shared<const std::vector<std::shared_ptr<Sink>>>();
};

// Never destroyed: detached threads may log while the process exits.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::atomic<uint64_t> g_installs{0};
thread_local bool t_in_log = false;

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
  auto next = std::make_shared<const std::vector<std::shared_ptr<Sink>>>(std::move(sinks));
  std::lock_guard lock(registry().mu);
  registry().sinks = std::move(next);
  g_installs.fetch_add(1, std::memory_order_relaxed);
}

uint64_t installs() { return g_installs.load(std::memory_order_relaxed); }

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(g_max_level.load()); }
bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level) || t_in_log) return;
  struct InLog {
    InLog() { t_in_log = true; }
    ~InLog() { t_in_log = false; }
  } in_log;
  Record record{std::chrono::system_clock::now(), level, target, message};
  // One lock for all targets keeps every target's lines in the same order.
  std::lock_guard lock(registry().mu);
  for (const auto& sink : *registry().sinks) {
    try {
      sink->write(record);
    } catch (...) {
      // A target that fails loses its line; the others and the caller go on.
    }
  }
}

void StderrSink::write(const Record& record) {
  std::string line = format_line(record);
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

bool RotatingFileSink::open_locked() {
  const auto path = current_path();
  fd_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd_) {
    if (!open_failed_reported_) {
      open_failed_reported_ = true;
      auto msg = fmt::format("log: cannot open {}: {}; file logging is off\n", path.string(), std::strerror(errno));
      (void)!::write(STDERR_FILENO, msg.data(), msg.size());
    }
    return false;
  }
  struct stat st {};
  size_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

void RotatingFileSink::rotate_locked() {
  namespace fs = std::filesystem;
  fd_.reset();
  const std::string prefix = stem_ + "_";
  std::vector<std::string> dated;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    auto name = entry.path().filename().string();
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) dated.push_back(name);
  }
  // Names share the prefix, so sorting by name sorts by the date text.
  std::sort(dated.begin(), dated.end());
  if (dated.size() > 1) {
    for (size_t i = 0; i + 1 < dated.size(); ++i) fs::remove(folder_ / dated[i], ec);
  }
  const auto aside = folder_ / (prefix + file_stamp(clock_.now()) + ".log");
  if (fs::exists(aside, ec)) fs::rename(aside, fs::path(aside.string() + ".bak"), ec);
  fs::rename(current_path(), aside, ec);
  open_locked();
}

void RotatingFileSink::write(const Record& record) {
  std::string line = format_line(record);
  line.push_back('\n');
  std::lock_guard lock(mu_);
  if (!fd_ && !open_locked()) return;
  if (size_ > 0 && size_ + line.size() > limit_) {
    rotate_locked();
    if (!fd_) return;
  }
  ssize_t n = ::write(fd_.get(), line.data(), line.size());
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
  return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(needle) != std::string::npos; });
}

}  // namespace brindor::util::log
