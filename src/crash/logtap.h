#pragma once
// The context log: every application log record, sanitized and prefixed with
// uptime, level letter and short target, goes into an in-memory ring of the
// last 200 lines and into "context.log" (moved to "context.1.log" before it
// would pass 512 KiB) in the log folder. Bursts of one repeated message are
// folded into summary lines. Crash reports read the previous session's lines.
//
// Start-up, after the log folder is known:
//   crash::logtap::init_context(core::paths::app_log_dir(), version);
//   util::log::install({std::make_shared<util::log::RotatingFileSink>(core::paths::app_log_dir(), "client"),
//                       crash::logtap::context_dispatch()});
//
// Thread-safe. A record takes the suppressor, ring and file locks one after
// another, never two at once, and never waits for the sanitizer's lock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crash/shape.h"
#include "util/log.h"
#include "util/time.h"
#include "util/unique_fd.h"

namespace brindor::crash::logtap {

inline constexpr std::string_view kContextFile = "context.log";
inline constexpr std::string_view kPreviousContextFile = "context.1.log";
inline constexpr uint64_t kContextSizeLimit = 524'288;
inline constexpr size_t kRingCapacity = 200;
// The application's log line: "%Y-%m-%dT%H:%M:%S%.3fZ[LEVEL][target] message".
std::string clock_format(const util::log::Record& record);
// The sink start-up adds beside the "client" log file: every record reaches write_context.
std::shared_ptr<util::log::Sink> context_dispatch();
// The context log's sink for one record (its formatted text, level and target).
void write_context(std::string_view formatted, util::log::Level level, std::string_view target);

// Opens "context.log" in `log_dir`, writes this launch's line and installs it.
void init_context(const std::filesystem::path& log_dir, std::string_view version);
// The lines after the newest launch line of the two files, the last `limit` of them.
std::vector<std::string> read_last_session(const std::filesystem::path& log_dir, size_t limit);

// A copy of the ring, oldest first. The try form never waits (the panic path).
std::vector<std::string> ring_lines();
std::optional<std::vector<std::string>> try_ring_lines();

// Pieces of a context line, exposed for their tests.
std::string launch_line(std::string_view version);
char level_letter(util::log::Level level);
std::string_view short_target(std::string_view target);
std::string context_line(std::chrono::nanoseconds since_start, util::log::Level level, std::string_view target,
                         std::string_view sanitized);

struct ContextError {
  std::string message;
};

// "context.log" opened for appending, with the size it has reached.
class ContextFile {
 public:
  ContextFile(std::filesystem::path folder, std::string launch_line, uint64_t size_limit = kContextSizeLimit);
  ~ContextFile();
  ContextFile(ContextFile&& other) noexcept;
  ContextFile& operator=(ContextFile&& other) noexcept;
  ContextFile(const ContextFile&) = delete;
  ContextFile& operator=(const ContextFile&) = delete;

  std::expected<void, ContextError> open();
  // Opens and writes the launch line unless a file is held.
  std::expected<void, ContextError> start();
  // Rotates first when the line would pass the limit; then appends line + '\n'.
  std::expected<void, ContextError> write_raw(std::string_view line);

  bool is_open() const { return static_cast<bool>(fd_); }
  uint64_t size() const { return size_; }

 private:
  void close_file();
  std::filesystem::path folder_;
  std::string launch_line_;
  uint64_t size_limit_;
  uint64_t size_ = 0;
  util::UniqueFd fd_;
};

// Repeat folding, the ring and the file. The process has one (behind
// write_context); tests make their own with a manual clock.
class ContextLog {
 public:
  ContextLog(const util::Clock& clock, util::Instant origin);

  void write(std::string_view formatted, util::log::Level level, std::string_view target);
  void install_file(ContextFile file);

  std::vector<std::string> ring_lines() const;
  std::optional<std::vector<std::string>> try_ring_lines() const;

 private:
  struct RepeatWindow {
    std::deque<util::Instant> seen;  // within the last 10 s, at most 21
    std::optional<util::Instant> last_summary;
    uint64_t suppressed = 0;
  };
  struct KeyHash {
    size_t operator()(const std::pair<std::string, std::string>& k) const noexcept;
  };

  // The line to write for this record after repeat folding, or none when it is dropped.
  std::optional<std::string> fold(std::string_view target, std::string_view text);

  const util::Clock& clock_;
  util::Instant origin_;

  std::mutex suppressor_mu_;
  std::unordered_map<std::pair<std::string, std::string>, RepeatWindow, KeyHash> suppressor_;

  mutable std::mutex ring_mu_;
  std::deque<std::string> ring_;

  std::mutex file_mu_;
  std::optional<ContextFile> file_;
};

// The process-wide context log, its uptime counted from crash::start().
ContextLog& process_context_log();

}  // namespace brindor::crash::logtap
