/*
 * Starts child processes, collects their exits, and asks /proc about processes that may not be
 * ours. spawn turns a SpawnSpec into a Child, which caches the exit status once it is known; after
 * that its pid is neither waited for nor signalled again, because the kernel may hand the number
 * to another process. run_tool builds on this in a fixed order: pipes, spawn, closing our write
 * ends, draining the output, then reaping, with one deadline over the last two. The /proc helpers
 * give a snapshot that can be outdated as soon as it is returned, and they report a vanished
 * process as an empty or false answer.
 */
#include "platform/posix/process.h"
#include "util/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

extern char** environ;

namespace brindor::platform::posix {

namespace {

// Splits a raw waitpid status: exit(3) gives code 3 and leaves `signal` at its default, while
// death by SIGKILL gives signal 9 and leaves `code` at its default.
ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// Ties the two posix_spawn objects to a scope, so that the early returns in spawn destroy them
// too.
class SpawnAttrs {
 public:
  SpawnAttrs() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttrs() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

}  // namespace

// The source's pid becomes -1, so only one Child waits for or signals the process.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(std::move(other.status_)) { other.pid_ = -1; }

// The process held before is neither killed nor reaped here; its pid is simply overwritten.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    status_ = std::move(other.status_);
    other.pid_ = -1;
  }
  return *this;
}

// Destruction neither kills nor waits. An owner that drops a running child leaves its exit
// uncollected, so someone has to call one of the wait methods first.
Child::~Child() = default;

// Three answers: a status once the child has ended, nothing while it runs, an error when waitpid
// fails. After ECHILD the first call returns the error and later ones the cached empty status.
std::expected<std::optional<ExitStatus>, util::IoError> Child::try_wait_checked() {
  if (status_) return status_;
  // waitpid takes -1 as "any child" and 0 as "any child in our group", so a Child without a
  // process must not get that far.
  if (pid_ < 2) return std::nullopt;
  int raw = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG a result of 0 means still running; status_ is then still empty, and the next line
  // returns that.
  if (r == pid_) status_ = decode(raw);
  if (r >= 0) return status_;
  const int err = errno;
  if (err == ECHILD) status_ = ExitStatus{};  // reaped elsewhere: it is gone all the same
  return std::unexpected(util::IoError::from_errno(err, "waitpid " + std::to_string(pid_)));
}

// Drops the waitpid error: after ECHILD the caller sees an empty ExitStatus, after other errors
// the same "nothing" as for a running child.
std::optional<ExitStatus> Child::try_wait() {
  (void)try_wait_checked();
  return status_;
}

// The child is checked before the clock, so a timeout of zero still makes one check, and a child
// that ended during the last sleep is reported as ended.
std::expected<std::optional<ExitStatus>, util::IoError> Child::wait_for_checked(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto s = try_wait_checked();
    // Stops on an error as well as on a status; only "still running" goes on to the sleep.
    if (!s || *s) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Unlike wait_for_checked, this keeps polling until the deadline when waitpid fails with something
// other than ECHILD.
std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto s = try_wait()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ExitStatus Child::wait() {
  // Never spawned: waitpid(-1) would reap some other child of ours.
  if (!status_ && pid_ < 2) return ExitStatus{};
  // The first try_wait returns a cached status without blocking. An interrupted waitpid goes round
  // again, and other failures settle on an empty status, so the loop ends even when the exit
  // cannot be read.
  while (!try_wait()) {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) status_ = decode(raw);
    else if (r < 0 && errno != EINTR) status_ = ExitStatus{};
  }
  return *status_;
}

// Reaches the child and its descendants in the same group. This needs a child that leads a group
// of its own, as one started with new_session does; otherwise no group has that number.
bool Child::signal_group(int sig) {
  if (reaped() || pid_ < 2) return false;
  return ::kill(-pid_, sig) == 0;
}

// A child that has ended but is not reaped still owns its pid, so signalling before the reap
// cannot hit a stranger.
bool Child::signal(int sig) {
  if (reaped() || pid_ < 2) return false;
  return ::kill(pid_, sig) == 0;
}

