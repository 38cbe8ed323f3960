#pragma once
// A Python script under tests/support started as a test's peer: it prints
// the port it listens on as its first line. The peer's process group ends
// with this. Header-only: its users link the platform library.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/process.h"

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
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~PythonPeer() {
    child_.signal_group(SIGTERM);
    child_.wait();
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  int port() const { return port_; }

 private:
  platform::posix::Child child_;
  int port_ = 0;
};

}  // namespace brindor::testing
