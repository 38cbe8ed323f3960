#pragma once
// Child processes: posix_spawn with an argument vector and an explicit
// environment (never a shell), optionally in a new session so the child and
// everything it starts form one process group that can be signalled at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/unique_fd.h"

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
  // A descriptor the child gets as its standard input (the caller keeps and
  // closes its own); it takes precedence over stdin_null.
  std::optional<int> stdin_fd;
  // Descriptors the child gets as its standard output and error (the caller
  // keeps and closes its own); they take precedence over output_append.
  std::optional<int> stdout_fd;
  std::optional<int> stderr_fd;
  // The folder the child starts in; else ours.
  std::optional<std::filesystem::path> working_dir;
  // The child end of a LifeLine, which the child gets as kLifeLineFd (the
  // caller keeps and closes its own).
  std::optional<int> life_line;
};

// The descriptor a child holds its life line on.
inline constexpr int kLifeLineFd = 3;

// A pipe whose write end only this process holds (close-on-exec, so no other
// child inherits it). A child given the read end sees end of file there once
// this process is gone, however it ended, a SIGKILL included. The parent-death
// signal would not do: it follows the thread that spawned the child, and
// posix_spawn has no step to set it in.
struct LifeLine {
  util::UniqueFd child_end;  // read
  util::UniqueFd our_end;    // write; closing it tells the child as well
};
std::expected<LifeLine, util::IoError> make_life_line();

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
  // Blocks until the child ends; an empty status at once for a child never spawned.
  ExitStatus wait();

  // The same, with waitpid's error passed up instead of dropped. After ECHILD
  // (the status was collected elsewhere) the child counts as reaped, with an
  // empty status; after any other error it counts as still running.
  std::expected<std::optional<ExitStatus>, util::IoError> try_wait_checked();
  std::expected<std::optional<ExitStatus>, util::IoError> wait_for_checked(std::chrono::milliseconds timeout);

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

// The environment a system tool gets: PATH (a default when we have none),
// LANG (C.UTF-8 when we have none), then each name of `also` that we have.
// Nothing else of ours reaches the tool.
std::vector<std::pair<std::string, std::string>> minimal_environment(std::initializer_list<std::string_view> also = {});

// The user's runtime folder: XDG_RUNTIME_DIR when set, else /run/user/<uid>
// when that is a folder of ours; nothing when neither.
std::optional<std::filesystem::path> user_runtime_dir();

// Signals a process group that this process does not hold as a Child (e.g. a
// leftover found on a port); refuses groups below 2 and our own group.
bool signal_foreign_group(pid_t pgid, int sig);
// The same for one process; refuses pids below 2 and this process.
bool signal_foreign_process(pid_t pid, int sig);

// A system tool run to its end: its exit, its standard output and, when
// asked, its standard error (else standard error goes to the null device).
struct ToolRun {
  ExitStatus status;
  std::string output;
  std::string errors;
};

struct ToolOptions {
  // The tool's whole run, reading included, ends by this instant; none: as long as it takes.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<std::filesystem::path> working_dir;
  bool capture_errors = false;
  // The tool starts a session of its own, so a kill reaches everything it started.
  bool own_session = false;
};

// How a run failed: the stage tells a caller which of its own texts to show.
struct ToolFailure {
  enum class Stage { Start, Output, Timeout };
  Stage stage = Stage::Start;
  util::IoError io;
};

// Runs `program` with an argument vector and the given environment, never
// through a shell, reading standard output (and standard error when asked)
// to their end. Past the deadline, and on every failure after the start, the
// tool (its group when it has its own session) is killed and reaped. A read
// error on standard error keeps what was read and is no failure.
std::expected<ToolRun, ToolFailure> run_tool(const std::filesystem::path& program, std::vector<std::string> args,
                                             std::vector<std::pair<std::string, std::string>> env,
                                             const ToolOptions& options);

// The same with a time-out instead of a deadline; a tool still running after
// `timeout` fails with ETIMEDOUT; without a timeout the run waits however long it takes.
std::expected<ToolRun, util::IoError> run_tool(const std::filesystem::path& program, std::vector<std::string> args,
                                               std::vector<std::pair<std::string, std::string>> env,
                                               std::optional<std::chrono::milliseconds> timeout,
                                               const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// The first executable named `name` in PATH, then in /usr/sbin, /usr/bin, /sbin, /bin.
std::optional<std::filesystem::path> find_program(std::string_view name);

// What /proc/<pid>/exe names (with " (deleted)" when the file was replaced);
// nothing when it cannot be read.
std::optional<std::string> process_executable(pid_t pid);
// The parent of process `pid`, from /proc; nothing when it cannot be read.
std::optional<pid_t> parent_of(pid_t pid);

// The resident memory of process `pid` in bytes (VmRSS of /proc/<pid>/status);
// nothing for a pid below 1, a process that has ended (a zombie included) or
// a file that cannot be read.
std::optional<uint64_t> resident_bytes(pid_t pid);

// Moves the calling thread to a lower scheduling priority (nice 10) so that
// background bookkeeping yields to the take; false when refused.
bool lower_calling_thread_priority();

// Whether process `pid` runs `program`: the same file, or a file of that path
// that has since been replaced.
bool process_runs(pid_t pid, const std::filesystem::path& program);

// Whether process `pid` holds a TCP socket listening on `port` (any local
// address, IPv4 or IPv6), from /proc. Nothing when that cannot be told (the
// process's descriptors or the socket tables cannot be read).
std::optional<bool> holds_tcp_listener(pid_t pid, uint16_t port);

}  // namespace brindor::platform::posix