std::expected<Child, util::IoError> spawn(const SpawnSpec& spec) {
  SpawnAttrs sa;
  // An exec'd program inherits blocked and ignored signals. Clearing the mask and restoring the
  // defaults keeps our own signal setup from making the tool deaf to SIGTERM or SIGPIPE.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&sa.attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);

  if (spec.stdin_fd) {
    // dup2 clears close-on-exec on the copy, so the child keeps descriptors 0 to 2 although the
    // originals are O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&sa.actions, *spec.stdin_fd, STDIN_FILENO);
  } else if (spec.stdin_null) {
    posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  util::UniqueFd log_fd;
  // Explicit descriptors win over output_append. When only one of the two is given, the other
  // stream stays the one inherited from us.
  if (spec.stdout_fd || spec.stderr_fd) {
    if (spec.stdout_fd) posix_spawn_file_actions_adddup2(&sa.actions, *spec.stdout_fd, STDOUT_FILENO);
    if (spec.stderr_fd) posix_spawn_file_actions_adddup2(&sa.actions, *spec.stderr_fd, STDERR_FILENO);
  } else if (spec.output_append) {
    // Opened in the parent so that a failure is reported with the log's path. Both streams share
    // this one open file, and O_APPEND puts each write at the end of what is already there;
    // log_mode counts only when the file is created.
    log_fd = util::UniqueFd(::open(spec.output_append->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, spec.log_mode));
    if (!log_fd) return std::unexpected(util::IoError::from_errno(errno, "open " + spec.output_append->string()));
    posix_spawn_file_actions_adddup2(&sa.actions, log_fd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&sa.actions, log_fd.get(), STDERR_FILENO);
  }

  // Last, so that no descriptor duplicated above is replaced before its copy was made.
  if (spec.life_line) posix_spawn_file_actions_adddup2(&sa.actions, *spec.life_line, kLifeLineFd);
  // Happens in the child before the exec, so a relative program path is resolved from working_dir,
  // while output_append above was opened from our own folder.
  if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&sa.actions, spec.working_dir->c_str());

  std::vector<std::string> argv_s;
  argv_s.push_back(spec.program.string());
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  // Pointers are taken only after argv_s is complete: growth would move the strings and leave
  // earlier pointers dangling. The same holds for env_s and envp below.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets exactly spec.env; nothing of our own environment is added.
  std::vector<std::string> env_s;
  for (const auto& [k, v] : spec.env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int err = posix_spawn(&pid, spec.program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  log_fd.reset();
  // posix_spawn returns its error number instead of setting errno, which is why closing the log
  // first does not lose it.
  if (err != 0) return std::unexpected(util::IoError::from_errno(err, "spawn " + spec.program.string()));
  return Child(pid);
}

// The child gets the read end and we keep the write end. When our process ends, however it ends,
// the kernel closes our end and a read in the child reports end of file. Both are O_CLOEXEC, so
// other spawned programs do not hold the pipe open.
std::expected<LifeLine, util::IoError> make_life_line() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(util::IoError::from_errno(errno, "pipe"));
  util::UniqueFd low(fds[0]);
  util::UniqueFd ours(fds[1]);
  // Above every descriptor a spawn's actions write to, so none of them replaces it first.
  util::UniqueFd child_end(::fcntl(low.get(), F_DUPFD_CLOEXEC, kLifeLineFd + 1));
  if (!child_end) return std::unexpected(util::IoError::from_errno(errno, "dup pipe"));
  return LifeLine{std::move(child_end), std::move(ours)};
}

// Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c"; entries without '='
// are skipped.
std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> minimal_environment(std::initializer_list<std::string_view> also) {
  constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
  constexpr const char* kDefaultLang = "C.UTF-8";
  auto ours = [](std::string_view name) -> const char* { return std::getenv(std::string(name).c_str()); };
  std::vector<std::pair<std::string, std::string>> env;
  const char* path = ours("PATH");
  env.emplace_back("PATH", path ? path : kDefaultPath);
  const char* lang = ours("LANG");
  env.emplace_back("LANG", lang ? lang : kDefaultLang);
  for (auto name : also) {
    // Both were added above, with a default if unset; a second entry would give the child two
    // values for one name.
    if (name == "PATH" || name == "LANG") continue;
    // A variable that is unset here is left out, while one set to an empty string is passed on
    // empty.
    if (const char* value = ours(name)) env.emplace_back(std::string(name), value);
  }
  return env;
}

std::optional<std::filesystem::path> user_runtime_dir() {
  if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set == '/') return std::filesystem::path(set);
  const std::filesystem::path standard = "/run/user/" + std::to_string(::getuid());
  struct stat st{};
  // The guessed folder, such as /run/user/1000 for uid 1000, counts only if it exists, is a
  // directory and belongs to us.
  if (::stat(standard.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return standard;
  return std::nullopt;
}

// For process groups that are not held as a Child. A pgid of 1 would become kill(-1), which
// addresses every process we may signal, and 0 would mean our own group.
bool signal_foreign_group(pid_t pgid, int sig) {
  if (pgid < 2 || pgid == ::getpgrp()) return false;
  return ::kill(-pgid, sig) == 0;
}

bool signal_foreign_process(pid_t pid, int sig) {
  if (pid < 2 || pid == ::getpid()) return false;
  return ::kill(pid, sig) == 0;
}

namespace {

using Fd = util::UniqueFd;

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// One pipe being read to its end.
struct Drain {
  // Closed at the end of its pipe. An Fd that is empty from the start, as when errors are not
  // captured, counts as already finished.
  Fd fd;
  std::string* into = nullptr;
  bool open() const { return static_cast<bool>(fd); }
};

// Milliseconds to the deadline for poll (-1 without one); nothing once it has passed.
std::optional<int> poll_wait(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  // The cast cuts off fractions: with 0.6 ms left this is 0 and counts as passed. That also keeps
  // poll from spinning with a zero timeout.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return std::nullopt;
  return static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

// Reads both pipes to their end; a read error on the first one (standard output) is the answer.
std::expected<void, ToolFailure> drain(Drain& out, Drain& err, const std::optional<Clock::time_point>& deadline) {
  char buf[4096];
  // Both pipes are served together: a tool that fills one pipe blocks until it is read, so reading
  // them one after the other could hang both sides.
  while (out.open() || err.open()) {
    auto wait_ms = poll_wait(deadline);
    if (!wait_ms) return std::unexpected(ToolFailure{ToolFailure::Stage::Timeout, util::IoError::from_errno(ETIMEDOUT, "run")});
    pollfd pfds[2];
    Drain* owners[2];
    nfds_t count = 0;
    for (Drain* d : {&out, &err}) {
      if (!d->open()) continue;
      pfds[count] = pollfd{d->fd.get(), POLLIN, 0};
      owners[count++] = d;
    }
    int ready = ::poll(pfds, count, *wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(ToolFailure{ToolFailure::Stage::Output, util::IoError::from_errno(errno, "poll")});
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-up and error also show in revents, so a closed pipe is read as well and yields its
      // end or its error below.
      if (pfds[i].revents == 0) continue;
      ssize_t n = ::read(pfds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && owners[i] == &out) {
        return std::unexpected(ToolFailure{ToolFailure::Stage::Output, util::IoError::from_errno(errno, "read")});
      }
      // Zero is the end of file, which comes once every holder of the write end has closed it,
      // including processes the tool itself started. A read error on standard error is treated as
      // its end.
      if (n <= 0) {
        owners[i]->fd.reset();
        continue;
      }
      owners[i]->into->append(buf, static_cast<size_t>(n));
    }
  }
  return {};
}

// Polls the child every millisecond until it ends or the deadline passes.
std::expected<ExitStatus, ToolFailure> reap_by(Child& child, const std::optional<Clock::time_point>& deadline) {
  // Without a deadline this blocks in waitpid instead of polling.
  if (!deadline) return child.wait();
  for (;;) {
    if (auto status = child.try_wait()) return *status;
    if (Clock::now() >= *deadline) {
      return std::unexpected(ToolFailure{ToolFailure::Stage::Timeout, util::IoError::from_errno(ETIMEDOUT, "run")});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// Failures carry the stage they happened in: Start before the tool runs, Output while reading,
// Timeout at the deadline. A tool that ran and exited with an error is no failure here; its code
// is in ToolRun::status.
std::expected<ToolRun, ToolFailure> run_tool(const std::filesystem::path& program, std::vector<std::string> args,
                                             std::vector<std::pair<std::string, std::string>> env,
                                             const ToolOptions& options) {
  auto start_failure = [](int err, std::string_view what) {
    return std::unexpected(ToolFailure{ToolFailure::Stage::Start, util::IoError::from_errno(err, what)});
  };
  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return start_failure(errno, "pipe");
  Fd out_read{out_fds[0]};
  Fd out_write{out_fds[1]};
  Fd err_read;
  Fd err_write;
  if (options.capture_errors) {
    int err_fds[2];
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return start_failure(errno, "pipe");
    err_read = Fd{err_fds[0]};
    err_write = Fd{err_fds[1]};
  } else {
    err_write = Fd{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    if (!err_write) return start_failure(errno, "open /dev/null");
  }

  SpawnSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env = std::move(env);
  spec.new_session = options.own_session;
  spec.stdout_fd = out_write.get();
  spec.stderr_fd = err_write.get();
  spec.working_dir = options.working_dir;
  auto child = spawn(spec);
  if (!child) return std::unexpected(ToolFailure{ToolFailure::Stage::Start, child.error()});
  // Our copies of the write ends must go before draining; while one is open, the pipes never
  // report end of file and drain would wait until the deadline, or forever without one.
  out_write.reset();
  err_write.reset();

  // Used on each failure after the spawn. With a session of its own the tool's helpers in that
  // group are killed too; the wait afterwards keeps the tool from staying a zombie.
  auto kill_and_reap = [&] {
    if (options.own_session) {
      child->signal_group(SIGKILL);
    } else {
      child->signal(SIGKILL);
    }
    child->wait();
  };
  ToolRun run;
  Drain out{std::move(out_read), &run.output};
  Drain err{std::move(err_read), &run.errors};
  // Draining comes before reaping, since a tool with more output than the pipe holds cannot exit
  // until it is read.
  if (auto drained = drain(out, err, options.deadline); !drained) {
    kill_and_reap();
    return std::unexpected(drained.error());
  }
  // A tool may close its output and keep running, so the exit is awaited separately, under the
  // same deadline.
  auto status = reap_by(*child, options.deadline);
  if (!status) {
    kill_and_reap();
    return std::unexpected(status.error());
  }
  run.status = *status;
  return run;
}

std::expected<ToolRun, util::IoError> run_tool(const std::filesystem::path& program, std::vector<std::string> args,
                                               std::vector<std::pair<std::string, std::string>> env,
                                               std::optional<std::chrono::milliseconds> timeout,
                                               const std::optional<std::filesystem::path>& working_dir) {
  ToolOptions options;
  // The timeout is turned into a point in time once, so starting, reading and reaping share it
  // instead of each getting the full span.
  if (timeout) options.deadline = Clock::now() + *timeout;
  options.working_dir = working_dir;
  auto run = run_tool(program, std::move(args), std::move(env), options);
  if (run) return std::move(*run);
  if (run.error().stage == ToolFailure::Stage::Timeout) {
    return std::unexpected(util::IoError::from_errno(ETIMEDOUT, "run " + program.string()));
  }
  return std::unexpected(std::move(run.error().io));
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  std::vector<std::filesystem::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto part = rest.substr(0, colon);
      // Keeps absolute folders only. An empty entry conventionally means the current folder, so
      // "/opt/bin::bin" adds just /opt/bin.
      if (!part.empty() && part.front() == '/') folders.emplace_back(part);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Searched after PATH, so a program in a system folder is found even when PATH is unset or
  // short.
  for (const char* f : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) folders.emplace_back(f);
  for (const auto& folder : folders) {
    auto candidate = folder / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

namespace {

std::string proc_path(pid_t pid, std::string_view leaf) { return "/proc/" + std::to_string(pid) + "/" + std::string(leaf); }

// Linux appends this to the exe link once the running file has been unlinked or replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

std::optional<std::string> process_executable(pid_t pid) {
  if (pid < 1) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(proc_path(pid, "exe"), ec);
  if (ec) return std::nullopt;
  return target.string();
}

// A process that is gone leaves the text empty, so no ')' is found and the answer is nothing.
std::optional<pid_t> parent_of(pid_t pid) {
  if (pid < 1) return std::nullopt;
  std::ifstream in(proc_path(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "<pid> (<name>) <state> <ppid> ...": the name may hold blanks and parentheses.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  // For "42 (a) b) S 7 1" the last ')' is the one after "b"; four characters on, the rest starts
  // at "7", and from_chars stops at the blank after it.
  std::string_view rest = std::string_view(text).substr(close + 4);  // past ") S "
  int32_t ppid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
  if (ec != std::errc()) return std::nullopt;
  return static_cast<pid_t>(ppid);
}

std::optional<uint64_t> resident_bytes(pid_t pid) {
  if (pid < 1) return std::nullopt;
  std::ifstream in(proc_path(pid, "status"));
  if (!in) return std::nullopt;
  std::optional<uint64_t> kib;
  for (std::string line; std::getline(in, line);) {
    std::string_view view(line);
    // Returns nothing: it moves `view` itself past the label and the blanks, so the code after it
    // reads the value at the front.
    auto value_of = [&view](size_t prefix) {
      view.remove_prefix(prefix);
      while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    };
    if (view.starts_with("State:")) {
      // An ended process that is not reaped yet still has a status file.
      value_of(6);
      if (view.starts_with('Z') || view.starts_with('X')) return std::nullopt;
    } else if (view.starts_with("VmRSS:")) {
      value_of(6);
      uint64_t value = 0;
      auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
      if (ec != std::errc()) return std::nullopt;
      // The file gives kibibytes: "VmRSS:  2048 kB" is stored as 2048 and returned as 2097152
      // bytes.
      kib = value;
    }
  }
  // Processes without user memory, such as kernel threads, have no VmRSS line.
  if (!kib) return std::nullopt;
  if (*kib > UINT64_MAX / 1024) return UINT64_MAX;
  return *kib * 1024;
}

bool lower_calling_thread_priority() {
  // On Linux the nice value belongs to a thread, so passing the thread id leaves the other threads
  // alone. 10 is the new value, not an increment.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) == 0;
}

bool process_runs(pid_t pid, const std::filesystem::path& program) {
  if (pid < 1) return false;
  struct stat running{};
  struct stat wanted{};
  // Device and inode identify the file itself, so a symlink or another hard link to the program
  // matches too.
  if (::stat(proc_path(pid, "exe").c_str(), &running) == 0 && ::stat(program.c_str(), &wanted) == 0 &&
      running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino) {
    return true;
  }
  // After the program file was replaced, the process still runs the old inode, so the comparison
  // above fails. Its link then reads like "/opt/x/tool (deleted)", and the path before the suffix
  // is compared instead.
  auto exe = process_executable(pid);
  if (!exe || !exe->ends_with(kDeletedSuffix)) return false;
  std::error_code ec;
  // The weak form also accepts a path whose last parts no longer exist.
  auto canonical = std::filesystem::weakly_canonical(program, ec);
  if (ec) return false;
  return std::string_view(*exe).substr(0, exe->size() - kDeletedSuffix.size()) == canonical.string();
}

namespace {

constexpr std::string_view kListenState = "0A";

// The inodes of the listening sockets on `port` in one /proc/net table; false when it cannot be read.
bool collect_listeners(const char* table, uint16_t port, std::unordered_set<uint64_t>& inodes) {
  std::ifstream in(table);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (!rest.empty()) {
      auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      auto end = rest.find(' ');
      fields.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    // Counting from 0, field 1 is the local address, 3 the state and 9 the inode. Blanks may
    // repeat, so the fields are split by runs of them.
    if (fields.size() < 10 || fields[3] != kListenState) continue;
    auto colon = fields[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    // The port is hexadecimal: "0100007F:1F90" gives 1F90, which is 8080.
    auto hex = fields[1].substr(colon + 1);
    unsigned local_port = 0;
    if (std::from_chars(hex.data(), hex.data() + hex.size(), local_port, 16).ec != std::errc() || local_port != port) {
      continue;
    }
    uint64_t inode = 0;
    if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode).ec == std::errc()) {
      inodes.insert(inode);
    }
  }
  return true;
}

}  // namespace

// Matches the inodes of sockets listening on the port with the socket links among the process's
// descriptors. Nothing means it could not be determined, which callers must keep apart from false.
std::optional<bool> holds_tcp_listener(pid_t pid, uint16_t port) {
  if (pid < 1) return std::nullopt;
  std::unordered_set<uint64_t> inodes;
  bool v4 = collect_listeners("/proc/net/tcp", port, inodes);
  bool v6 = collect_listeners("/proc/net/tcp6", port, inodes);
  // One readable table is enough, as a system without IPv6 has no tcp6.
  if (!v4 && !v6) return std::nullopt;
  if (inodes.empty()) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_path(pid, "fd"), ec);
  // Listing another user's descriptors needs privileges, so a refusal is "unknown" and not "no".
  if (ec) return std::nullopt;
  constexpr std::string_view kPrefix = "socket:[";
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // Kept apart from `ec`: a descriptor closed during the scan is skipped and does not end it.
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with(kPrefix) || !target.ends_with(']')) continue;
    std::string_view digits(target);
    // "socket:[12345]" has 14 characters; without the 8 of the prefix and the closing bracket, the
    // 5 digits of the inode remain.
    digits = digits.substr(kPrefix.size(), digits.size() - kPrefix.size() - 1);
    uint64_t inode = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc() && inodes.contains(inode)) {
      return true;
    }
  }
  return false;
}

}  // namespace brindor::platform::posix
