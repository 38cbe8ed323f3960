/*
 * Runs the voice-server binary as a child process and gives tests its port, log and exit status.
 * Both ways of running the server go through spawn, which builds the argument vector, environment
 * and descriptors. ServerProcess::start then reads the child's standard output for its port, while
 * run_server_to_exit discards that output and polls for the exit. A ServerProcess owns its child
 * through pid_: a positive value means not yet reaped, and the destructor kills and reaps whatever
 * is left. The remaining functions run other programs to their end, make speech clips with them
 * and probe a port.
 */
#include "voice-server/testkit/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "tests/support/run_tag.h"
#include "tests/support/time_scale.h"

extern char** environ;

namespace brindor::voice_server::testkit {

namespace {

// The pointers refer to the strings' own buffers, so items must outlive the result and stay
// unmodified until the spawn call is done. The closing null is how exec finds the end of argv and
// envp.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> child_environment(const ServerOptions& o) {
  std::vector<std::string> env;
  // The sanitizer options travel too, so that a sanitized server reports as the test does, and
  // so does what the server keeps of a test run's (its decode deadlines stretch by the time scale).
  std::vector<const char*> names = {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};
  brindor::testing::time_scale();
  names.insert(names.end(), std::begin(brindor::testing::kRunEnvNames), std::end(brindor::testing::kRunEnvNames));
  for (const char* name : names) {
    // A name the caller sets in o.env is not inherited as well, so the child doesn't get two
    // entries for it.
    if (o.env.contains(name)) continue;
    if (const char* v = std::getenv(name)) env.push_back(fmt::format("{}={}", name, v));
  }
  if (o.set_token) env.push_back(fmt::format("BRINDOR_SIDECAR_TOKEN={}", o.token));
  for (const auto& [k, v] : o.env) env.push_back(fmt::format("{}={}", k, v));
  return env;
}

struct Spawned {
  pid_t pid;
  int stdout_fd;
};

std::expected<Spawned, std::string> spawn(const ServerOptions& o, bool capture_stdout) {
  int out_pipe[2] = {-1, -1};
  // O_CLOEXEC closes both original pipe ends in the child at exec; the copy that dup2 puts on
  // descriptor 1 doesn't carry the flag and stays open.
  if (capture_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, o.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> argv = {server_binary().string()};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  auto envp = child_environment(o);
  auto c_argv = c_strings(argv);
  auto c_envp = c_strings(envp);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, otherwise read in start would never see end of file after
  // the child exits.
  if (capture_stdout) ::close(out_pipe[1]);
  if (rc != 0) {
    if (capture_stdout) ::close(out_pipe[0]);
    // posix_spawn returns the error number instead of setting errno, so rc is what strerror gets.
    return std::unexpected(fmt::format("spawn {}: {}", argv[0], std::strerror(rc)));
  }
  return Spawned{pid, capture_stdout ? out_pipe[0] : -1};
}

// Polls with WNOHANG and returns the raw wait status. Nullopt covers both a timeout, when the
// child still runs and is unreaped, and a waitpid error. The status is checked before the clock,
// so even a zero limit looks once.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Fine steps: benchmarks time the exit with this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::filesystem::path server_binary() { return VOICE_SERVER_BINARY; }
std::filesystem::path assets_dir() { return VOICE_SERVER_ASSETS; }

std::string random_token() {
  std::random_device rd;
  std::string out;
  // Two digits per byte with a leading zero kept, so 7 becomes "07" and 32 bytes give 64
  // characters.
  for (int i = 0; i < 32; ++i) out += fmt::format("{:02x}", rd() & 0xFF);
  return out;
}

std::expected<ServerProcess, std::string> ServerProcess::start(ServerOptions options, std::chrono::seconds ready_limit) {
  auto spawned = spawn(options, true);
  if (!spawned) return std::unexpected(spawned.error());
  // From here p owns the child, so each failing return below kills and reaps it through the
  // destructor.
  ServerProcess p;
  p.pid_ = spawned->pid;
  p.token_ = options.token;
  p.log_file_ = options.log_file;

  // Read standard output until the listening line arrives.
  std::string out;
  const auto until = std::chrono::steady_clock::now() + ready_limit;
  const std::string prefix = "listening on 127.0.0.1:";
  while (true) {
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      const std::string line = out.substr(0, nl);
      ::close(spawned->stdout_fd);
      if (!line.starts_with(prefix)) return std::unexpected(fmt::format("unexpected first line: {}", line));
      p.port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
      return p;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds to 0 and ends the loop. This also keeps a negative
    // timeout from poll, which would wait without limit.
    if (left.count() <= 0) break;
    pollfd pfd{spawned->stdout_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(spawned->stdout_fd, buf, sizeof buf);
    // Zero means end of file: the child exited or closed its standard output before finishing the
    // line.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(spawned->stdout_fd);
  return std::unexpected(fmt::format("voice-server did not announce its port; log:\n{}", p.log()));
}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(other.pid_), port_(other.port_), token_(std::move(other.token_)), log_file_(std::move(other.log_file_)) {
  // Only one object may own the child; without this the moved-from destructor would kill the
  // server just handed over.
  other.pid_ = -1;
}

ServerProcess::~ServerProcess() {
  // The guard matters because kill treats 0 as the caller's process group and -1 as every process
  // it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string ServerProcess::log() const {
  std::ifstream in(log_file_);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The result is a raw wait status, to be taken apart with WIFEXITED, WTERMSIG and the like.
// Nullopt also comes back at once when the exit was already collected.
std::optional<int> ServerProcess::signal_and_wait(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, signal);
  return wait(limit);
}

std::optional<int> ServerProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto status = wait_for(pid_, limit);
  // Once reaped, the number may go to an unrelated process, so it is forgotten before the
  // destructor could signal it. After a timeout pid_ stays, and the caller can wait or signal
  // again.
  if (status) pid_ = -1;
  return status;
}

// Looks the program up in PATH and passes on the whole environment, unlike spawn. args must hold
// at least the program name. The wait has no time limit, and a nonzero exit status is a value
// here, not an error.
std::expected<int, std::string> run_program(const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  auto c_argv = c_strings(argv);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fmt::format("spawn {}: {}", argv[0], std::strerror(rc)));
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::unexpected(std::string("waitpid failed"));
  if (!WIFEXITED(status)) return std::unexpected(fmt::format("{} ended by a signal", argv[0]));
  return WEXITSTATUS(status);
}

std::expected<int, std::string> run_server_to_exit(const ServerOptions& options, std::chrono::seconds limit) {
  auto spawned = spawn(options, false);
  if (!spawned) return std::unexpected(spawned.error());
  auto status = wait_for(spawned->pid, limit);
  // No ServerProcess owns this child, so it has to be killed and reaped here on a timeout.
  if (!status) {
    ::kill(spawned->pid, SIGKILL);
    ::waitpid(spawned->pid, nullptr, 0);
    return std::unexpected(std::string("voice-server did not exit"));
  }
  if (!WIFEXITED(*status)) return std::unexpected(std::string("voice-server ended by a signal"));
  return WEXITSTATUS(*status);
}

std::expected<std::string, std::string> speak_to_wav(const std::string& text, const std::filesystem::path& wav_path,
                                                     const std::string& voice) {
  std::error_code ec;
  // The error code goes unread: if the directory can't be made, flite fails to write its file and
  // that is reported.
  std::filesystem::create_directories(wav_path.parent_path(), ec);
  // The intermediate file sits beside the target, a.wav giving a.wav.flite.wav, so sox reads and
  // writes different files.
  const std::filesystem::path raw = wav_path.string() + ".flite.wav";
  auto spoken = run_program({"flite", "-voice", voice, "-t", text, "-o", raw.string()});
  if (!spoken || *spoken != 0) return std::unexpected(fmt::format("flite failed for {:?}", text));
  auto converted = run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav_path.string()});
  std::filesystem::remove(raw);
  if (!converted || *converted != 0) return std::unexpected(std::string("sox failed"));
  std::ifstream in(wav_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool port_accepts(uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  // The synchronous connect needs no running io_context; a refusal lands in ec instead of
  // throwing, and the socket closes on return.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

}  // namespace brindor::voice_server::testkit
