#pragma once
// Small blocking clients for voice-server, built on Beast, each call bounded
// by a time limit: plain HTTP requests, server-sent-event streams and the
// dictation WebSocket.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindor::voice_server::testkit {

using namespace std::chrono_literals;

struct RequestHeaders {
  std::optional<std::string> token;  // x-brindor-token; nullopt sends none
  std::optional<std::string> host;   // nullopt: 127.0.0.1:<port>
};

struct HttpResult {
  unsigned status = 0;
  std::string body;
  std::string content_type;
  nlohmann::json json() const;  // null when the body is not JSON
};

std::expected<HttpResult, std::string> http_request(uint16_t port, const std::string& method, const std::string& target,
                                                    const std::string& body, const RequestHeaders& headers,
                                                    std::chrono::milliseconds limit = 30s);

struct SseEvent {
  std::string event;  // "message" when the frame names none
  nlohmann::json data;
};
// Reads the body to its end and cuts it into frames.
std::vector<SseEvent> parse_sse(const std::string& body);

// One dictation session, driven frame by frame.
class DictationClient {
 public:
  struct Text {
    std::string text;
  };
  struct Closed {
    int code;  // close code the server sent; -1 when the connection ended without one
  };
  using Frame = std::variant<Text, Closed>;

  static std::expected<DictationClient, std::string> connect(uint16_t port, const RequestHeaders& headers,
                                                             std::chrono::milliseconds limit = 10s);
  DictationClient(DictationClient&&) noexcept;
  ~DictationClient();

  std::expected<void, std::string> send_text(const std::string& text, std::chrono::milliseconds limit = 10s);
  std::expected<void, std::string> send_binary(const std::string& bytes, std::chrono::milliseconds limit = 30s);
  // A text frame, or the end of the session.
  std::expected<Frame, std::string> read(std::chrono::milliseconds limit);
  void close();

 private:
  struct Impl;
  explicit DictationClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What the server answered to one complete session.
struct Exchange {
  std::vector<nlohmann::json> frames;  // every text frame, parsed
  std::optional<int> close_code;
  std::string failure;  // a transport failure, if any
  const nlohmann::json* terminal() const;  // the transcript or error frame
};

std::string start_frame(const std::string& session_id, bool progress = false,
                        std::optional<std::string> language = std::nullopt);
inline const std::string kEndFrame = R"({"type":"end"})";

// start, the clip (when not empty), end; then every frame until the close.
Exchange dictate(uint16_t port, const std::string& token, const std::string& pcm_bytes, bool progress = false,
                 std::chrono::milliseconds limit = 60s);

// The same with a start frame of the caller's; the audio frame is sent when
// given, an empty one too.
Exchange session(uint16_t port, const std::string& token, const std::string& start,
                 const std::optional<std::string>& pcm_bytes, std::chrono::milliseconds limit = 60s);

// The 16-bit little-endian samples of a 16 kHz mono WAV file (its header skipped).
std::string pcm_of_wav(const std::string& wav_bytes);

}  // namespace brindor::voice_server::testkit
