/*
 * Blocking HTTP and WebSocket clients that talk to a server on 127.0.0.1. Each operation starts
 * asynchronous calls on a private io_context, and run_bounded() drives that context until they
 * finish or a time limit passes. On top of DictationClient, session() plays a whole exchange:
 * start frame, optional audio, end frame, then reading until the server closes. Small helpers
 * parse event streams and take the samples out of a WAV file.
 */
#include "voice-server/testkit/clients.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

namespace brindor::voice_server::testkit {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Runs the io context until the operation completes or the limit passes; on
// the limit the socket is closed, which completes the operation with an error.
template <class Socket>
beast::error_code run_bounded(net::io_context& ioc, Socket& socket, std::chrono::milliseconds limit, bool& done,
                              beast::error_code& result) {
  // A context that ran out of work stays stopped, and without a restart the next run would return
  // at once.
  ioc.restart();
  ioc.run_for(limit);
  if (!done) {
    beast::error_code ignored;
    socket.close(ignored);
    ioc.restart();
    // Runs the aborted handlers before returning. They hold references to the caller's done and
    // result, which must not be gone when they fire.
    ioc.run();
    return beast::error::timeout;
  }
  return result;
}

std::string host_header(uint16_t port, const RequestHeaders& h) {
  return h.host ? *h.host : fmt::format("127.0.0.1:{}", port);
}

}  // namespace

// Parses without exceptions; a body that is not valid JSON, an empty one included, gives a null
// value.
nlohmann::json HttpResult::json() const {
  auto j = nlohmann::json::parse(body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

// Connect, write and read are chained, each started by the one before. Every way out of the chain
// sets done, or run_bounded() would report a timeout. The handlers use locals by reference, which
// works because run_bounded() returns only after they have run.
std::expected<HttpResult, std::string> http_request(uint16_t port, const std::string& method, const std::string& target,
                                                    const std::string& body, const RequestHeaders& headers,
                                                    std::chrono::milliseconds limit) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  bool done = false;
  beast::error_code result;
  beast::flat_buffer buffer;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host_header(port, headers));
  if (headers.token) req.set("x-brindor-token", *headers.token);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.keep_alive(false);
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  http::response_parser<http::string_body> parser;
  // Replaces the library's much smaller default limit, which would fail the read of a large
  // response.
  parser.body_limit(512u * 1024 * 1024);

  socket.async_connect({net::ip::make_address("127.0.0.1"), port}, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      done = true;
      return;
    }
    http::async_write(socket, req, [&](beast::error_code ec, size_t) {
      if (ec) {
        result = ec;
        done = true;
        return;
      }
      http::async_read(socket, buffer, parser, [&](beast::error_code ec, size_t) {
        result = ec;
        done = true;
      });
    });
  });
  auto ec = run_bounded(ioc, socket, limit, done, result);
  if (ec) return std::unexpected(fmt::format("{} {}: {}", method, target, ec.message()));
  auto res = parser.release();
  return HttpResult{res.result_int(), res.body(), std::string(res[http::field::content_type])};
}

// Splits the body at blank lines. Text after the last blank line is an unfinished event and is
// dropped. An event without a name is called "message", and data that is not valid JSON becomes
// null.
std::vector<SseEvent> parse_sse(const std::string& body) {
  std::vector<SseEvent> events;
  size_t at = 0;
  while (true) {
    const size_t end = body.find("\n\n", at);
    if (end == std::string::npos) break;
    const std::string frame = body.substr(at, end - at);
    at = end + 2;
    SseEvent e{"message", nullptr};
    std::string data;
    size_t line_start = 0;
    // The last line has no newline, so nl becomes the frame's size and line_start ends one past
    // it, which stops the loop.
    while (line_start <= frame.size()) {
      size_t nl = frame.find('\n', line_start);
      if (nl == std::string::npos) nl = frame.size();
      std::string line = frame.substr(line_start, nl - line_start);
      if (line.starts_with("event:")) e.event = line.substr(line.find_first_not_of(' ', 6));
      // For a bare "data:" the search finds nothing and returns npos; the min turns that into the
      // line's end, giving an empty string instead of an exception.
      if (line.starts_with("data:")) data += line.substr(std::min(line.size(), line.find_first_not_of(' ', 5)));
      line_start = nl + 1;
    }
    auto parsed = nlohmann::json::parse(data, nullptr, false);
    e.data = parsed.is_discarded() ? nlohmann::json() : parsed;
    events.push_back(std::move(e));
  }
  return events;
}

