#pragma once
// A Python script under tests/support started as a test's peer: it prints
// the port it listens on as its first line. The peer's process group ends
// with this. Header-only: its users link the platform library.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/posix/process.h"
#include "support/eventually.h"

namespace brindor::testing {

class PythonPeer {
 public:
  PythonPeer() = default;
  // `script` is a file name in tests/support; `port` stays 0 when it did not start.
  PythonPeer(const std::string& script, std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    platform::posix::SpawnSpec spec{.program = "/usr/bin/python3"};
    spec.args = {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/support/" + script};
    for (auto& a : args) spec.args.push_back(std::move(a));
    spec.env = {{"PATH", "/usr/bin:/bin"}};
    spec.stdout_fd = fds[1];
    auto child = platform::posix::spawn(spec);
    ::close(fds[1]);
    if (!child) {
      ::close(fds[0]);
      return;
    }
    child_ = std::move(*child);
    const std::string line = first_line(fds[0], script);
    ::close(fds[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~PythonPeer() {
    if (child_.pid() < 2) return;  // never started
    child_.signal_group(SIGTERM);
    if (child_.wait_for(std::chrono::seconds(10))) return;
    ADD_FAILURE() << "the peer did not end within 10 s of SIGTERM; killed";
    child_.signal_group(SIGKILL);
    child_.wait();
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  int port() const { return port_; }

 private:
  // The line the peer prints first; empty when it ends or prints none in time.
  static std::string first_line(int fd, const std::string& script) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(kEventuallyLimit);
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        ADD_FAILURE() << script << " printed no port within " << scaled(kEventuallyLimit).count() << " ms";
        return "";
      }
      char c;
      if (::read(fd, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  platform::posix::Child child_;
  int port_ = 0;
};

}  // namespace brindor::testing
