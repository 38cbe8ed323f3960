#pragma once
// One running copy of a program per user session: an advisory lock on a
// file in the user's runtime folder, and beside it a Unix socket on which the
// running copy accepts a "reopen" from a later launch.
//
//   auto lock = InstanceLock::try_take(folder / "io.brindor.dev.lock");
//   if (lock && !*lock) ask_running_copy_to_reopen(folder / "io.brindor.dev.sock", 5s);  // another copy runs
//
// The lock ends with the process (also on a crash), so a stale lock never
// keeps a launch out; a stale socket file is replaced by the lock holder.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"
#include "util/thread.h"
#include "util/unique_fd.h"

namespace brindor::platform::posix {

class InstanceLock {
 public:
  // The lock when taken; nothing when another process holds it.
  static std::expected<std::optional<InstanceLock>, util::IoError> try_take(const std::filesystem::path& path);

  // Replaces the lock file's text (a later launch reads it with read_note).
  std::expected<void, util::IoError> write_note(std::string_view text) const;
  // The text the holder of the lock at `path` wrote; empty when none yet.
  static std::string read_note(const std::filesystem::path& path);

 private:
  explicit InstanceLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
  util::UniqueFd fd_;
};

// The running copy's side: answers every "reopen" line with "ok <pid>" and
// calls `on_reopen` on its own thread after answering. Stops (and removes the
// socket file) when stopped or destroyed.
class ReopenListener {
 public:
  // Call only while holding the InstanceLock beside `socket_path`.
  static std::expected<std::unique_ptr<ReopenListener>, util::IoError> start(const std::filesystem::path& socket_path,
                                                                             std::function<void()> on_reopen);
  ~ReopenListener();
  ReopenListener(const ReopenListener&) = delete;
  ReopenListener& operator=(const ReopenListener&) = delete;
  void stop();

 private:
  ReopenListener(std::filesystem::path path, util::UniqueFd socket, util::UniqueFd wake_read, util::UniqueFd wake_write,
                 std::function<void()> on_reopen);
  void serve();

  std::filesystem::path path_;
  util::UniqueFd socket_;
  util::UniqueFd wake_read_;
  util::UniqueFd wake_write_;
  std::function<void()> on_reopen_;
  util::JoinHandle thread_;
};

// The later launch's side: asks the running copy to reopen and answers its
// pid, waiting up to `limit` (the running copy may still be starting).
std::expected<pid_t, util::IoError> ask_running_copy_to_reopen(const std::filesystem::path& socket_path,
                                                               std::chrono::milliseconds limit);

}  // namespace brindor::platform::posix
