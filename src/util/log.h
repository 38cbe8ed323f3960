#pragma once
// The logging facade. Lines go to the installed targets (sinks); until
// install() runs there are none and lines are dropped, unless start-up has
// asked for them to be held (hold_until_installed).
// The maximum level is information: debug and trace lines are dropped unless
// a test lowers it.
//
//   util::log::info("brindor::inference", "inference: ready on port {}", port);
//
// Thread-safe. A sink that logs from inside write() has that line dropped.
//
// Start-up installs standard error, client.log (rotated at 10 MiB) and the crash context log.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/time.h"
#include "util/unique_fd.h"

namespace brindor::util::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  SystemTime time;
  Level level;
  std::string_view target;   // the module that wrote the line
  std::string_view message;
};

// "{time}[{LEVEL}][{target}] {message}" with the time as "%Y-%m-%dT%H:%M:%S%.3fZ".
std::string format_line(const Record& record);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Replaces every target. An empty list drops every line. Lines held since
// hold_until_installed() go to the new targets first, with their own times.
void install(std::vector<std::shared_ptr<Sink>> sinks);
// From now until the next install(), a line that finds no target is kept
// (the first kHeldLines of them; a last line counts the rest): start-up logs
// from its first step, long before the shell installs the log's targets.
inline constexpr size_t kHeldLines = 1000;
void hold_until_installed();
void set_max_level(Level level);
Level max_level();
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Debug, target, f, std::forward<Args>(args)...);
}

// Standard error, one formatted line each.
class StderrSink final : public Sink {
 public:
  void write(const Record& record) override;
};

// Hands every record to a function: the crash context log hooks in here.
class DispatchSink final : public Sink {
 public:
  explicit DispatchSink(std::function<void(const Record&)> fn) : fn_(std::move(fn)) {}
  void write(const Record& record) override { fn_(record); }

 private:
  std::function<void(const Record&)> fn_;
};

// The file "<stem>.log" in a folder, at most `limit` bytes before a line is
// added (unless one line alone is larger). A rotation keeps two dated files
// "<stem>_YYYY-MM-DD_HH-MM-SS.log"; a dated name already taken is first moved
// to the same name with ".bak" appended.
class RotatingFileSink final : public Sink {
 public:
  static constexpr uint64_t kDefaultLimit = 10 * 1024 * 1024;

  RotatingFileSink(std::filesystem::path folder, std::string stem, uint64_t limit = kDefaultLimit,
                   const Clock& clock = system_clock());
  ~RotatingFileSink() override;
  void write(const Record& record) override;
  std::filesystem::path current_path() const;

 private:
  bool open_locked();
  void rotate_locked();
  std::mutex mu_;
  std::filesystem::path folder_;
  std::string stem_;
  uint64_t limit_;
  const Clock& clock_;
  UniqueFd fd_;
  uint64_t size_ = 0;
  bool open_failed_reported_ = false;
};

// Keeps every line in memory; for tests that check what was logged.
class CaptureSink final : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<std::string> lines() const;     // formatted
  std::vector<std::string> messages() const;  // the message alone
  bool contains(std::string_view needle) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> messages_;
};

}  // namespace brindor::util::log
