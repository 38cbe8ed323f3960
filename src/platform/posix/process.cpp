#include "platform/posix/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brindor::platform::posix {

namespace {

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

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

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(std::move(other.status_)) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    status_ = std::move(other.status_);
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() = default;

std::optional<ExitStatus> Child::try_wait() {
  if (status_) return status_;
  if (pid_ < 2) return std::nullopt;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) status_ = decode(raw);
  else if (r < 0 && errno == ECHILD) status_ = ExitStatus{};  // reaped elsewhere
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto s = try_wait()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ExitStatus Child::wait() {
  while (!try_wait()) {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) status_ = decode(raw);
    else if (r < 0 && errno != EINTR) status_ = ExitStatus{};
  }
  return *status_;
}

bool Child::signal_group(int sig) {
  if (reaped() || pid_ < 2) return false;
  return ::kill(-pid_, sig) == 0;
}

bool Child::signal(int sig) {
  if (reaped() || pid_ < 2) return false;
  return ::kill(pid_, sig) == 0;
}

std::expected<Child, util::IoError> spawn(const SpawnSpec& spec) {
  SpawnAttrs sa;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&sa.attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);

  if (spec.stdin_null) posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  int log_fd = -1;
  if (spec.output_append) {
    log_fd = ::open(spec.output_append->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, spec.log_mode);
    if (log_fd < 0) return std::unexpected(util::IoError::from_errno(errno, "open " + spec.output_append->string()));
    posix_spawn_file_actions_adddup2(&sa.actions, log_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&sa.actions, log_fd, STDERR_FILENO);
  }

  std::vector<std::string> argv_s;
  argv_s.push_back(spec.program.string());
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : spec.env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int err = posix_spawn(&pid, spec.program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (log_fd >= 0) ::close(log_fd);
  if (err != 0) return std::unexpected(util::IoError::from_errno(err, "spawn " + spec.program.string()));
  return Child(pid);
}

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

bool signal_foreign_group(pid_t pgid, int sig) {
  if (pgid < 2 || pgid == ::getpgrp()) return false;
  return ::kill(-pgid, sig) == 0;
}

}  // namespace brindor::platform::posix
