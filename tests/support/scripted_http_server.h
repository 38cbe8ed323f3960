#pragma once
// A stand-in sidecar for the HTTP endpoints: answers each path on 127.0.0.1
// from a table, optionally slowly or in pieces, and records every request.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindor::testing {

struct HttpRoute {
  unsigned status = 200;
  std::string reason;  // empty: the standard phrase
  std::string content_type = "application/json";
  std::string body;    // sent whole with a Content-Length
  // When not empty: the body in chunked pieces, each after its delay.
  std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
  std::chrono::milliseconds head_delay{0};  // before the status line
  bool drop_after_pieces = false;           // cut the connection instead of ending the body
};

struct HttpSeen {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::map<std::string, HttpRoute> routes);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:{port}"
  std::vector<HttpSeen> requests() const;

 private:
  void serve();
  void handle(int fd);
  bool sleep_unless_stopped(std::chrono::milliseconds d);

  std::map<std::string, HttpRoute> routes_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int active_fd_ = -1;  // the connection in hand, cut when the server ends
  std::vector<HttpSeen> seen_;
};

}  // namespace brindor::testing