// The context comes before the stream, which is built on it and must be destroyed first.
struct DictationClient::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;

  // Start receives a callback that it must have called once with the final result. After a timeout
  // the socket is closed, so the client cannot be used for further operations.
  template <class Start>
  beast::error_code run(std::chrono::milliseconds limit, Start&& start) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec) {
      result = ec;
      done = true;
    });
    return run_bounded(ioc, ws.next_layer(), limit, done, result);
  }
};

DictationClient::DictationClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DictationClient::DictationClient(DictationClient&&) noexcept = default;
// Defaulted here because destroying the unique_ptr needs the complete Impl.
DictationClient::~DictationClient() = default;

// Opens the TCP connection, then performs the WebSocket handshake on it. The inner handlers
// capture by copy, since they run after the outer lambda has returned and its done parameter is
// gone.
std::expected<DictationClient, std::string> DictationClient::connect(uint16_t port, const RequestHeaders& headers,
                                                                     std::chrono::milliseconds limit) {
  auto impl = std::make_unique<Impl>();
  impl->ws.read_message_max(64u * 1024 * 1024);
  auto* ws = &impl->ws;
  const std::string host = host_header(port, headers);
  const auto token = headers.token;
  auto ec = impl->run(limit, [&](auto done) {
    ws->next_layer().async_connect({net::ip::make_address("127.0.0.1"), port}, [=](beast::error_code ec) {
      if (ec) return done(ec);
      // Must be set before the handshake, because it adds the token to the upgrade request.
      ws->set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
        if (token) req.set("x-brindor-token", *token);
      }));
      ws->async_handshake(host, "/ws/transcribe", [=](beast::error_code ec) { done(ec); });
    });
  });
  if (ec) return std::unexpected(fmt::format("connect: {}", ec.message()));
  return DictationClient(std::move(impl));
}

std::expected<void, std::string> DictationClient::send_text(const std::string& text, std::chrono::milliseconds limit) {
  auto* ws = &impl_->ws;
  auto ec = impl_->run(limit, [&](auto done) {
    // The text or binary mode stays set on the stream, so each send chooses its own.
    ws->text(true);
    // The buffer only refers to the caller's string; waiting for the write to finish keeps that
    // string alive long enough.
    ws->async_write(net::buffer(text), [=](beast::error_code ec, size_t) { done(ec); });
  });
  if (ec) return std::unexpected(fmt::format("send: {}", ec.message()));
  return {};
}

std::expected<void, std::string> DictationClient::send_binary(const std::string& bytes, std::chrono::milliseconds limit) {
  auto* ws = &impl_->ws;
  auto ec = impl_->run(limit, [&](auto done) {
    ws->binary(true);
    ws->async_write(net::buffer(bytes), [=](beast::error_code ec, size_t) { done(ec); });
  });
  if (ec) return std::unexpected(fmt::format("send: {}", ec.message()));
  return {};
}

