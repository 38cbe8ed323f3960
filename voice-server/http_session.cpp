/*
 * Reads HTTP requests off one accepted socket, checks and routes them, and writes back a whole
 * reply, a server-sent event stream or a hand-over to the dictation code. Control runs as a chain
 * of asynchronous steps: head, token and host check, body, route, reply, then the next head if the
 * connection stays open. Routes that may block run on the job runner, and their results are posted
 * back to the stream's executor, where the socket work is done. An event stream adds a queue that
 * job threads feed through posts and that one write at a time empties. Each pending handler holds
 * a shared pointer to its session, which keeps it alive without an owner.
 */
#include "voice-server/http_session.h"

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "util/log.h"
#include "voice-server/auth.h"
#include "voice-server/dictation_session.h"
#include "voice-server/service.h"

namespace brindor::voice_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

constexpr std::string_view kLog = "brindor::voice_server";
constexpr std::string_view kTranscribePath = "/ws/transcribe";
constexpr auto kStreamWriteTimeout = std::chrono::seconds(120);
// Largest accepted body, 16 MiB; the parser fails the read beyond it, and the connection is then
// closed without a reply.
constexpr size_t kMaxRequestBody = 16 * 1024 * 1024;
constexpr unsigned kMaxHeaderBytes = 16 * 1024;
// After a refusal on the head: how long and how much of a body in flight is read and dropped.
constexpr auto kDrainLimit = std::chrono::seconds(1);
constexpr size_t kMaxDrainBytes = 1024 * 1024;

