#pragma once
// The stand-in statistics service for tests: tests/support/telemetry_sink.py
// on a port of its own, with what it received.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/posix/process.h"

namespace brindor::telemetry::test {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Sink {
 public:
  // Each status answers one POST in turn; "H" before one holds that reply for 1.5 s.
  explicit Sink(const fs::path& dir, std::vector<std::string> statuses = {}) : record_(dir / "sink.jsonl") {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    platform::posix::SpawnSpec spec{.program = "/usr/bin/python3"};
    spec.args = {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/support/telemetry_sink.py", record_.string()};
    for (auto& s : statuses) spec.args.push_back(std::move(s));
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
  ~Sink() {
    child_.signal_group(SIGTERM);
    child_.wait();
  }
  Sink(const fs::path& dir, const std::vector<int>& statuses) : Sink(dir, as_words(statuses)) {}
  bool up() const { return port_ != 0; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/batch", port_); }
  std::vector<json> records() const {
    std::vector<json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // How many replies went out.
  size_t replies() const {
    std::ifstream in(record_.string() + ".replied");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // The name of every event the bodies carried, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      const json body = json::parse(r["body"].get<std::string>());
      for (const auto& e : body["batch"]) out.push_back(e["event"]);
    }
    return out;
  }
  std::vector<size_t> batch_sizes() const {
    std::vector<size_t> out;
    for (const auto& r : records()) out.push_back(json::parse(r["body"].get<std::string>())["batch"].size());
    return out;
  }

 private:
  static std::vector<std::string> as_words(const std::vector<int>& statuses) {
    std::vector<std::string> out;
    for (int s : statuses) out.push_back(std::to_string(s));
    return out;
  }
  fs::path record_;
  platform::posix::Child child_;
  int port_ = 0;
};

}  // namespace brindor::telemetry::test
