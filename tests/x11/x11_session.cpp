#include "x11_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "util/unique_fd.h"
#include "support/run_tag.h"
#include "support/time_scale.h"

namespace brindor::platform::testing {

namespace {

const auto kStartWait = brindor::testing::scaled(std::chrono::seconds(10));
const auto kToolWait = brindor::testing::scaled(std::chrono::seconds(20));

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void end_child(posix::Child& child) {
  if (child.pid() < 2 || child.reaped()) return;
  child.signal_group(SIGTERM);
  if (!child.wait_for(std::chrono::seconds(5))) {
    child.signal_group(SIGKILL);
    child.wait();
  }
}

std::vector<std::pair<std::string, std::string>> display_env(const std::string& display) {
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", display}};
  if (const char* path = std::getenv("PATH")) env.emplace_back("PATH", path);
  if (const char* home = std::getenv("HOME")) env.emplace_back("HOME", home);
  if (const char* cache = std::getenv("MESA_SHADER_CACHE_DIR")) env.emplace_back("MESA_SHADER_CACHE_DIR", cache);
  // A settings daemon on the display plays its sounds through a sound-server client.
  brindor::testing::keep_run_env(env);
  return env;
}

// The run's check finds the lock and socket a server of the run left by its
// number and pid; outside a CTest run nothing is noted.
void note_display(const std::string& number, int32_t pid) {
  const char* run = std::getenv("BRINDOR_TEST_RUN_DIR");
  if (!run || !*run) return;
  std::ofstream(std::filesystem::path(run) / "displays" / (number + "-" + std::to_string(pid)));
}

}  // namespace

std::optional<XvfbServer> XvfbServer::start() {
  auto program = posix::find_program("Xvfb");
  if (!program) return std::nullopt;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  util::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix::SpawnSpec spec;
  spec.program = *program;
  spec.args = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
  spec.env = display_env("");
  spec.stdout_fd = write_end.get();
  // It tries display numbers other servers hold and says so on standard error.
  util::UniqueFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  spec.stderr_fd = null_device.get();
  auto child = posix::spawn(spec);
  write_end.reset();
  if (!child) return std::nullopt;
  // Xvfb writes its display number and a newline once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{read_end.get(), POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  if (number.find('\n') == std::string::npos) {
    end_child(*child);
    return std::nullopt;
  }
  number.resize(number.find('\n'));
  note_display(number, child->pid());
  return XvfbServer(std::move(*child), ":" + number);
}

XvfbServer::~XvfbServer() { end_child(child_); }

std::vector<std::pair<std::string, std::string>> XvfbServer::env() const { return display_env(display_); }

std::optional<std::string> XvfbServer::tool(std::string_view name, std::vector<std::string> args) const {
  auto program = posix::find_program(name);
  if (!program) return std::nullopt;
  auto run = posix::run_tool(*program, std::move(args), env(), kToolWait);
  if (!run || run->status.code != 0) return std::nullopt;
  return run->output;
}

posix::Child XvfbServer::spawn_tool(std::string_view name, std::vector<std::string> args) const {
  posix::SpawnSpec spec;
  spec.program = posix::find_program(name).value_or(std::filesystem::path(name));
  spec.args = std::move(args);
  spec.env = env();
  spec.output_append = "/dev/null";
  auto child = posix::spawn(spec);
  return child ? std::move(*child) : posix::Child();
}

std::optional<FixtureWindow> FixtureWindow::start(const XvfbServer& server, std::string window_class,
                                                  std::filesystem::path record, bool terminal_keys,
                                                  std::chrono::milliseconds read_after) {
  posix::SpawnSpec spec;
  spec.program = BRINDOR_X11_FIXTURE;
  spec.args = {record.string(), window_class};
  if (terminal_keys) spec.args.push_back("terminal");
  if (read_after.count() > 0) spec.args.push_back("read-after=" + std::to_string(read_after.count()));
  spec.env = server.env();
  auto child = posix::spawn(spec);
  if (!child) return std::nullopt;
  FixtureWindow window(std::move(*child), std::move(window_class), std::move(record));
  // The fixture writes nothing until it has the focus; the file appears empty then.
  if (!eventually([&] { return std::filesystem::exists(window.record_); }, kStartWait)) return std::nullopt;
  return window;
}

FixtureWindow::~FixtureWindow() { end_child(child_); }

std::string FixtureWindow::text() const { return read_all(record_); }

bool FixtureWindow::wait_for_text(const std::string& expected, std::chrono::milliseconds timeout) const {
  return eventually([&] { return text().find(expected) != std::string::npos; }, timeout);
}

}  // namespace brindor::platform::testing