std::expected<DictationClient::Frame, std::string> DictationClient::read(std::chrono::milliseconds limit) {
  auto* ws = &impl_->ws;
  auto* buffer = &impl_->buffer;
  // Reading appends to the buffer, so the previous message is removed first.
  buffer->consume(buffer->size());
  auto ec = impl_->run(limit, [&](auto done) {
    ws->async_read(*buffer, [=](beast::error_code ec, size_t) { done(ec); });
  });
  // A close by the peer carries its code, and running out of time is an error. Any other failure,
  // such as a connection dropped without a closing handshake, is reported as Closed with -1.
  if (ec == websocket::error::closed) return Closed{static_cast<int>(ws->reason().code)};
  if (ec == beast::error::timeout) return std::unexpected(std::string("read: timed out"));
  if (ec) return Closed{-1};
  return Text{beast::buffers_to_string(buffer->data())};
}

void DictationClient::close() {
  auto* ws = &impl_->ws;
  // Waits up to two seconds for the peer to answer the close; the outcome is ignored, and at the
  // limit the socket is simply closed.
  impl_->run(std::chrono::milliseconds(2000), [&](auto done) {
    ws->async_close(websocket::close_code::normal, [=](beast::error_code ec) { done(ec); });
  });
}

// The pointer refers into frames and is valid only while that list is neither changed nor
// destroyed.
const nlohmann::json* Exchange::terminal() const {
  for (const auto& f : frames) {
    const auto type = f.value("type", "");
    if (type == "transcript" || type == "error") return &f;
  }
  return nullptr;
}

std::string start_frame(const std::string& session_id, bool progress, std::optional<std::string> language) {
  // The ordered type keeps "type" first; the plain json type would sort the keys.
  nlohmann::ordered_json j;
  j["type"] = "start";
  j["session_id"] = session_id;
  j["sample_rate"] = 16000;
  if (language) j["language"] = *language;
  if (progress) j["progress"] = true;
  return j.dump();
}

Exchange dictate(uint16_t port, const std::string& token, const std::string& pcm_bytes, bool progress,
                 std::chrono::milliseconds limit) {
  std::optional<std::string> audio;
  // Without samples no binary frame is sent at all, rather than an empty one.
  if (!pcm_bytes.empty()) audio = pcm_bytes;
  return session(port, token, start_frame("20260301-120000.000Z", progress), audio, limit);
}

Exchange session(uint16_t port, const std::string& token, const std::string& start,
                 const std::optional<std::string>& pcm_bytes, std::chrono::milliseconds limit) {
  Exchange out;
  auto client = DictationClient::connect(port, RequestHeaders{token, std::nullopt});
  if (!client) {
    out.failure = client.error();
    return out;
  }
  auto sent = client->send_text(start);
  // The first failed send skips the rest, so its error is the one reported.
  if (sent && pcm_bytes) sent = client->send_binary(*pcm_bytes);
  if (sent) sent = client->send_text(kEndFrame);
  if (!sent) {
    out.failure = sent.error();
    return out;
  }
  // The limit covers only the reading, and all reads share it: with 10 s, a frame that arrives
  // after 4 s leaves 6 s for the rest. Frames received before a failure stay in the result.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.failure = "no close within the limit";
      return out;
    }
    auto frame = client->read(left);
    if (!frame) {
      out.failure = frame.error();
      return out;
    }
    if (auto* closed = std::get_if<DictationClient::Closed>(&*frame)) {
      out.close_code = closed->code;
      return out;
    }
    auto parsed = nlohmann::json::parse(std::get<DictationClient::Text>(*frame).text, nullptr, false);
    out.frames.push_back(parsed.is_discarded() ? nlohmann::json() : parsed);
  }
}

// Walks the chunks after the 12-byte RIFF header and returns the contents of the first "data"
// chunk, or an empty string when there is none.
std::string pcm_of_wav(const std::string& wav) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    // Sizes are little-endian, so the highest byte is taken first: 00 7D 00 00 gives 32000.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(wav[at + static_cast<size_t>(i)]);
    return v;
  };
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const uint32_t size = u32(at + 4);
    // A declared size larger than what remains is cut to the end of the file.
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, std::min<size_t>(size, wav.size() - at - 8));
    // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace brindor::voice_server::testkit
