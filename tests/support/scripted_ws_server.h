#pragma once
// A stand-in sidecar for the dictation stream: a WebSocket server on
// 127.0.0.1 that plays a script of frames and records what the client sent.
//
// Only the upgrade goes through Beast; after it the server reads and writes
// frames on the raw socket, so a script can send anything (and record a
// close frame it never answers).
//
//   ScriptedWsServer server({.steps = {WsStep::text(R"({"type":"transcript",...})")}});
//   auto out = inference::transport::transcribe(server.url(), ...);
//   server.finish();
//   server.connections()[0].frames ...
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindor::testing {

struct WsStep {
  enum class Kind { Text, Binary, Ping, Close, DropTcp, Raw };
  Kind kind = Kind::Text;
  std::string payload;
  std::chrono::milliseconds delay{0};  // waited before the step

  static WsStep text(std::string payload, std::chrono::milliseconds delay = {}) {
    return {Kind::Text, std::move(payload), delay};
  }
  static WsStep binary(std::string payload, std::chrono::milliseconds delay = {}) {
    return {Kind::Binary, std::move(payload), delay};
  }
  static WsStep ping(std::chrono::milliseconds delay = {}) { return {Kind::Ping, {}, delay}; }
  // A close frame (code 1000) before any terminal frame.
  static WsStep close(std::chrono::milliseconds delay = {}) { return {Kind::Close, {}, delay}; }
  // Ends the TCP connection without a close frame.
  static WsStep drop(std::chrono::milliseconds delay = {}) { return {Kind::DropTcp, {}, delay}; }
  // Bytes sent as they are: a frame of any opcode, or a header announcing any length.
  static WsStep raw(std::string bytes, std::chrono::milliseconds delay = {}) {
    return {Kind::Raw, std::move(bytes), delay};
  }
};

struct WsScript {
  enum class Start {
    AfterEndFrame,   // read the client's frames up to its end frame, then play
    AfterHandshake,  // play at once after the upgrade, reading nothing first
    NeverHandshake,  // accept the connection and never answer the upgrade
  };
  Start start = Start::AfterEndFrame;
  std::vector<WsStep> steps;
  // After the steps: read on and answer the client's close frame (true), or
  // read nothing until finish() and then record what had arrived (false).
  bool answer_close = true;
  // When set, an upgrade without this x-brindor-token value gets 401.
  std::optional<std::string> require_token;
  // Keep the binary payloads (false: only their sizes, for speed).
  bool keep_audio = true;
};

struct ClientFrame {
  int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
  bool fin = false;
  bool masked = false;
  std::string payload;
  uint64_t size = 0;
};

struct WsConnection {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<ClientFrame> frames;             // every frame the client sent, in order
  bool upgraded = false;

  // The client's close frames, and text/binary frames only.
  std::vector<ClientFrame> closes() const;
  std::vector<ClientFrame> data_frames() const;
};

class ScriptedWsServer {
 public:
  explicit ScriptedWsServer(WsScript script);
  ~ScriptedWsServer();
  ScriptedWsServer(const ScriptedWsServer&) = delete;
  ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:{port}/ws/transcribe"
  std::string url() const;

  // Ends any stall, waits for the connections in hand to finish and stops.
  void finish();
  // Waits until `n` connections have finished (or a few seconds pass).
  void wait_connections(size_t n);
  std::vector<WsConnection> connections() const;

 private:
  void serve();
  void handle(int fd);
  bool sleep_unless_stopped(std::chrono::milliseconds d);

  WsScript script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int active_fd_ = -1;
  std::vector<WsConnection> done_;
};

}  // namespace brindor::testing
