#pragma once
// The stand-in statistics service for tests: tests/support/telemetry_sink.py
// on a port of its own, with what it received.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/python_peer.h"

namespace brindor::telemetry::test {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Sink {
 public:
  // Each status answers one POST in turn; "H" before one holds that reply for 1.5 s.
  explicit Sink(const fs::path& dir, std::vector<std::string> statuses = {}) : record_(dir / "sink.jsonl") {
    std::vector<std::string> args{record_.string()};
    for (auto& s : statuses) args.push_back(std::move(s));
    peer_ = std::make_unique<testing::PythonPeer>("telemetry_sink.py", std::move(args));
  }
  Sink(const fs::path& dir, const std::vector<int>& statuses) : Sink(dir, as_words(statuses)) {}
  bool up() const { return port() != 0; }
  int port() const { return peer_ ? peer_->port() : 0; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/batch", port()); }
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
  std::unique_ptr<testing::PythonPeer> peer_;
};

}  // namespace brindor::telemetry::test
