#pragma once
// Child processes: posix_spawn with an argument vector and an explicit
// environment (never a shell), optionally in a new session so the child and
// everything it starts form one process group that can be signalled at once.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "util/error.h"

namespace brindor::platform::posix {

struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // not counting argv[0], which is the program
  std::vector<std::pair<std::string, std::string>> env;  // the whole environment
  bool new_session = true;
  // Standard output and error appended to this file (created with log_mode); else inherited.
  std::optional<std::filesystem::path> output_append;
  mode_t log_mode = 0600;
  bool stdin_null = true;
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // exited normally
  std::optional<int> signal;  // killed by a signal
};

// A started child. Signals reach it only while it has not been reaped, so a
// recycled pid is never signalled. Not thread-safe: one owner at a time.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // leaves a running child running; reaps nothing

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }
  const std::optional<ExitStatus>& status() const { return status_; }

  // Non-blocking: the status once the child has ended.
  std::optional<ExitStatus> try_wait();
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  ExitStatus wait();

  // Signals the child's process group (its session); false when reaped or pid < 2.
  bool signal_group(int sig);
  bool signal(int sig);

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

std::expected<Child, util::IoError> spawn(const SpawnSpec& spec);

// The current environment as pairs (for building a child's environment from it).
std::vector<std::pair<std::string, std::string>> current_environment();

// Signals a process group that this process does not hold as a Child (e.g. a
// leftover found on a port); refuses groups below 2 and our own group.
bool signal_foreign_group(pid_t pgid, int sig);

}  // namespace brindor::platform::posix