// Cuts the query off, so "/ws/transcribe?lang=en" is matched and logged as "/ws/transcribe".
std::string_view path_of(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// A route that throws answers 500 rather than leaving its client waiting.
RouteOutcome guarded(const Route& route, Service& service, const HttpRequest& request) {
  try {
    return route.handle(service, request);
  } catch (const std::exception& e) {
    util::log::error(kLog, "http: {} {} failed: {}", request.method, request.path, e.what());
    return refusal_reply(500, fmt::format("internal error: {}", e.what()));
  }
}

// Must be held by a shared pointer, since the steps call shared_from_this. The session is
// destroyed, and its socket with it, once no handler or job holds it any more.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {}

  void run() { read_request(); }

 private:
  // The job's side of an event stream. Its calls come from a job thread, so it never touches the
  // queue directly: it formats the frame there and posts it to the executor. The shared pointer
  // keeps the session alive while the job runs, even after the client has left.
  class Sink final : public EventSink {
   public:
    explicit Sink(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}
    void send(std::string_view event, const json& data) override {
      auto frame = std::make_shared<std::string>(sse_frame(event, data));
      net::post(session_->stream_.get_executor(), [s = session_, frame] { s->queue_chunk(frame); });
    }
    bool gone() const override { return session_->gone_.load(); }

   private:
    std::shared_ptr<HttpSession> session_;
  };

  void read_request() {
    // A Beast parser serves a single message, so each request on a kept connection needs a new
    // one. buffer_ is kept, because it may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    parser_->header_limit(kMaxHeaderBytes);
    // One deadline for the whole request: the body read does not renew it, so head, go-ahead and
    // body share these 30 seconds.
    stream_.expires_after(kRequestTimeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->on_request(ec);
      if (self->refused_on_head()) return;
      self->continue_if_asked();
    });
  }

  // The token and the Host are checked on the head: a stranger's body is never read, nor asked for.
  bool refused_on_head() {
    const auto& head = parser_->get();
    Service& service = shared_.service;
    std::optional<HttpReply> refusal;
    std::string_view why;
    // The token comes first, so a request with both a wrong token and a wrong host gets 401, not
    // 403.
    if (!token_matches(head[kTokenHeader], service.env().token)) {
      refusal = refusal_reply(401, "missing or wrong token");
      why = "missing or wrong token";
    } else if (!host_allowed(head[http::field::host], shared_.port)) {
      refusal = refusal_reply(403, "host not allowed");
      why = "host not allowed";
    }
    if (!refusal) return false;
    service.counters().refused++;
    util::log::warn(kLog, "http: refused {} {}: {}", std::string(head.method_string()),
                    std::string(path_of(head.target())), why);
    refuse(head.version(), std::move(*refusal));
    return true;
  }

  // The refusal, then a close that lets a body already on its way drain first,
  // so the client reads the answer instead of a reset connection.
  void refuse(unsigned version, HttpReply r) {
    // The response lives in a shared pointer that the handler captures, because the asynchronous
    // write refers to it until it completes.
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), version);
    res->set(http::field::server, kServerName);
    res->set(http::field::content_type, r.content_type);
    // The body stays unread, so its bytes would be taken for the next request if the connection
    // were kept.
    res->keep_alive(false);
    res->body() = std::move(r.body);
    res->prepare_payload();
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) return self->close();
      beast::error_code ignored;
      // Closes only the sending side: the client sees the end of the answer while its own bytes
      // can still be received.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      // Set once for the whole drain, not per read, so a client that trickles bytes cannot stretch
      // it.
      self->stream_.expires_after(kDrainLimit);
      self->drain();
    });
  }

  // Reads and drops until the client closes, the time runs out or the byte limit is passed. With
  // full 4096-byte reads, 256 of them reach 1 MiB exactly and the 257th closes the connection.
  void drain() {
    stream_.async_read_some(net::buffer(drain_buf_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kMaxDrainBytes) return self->close();
      self->drain();
    });
  }

  // A client that asks before sending its body gets the go-ahead at once instead of waiting for it.
  void continue_if_asked() {
    const auto& head = parser_->get();
    if (!beast::iequals(head[http::field::expect], "100-continue")) return read_body();
    auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
    http::async_write(stream_, *go, [self = shared_from_this(), go](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->read_body();
    });
  }

  void read_body() {
    // Continues with the same parser, which already holds the head, and with body bytes that came
    // along with it in buffer_.
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  void on_request(beast::error_code ec) {
    if (ec) {
      // A client closing between requests and an idle connection running out of time are ordinary
      // ends, so they are not logged.
      if (ec != http::error::end_of_stream && ec != beast::error::timeout) {
        util::log::debug(kLog, "http: dropped a request: {}", ec.message());
      }
      return close();
    }
    auto req = parser_->release();
    Service& service = shared_.service;
    const std::string path(path_of(req.target()));
    const std::string method(req.method_string());

    // Upgrades are settled before the route table, which therefore never sees them.
    if (websocket::is_upgrade(req)) {
      if (path != kTranscribePath) return reply(req, refusal_reply(404, "no such WebSocket"), false);
      // The request deadline is still armed here and would otherwise cut the dictation off after
      // 30 seconds.
      stream_.expires_never();
      // The stream is moved away, so this session must start nothing more on it; it ends when this
      // handler returns.
      serve_dictation(std::move(stream_), shared_, std::move(req));
      return;
    }
    // Set by the lookup when the path exists under another method, which turns a 404 into a 405.
    bool path_known = false;
    const Route* route = find_route(shared_.routes, method, path, path_known);
    if (!route) {
      return reply(req, path_known ? refusal_reply(405, "method not allowed") : refusal_reply(404, "not found"),
                   req.keep_alive());
    }
    // The body moves into the route's request; what remains in `head` still supplies the version,
    // the keep-alive wish and the log text for the reply.
    HttpRequest request{method, path, std::move(req.body())};
    req.body().clear();
    auto head = std::make_shared<http::request<http::string_body>>(std::move(req));
    if (route->run_on == RunOn::NetworkThread) {
      return respond(head, guarded(*route, service, request));
    }
    stream_.expires_never();  // the job may take minutes; the client holds its own limit
    shared_.jobs.run([self = shared_from_this(), route, request = std::move(request), head] {
      auto outcome = guarded(*route, self->shared_.service, request);
      // The job thread must not write to the socket itself, so the outcome travels back to the
      // executor first.
      net::post(self->stream_.get_executor(),
                [self, head, outcome = std::move(outcome)]() mutable { self->respond(head, std::move(outcome)); });
    });
  }

  void respond(const std::shared_ptr<http::request<http::string_body>>& head, RouteOutcome outcome) {
    if (auto* r = std::get_if<HttpReply>(&outcome)) {
      if (r->status >= 400) util::log::info(kLog, "http: {} {} -> {}", head->method_string(), head->target(), r->status);
      return reply(*head, std::move(*r), head->keep_alive());
    }
    start_stream(*head, std::move(std::get<StreamBody>(outcome)));
  }

  void reply(const http::request<http::string_body>& req, HttpReply r, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), req.version());
    res->set(http::field::server, kServerName);
    res->set(http::field::content_type, r.content_type);
    res->keep_alive(keep_alive);
    res->body() = std::move(r.body);
    res->prepare_payload();
    // Arms the timer again, which was switched off if the route ran as a job.
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, size_t) {
      if (ec || !keep_alive) return self->close();
      self->read_request();
    });
  }

  void start_stream(const http::request<http::string_body>& req, StreamBody body) {
    // The response and its serializer are members because the serializer refers to the response
    // and must outlive the header write. Only the header goes through it; the chunks are framed by
    // hand in write_chunk.
    stream_res_.emplace(http::status::ok, req.version());
    stream_res_->set(http::field::server, kServerName);
    stream_res_->set(http::field::content_type, "text/event-stream");
    stream_res_->set(http::field::cache_control, "no-cache");
    stream_res_->keep_alive(false);
    stream_res_->chunked(true);
    serializer_.emplace(*stream_res_);
    stream_.expires_after(kStreamWriteTimeout);
    http::async_write_header(stream_, *serializer_, [self = shared_from_this(), body = std::move(body)](beast::error_code ec, size_t) {
      // The header did not reach the client, so the body is never started.
      if (ec) {
        self->gone_.store(true);
        return;
      }
      self->shared_.jobs.run([self, body] {
        Sink sink(self);
        try {
          body(sink);
        } catch (const std::exception& e) {
          util::log::error(kLog, "http: a stream failed: {}", e.what());
          // The 200 status is already sent, so a failure can only be told as an event inside the
          // stream.
          sink.send("error", json{{"message", fmt::format("internal error: {}", e.what())}});
        }
        // Posted after the sink's last frame, so the end is queued behind the frames the body
        // sent.
        net::post(self->stream_.get_executor(), [self] { self->finish_stream(); });
      });
    });
  }

  void queue_chunk(std::shared_ptr<std::string> frame) {
    if (gone_.load()) return;
    chunks_.push_back(std::move(frame));
    // With a write under way the frame just waits; that write's handler calls write_chunk again.
    // Two overlapping writes would mix their bytes.
    if (!writing_) write_chunk();
  }

  void finish_stream() {
    stream_done_ = true;
    if (!writing_) write_chunk();
  }

  // Sends the front frame, or the closing chunk once the queue is empty and the body has ended. An
  // empty queue before that end leaves the stream idle until the next frame is queued.
  void write_chunk() {
    if (gone_.load()) return;
    if (chunks_.empty()) {
      if (!stream_done_ || last_sent_) return;
      last_sent_ = true;
      writing_ = true;
      stream_.expires_after(kStreamWriteTimeout);
      net::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](beast::error_code, size_t) {
        self->writing_ = false;
        self->close();
      });
      return;
    }
    writing_ = true;
    // The chunk refers to the string's bytes without copying them, so the handler captures the
    // frame to keep them valid.
    auto frame = chunks_.front();
    // Renewed for each chunk: a stream may last for hours as long as no single write takes over
    // 120 seconds.
    stream_.expires_after(kStreamWriteTimeout);
    net::async_write(stream_, http::make_chunk(net::buffer(*frame)),
                     [self = shared_from_this(), frame](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       self->chunks_.pop_front();
                       if (ec) {
                         // From here Sink::gone() tells the job that nobody listens, and later
                         // frames are dropped on arrival.
                         self->gone_.store(true);
                         self->chunks_.clear();
                         return;
                       }
                       self->write_chunk();
                     });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> stream_res_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  std::deque<std::shared_ptr<std::string>> chunks_;
  bool writing_ = false;
  bool stream_done_ = false;
  bool last_sent_ = false;
  // Atomic because the job thread reads it through the sink while the network side sets it.
  std::atomic<bool> gone_{false};
  std::array<char, 4096> drain_buf_{};
  size_t drained_ = 0;
};

}  // namespace

// The shared pointer must exist before run(), because the first read already calls
// shared_from_this.
void serve_http(tcp::socket socket, Shared& shared) { std::make_shared<HttpSession>(std::move(socket), shared)->run(); }

}  // namespace brindor::voice_server
