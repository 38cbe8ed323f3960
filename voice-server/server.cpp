#include "voice-server/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <csignal>
#include <deque>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "util/log.h"
#include "util/thread.h"
#include "voice-server/auth.h"
#include "voice-server/dictation.h"
#include "voice-server/endpoints.h"
#include "voice-server/service.h"
#include "voice-server/wav.h"

namespace brindor::voice_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

constexpr std::string_view kLog = "brindor::voice_server";
constexpr std::string_view kServerName = "voice-server";
constexpr std::string_view kTranscribePath = "/ws/transcribe";
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kStreamWriteTimeout = std::chrono::seconds(120);
// Between two frames of a session; a client sends its three frames at once.
constexpr auto kFrameWait = std::chrono::seconds(10);
constexpr size_t kMaxRequestBody = 16 * 1024 * 1024;
constexpr unsigned kMaxHeaderBytes = 16 * 1024;
// After a refusal on the head: how long and how much of a body in flight is read and dropped.
constexpr auto kDrainLimit = std::chrono::seconds(1);
constexpr size_t kMaxDrainBytes = 1024 * 1024;

std::string_view path_of(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Blocking work (decoding, copying models) runs on a thread of its own, so
// that the network threads stay free and a long job never queues behind
// another. The runner owns those threads: a stop waits for them and joins
// them, so nothing a job holds outlives the server it belongs to.
class JobRunner {
 public:
  JobRunner() = default;
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;
  ~JobRunner() { join_all(); }

  void join_all() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return finished_.size() == threads_.size(); });
    join_finished(lock);
  }

  void run(std::function<void()> job) {
    auto task = std::make_shared<std::function<void()>>(std::move(job));
    std::unique_lock lock(mu_);
    join_finished(lock);
    const uint64_t id = next_id_++;
    // Holding the lock while the thread starts keeps its end from being
    // recorded before its handle is.
    auto thread = util::spawn_named("voice-job", [this, id, task] {
      run_guarded(*task);
      // What the job captured (a session and its socket) goes before the
      // job counts as done; a waiter may tear the server down right after.
      *task = nullptr;
      std::lock_guard done(mu_);
      finished_.push_back(id);
      idle_.notify_all();
    });
    if (!thread) {
      lock.unlock();
      util::log::error(kLog, "voice-server: {}; running the job in place", thread.error().message);
      run_guarded(*task);
      return;
    }
    threads_.emplace(id, std::move(*thread));
  }

  // True when every job ended within the limit; the ended ones are joined.
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    const bool idle = idle_.wait_for(lock, limit, [this] { return finished_.size() == threads_.size(); });
    join_finished(lock);
    return idle;
  }

 private:
  static void run_guarded(std::function<void()>& job) {
    try {
      job();
    } catch (const std::exception& e) {
      util::log::error(kLog, "voice-server: a job failed: {}", e.what());
    }
  }

  // A finished thread has only its exit left, so the join is short.
  void join_finished(std::unique_lock<std::mutex>& lock) {
    std::vector<util::JoinHandle> ended;
    for (uint64_t id : finished_) {
      auto it = threads_.find(id);
      ended.push_back(std::move(it->second));
      threads_.erase(it);
    }
    finished_.clear();
    lock.unlock();
    for (auto& t : ended) t.join();
    lock.lock();
  }

  std::mutex mu_;
  std::condition_variable idle_;
  std::map<uint64_t, util::JoinHandle> threads_;
  std::vector<uint64_t> finished_;
  uint64_t next_id_ = 0;
};

struct Shared {
  Service& service;
  std::vector<Route> routes;
  JobRunner jobs;
  uint16_t port = 0;
};

// ---- the dictation WebSocket ----

class DictationSession : public std::enable_shared_from_this<DictationSession> {
 public:
  DictationSession(beast::tcp_stream stream, Shared& shared)
      : ws_(std::move(stream)), shared_(shared), timer_(ws_.get_executor()) {}

  ~DictationSession() { cancel_.store(true); }

  void run(http::request<http::string_body> req) {
    upgrade_ = std::move(req);
    ws_.set_option(websocket::stream_base::timeout{kRequestTimeout, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    ws_.read_message_max(kMaxControlFrameBytes);
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->read_next();
    });
  }

 private:
  enum class Phase { Reading, Decoding, Done };

  void read_next() {
    if (phase_ == Phase::Reading) arm_frame_timer();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void arm_frame_timer() {
    timer_.expires_after(kFrameWait);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->phase_ != Phase::Reading) return;
      self->fail(kBadRequest, fmt::format("no end frame within {} s", kFrameWait.count()));
    });
  }

  void on_read(beast::error_code ec) {
    timer_.cancel();
    if (ec) {
      // The client closed or went away: a decode for it can stop.
      cancel_.store(true);
      if (ec == websocket::error::message_too_big) {
        util::log::warn(kLog, "ws: session={} refused a frame above the size limit", protocol_.session_id());
      }
      return;
    }
    const std::string frame = beast::buffers_to_string(buffer_.data());
    const bool text = ws_.got_text();
    buffer_.consume(buffer_.size());
    if (phase_ != Phase::Reading) return read_next();  // nothing more is expected; wait for the close

    auto outcome = text ? protocol_.on_text(frame) : protocol_.on_binary(frame);
    switch (outcome.step) {
      case DictationProtocol::Step::Fail: fail(outcome.code, outcome.message); break;
      case DictationProtocol::Step::Complete: begin_decoding(); break;
      case DictationProtocol::Step::Continue:
        // Only the one audio frame may be large.
        ws_.read_message_max(protocol_.started() && text ? kMaxAudioFrameBytes : kMaxControlFrameBytes);
        break;
    }
    read_next();
  }

  void fail(std::string_view code, std::string message) {
    util::log::info(kLog, "ws: session={} refused: {}", protocol_.session_id(), message);
    shared_.service.counters().errors++;
    send_terminal(error_frame(protocol_.session_id(), code, message));
  }

  void begin_decoding() {
    phase_ = Phase::Decoding;
    Service& service = shared_.service;
    service.counters().sessions++;
    const auto ended_at = std::chrono::steady_clock::now();
    auto samples = std::make_shared<std::vector<int16_t>>(protocol_.take_samples());
    const double audio_s = static_cast<double>(samples->size()) / kSampleRate;
    const Promise promise = promise_for(audio_s);
    const std::string engine = service.active_key();
    const std::string session = protocol_.session_id();
    enqueue(started_frame(session, audio_s, promise, engine), false);

    const auto deadline = ended_at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(promise.deadline_s));
    const bool progress = protocol_.start().progress;
    const bool words = protocol_.start().words;
    const bool rewrite = protocol_.start().rewrite;
    shared_.jobs.run([self = shared_from_this(), samples, deadline, progress, words, rewrite, engine, session, ended_at,
                      promise, audio_s] {
      Service& service = self->shared_.service;
      DecodeControl control;
      control.deadline = deadline;
      control.cancel = &self->cancel_;
      control.stopping = &service.stopping();
      if (progress) {
        control.on_progress = [self, engine, session](const Progress& p) {
          net::post(self->ws_.get_executor(),
                    [self, frame = progress_frame(session, p, engine)] { self->enqueue(frame, false); });
        };
      }
      auto heard = service.transcribe(engine, Purpose::Dictation, *samples, control, rewrite);
      std::string frame;
      if (heard) {
        TranscriptFrame t{session, heard->text, ms_since(ended_at), heard->decode_ms, std::string(kBackend),
                          heard->model_state, heard->corrections};
        if (words) {
          // Unrewritten, the text is exactly the words heard.
          if (!rewrite) t.text = joined_words(heard->words);
          t.words = heard->words;
          t.engine = engine;
        }
        frame = transcript_frame(t);
        service.counters().transcripts++;
        util::log::info(kLog, "ws: session={} audio={:.2f}s decoded in {:.0f}ms (waited {:.0f}ms) words={} corrections={}",
                        session, audio_s, heard->decode_ms, heard->wait_ms,
                        heard->text.empty() ? 0 : std::count(heard->text.begin(), heard->text.end(), ' ') + 1,
                        heard->corrections.size());
      } else {
        const auto& e = heard.error();
        service.counters().errors++;
        util::log::warn(kLog, "ws: session={} failed ({}): {}", session, e.code, e.message);
        if (e.code == "timeout") {
          const std::string missed = fmt::format("no transcript within the {:.1f} s deadline", promise.deadline_s);
          frame = error_frame(session, e.code, missed, engine, fmt::format("{} ({})", missed, e.message));
        } else if (e.code == "cancelled") {
          frame = error_frame(session, "shutting_down", "voice-server stopped before the transcript", engine);
        } else {
          frame = error_frame(session, e.code, e.message, engine);
        }
      }
      net::post(self->ws_.get_executor(), [self, frame = std::move(frame)] { self->send_terminal(frame); });
    });
  }

  void send_terminal(std::string frame) {
    if (terminal_sent_) return;
    terminal_sent_ = true;
    phase_ = Phase::Done;
    enqueue(std::move(frame), true);
  }

  void enqueue(std::string frame, bool close_after) {
    if (closing_) return;
    queue_.push_back({std::move(frame), close_after});
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front().first), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      const bool close_after = self->queue_.front().second;
      self->queue_.pop_front();
      if (ec) {
        self->cancel_.store(true);
        self->queue_.clear();
        return;
      }
      if (close_after) {
        self->closing_ = true;
        self->queue_.clear();
        self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        return;
      }
      self->write_next();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  Shared& shared_;
  net::steady_timer timer_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  DictationProtocol protocol_;
  Phase phase_ = Phase::Reading;
  std::atomic<bool> cancel_{false};
  std::deque<std::pair<std::string, bool>> queue_;
  bool writing_ = false;
  bool terminal_sent_ = false;
  bool closing_ = false;
};

// ---- HTTP ----

// A route that throws answers 500 rather than leaving its client waiting.
RouteOutcome guarded(const Route& route, Service& service, const HttpRequest& request) {
  try {
    return route.handle(service, request);
  } catch (const std::exception& e) {
    util::log::error(kLog, "http: {} {} failed: {}", request.method, request.path, e.what());
    return refusal_reply(500, fmt::format("internal error: {}", e.what()));
  }
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {}

  void run() { read_request(); }

 private:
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
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    parser_->header_limit(kMaxHeaderBytes);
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
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), version);
    res->set(http::field::server, kServerName);
    res->set(http::field::content_type, r.content_type);
    res->keep_alive(false);
    res->body() = std::move(r.body);
    res->prepare_payload();
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) return self->close();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.expires_after(kDrainLimit);
      self->drain();
    });
  }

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
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  void on_request(beast::error_code ec) {
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout) {
        util::log::debug(kLog, "http: dropped a request: {}", ec.message());
      }
      return close();
    }
    auto req = parser_->release();
    Service& service = shared_.service;
    const std::string path(path_of(req.target()));
    const std::string method(req.method_string());

    if (websocket::is_upgrade(req)) {
      if (path != kTranscribePath) return reply(req, refusal_reply(404, "no such WebSocket"), false);
      stream_.expires_never();
      std::make_shared<DictationSession>(std::move(stream_), shared_)->run(std::move(req));
      return;
    }
    bool path_known = false;
    const Route* route = find_route(shared_.routes, method, path, path_known);
    if (!route) {
      return reply(req, path_known ? refusal_reply(405, "method not allowed") : refusal_reply(404, "not found"),
                   req.keep_alive());
    }
    HttpRequest request{method, path, std::move(req.body())};
    req.body().clear();
    auto head = std::make_shared<http::request<http::string_body>>(std::move(req));
    if (route->run_on == RunOn::NetworkThread) {
      return respond(head, guarded(*route, service, request));
    }
    stream_.expires_never();  // the job may take minutes; the client holds its own limit
    shared_.jobs.run([self = shared_from_this(), route, request = std::move(request), head] {
      auto outcome = guarded(*route, self->shared_.service, request);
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
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, size_t) {
      if (ec || !keep_alive) return self->close();
      self->read_request();
    });
  }

  void start_stream(const http::request<http::string_body>& req, StreamBody body) {
    stream_res_.emplace(http::status::ok, req.version());
    stream_res_->set(http::field::server, kServerName);
    stream_res_->set(http::field::content_type, "text/event-stream");
    stream_res_->set(http::field::cache_control, "no-cache");
    stream_res_->keep_alive(false);
    stream_res_->chunked(true);
    serializer_.emplace(*stream_res_);
    stream_.expires_after(kStreamWriteTimeout);
    http::async_write_header(stream_, *serializer_, [self = shared_from_this(), body = std::move(body)](beast::error_code ec, size_t) {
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
          sink.send("error", json{{"message", fmt::format("internal error: {}", e.what())}});
        }
        net::post(self->stream_.get_executor(), [self] { self->finish_stream(); });
      });
    });
  }

  void queue_chunk(std::shared_ptr<std::string> frame) {
    if (gone_.load()) return;
    chunks_.push_back(std::move(frame));
    if (!writing_) write_chunk();
  }

  void finish_stream() {
    stream_done_ = true;
    if (!writing_) write_chunk();
  }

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
    auto frame = chunks_.front();
    stream_.expires_after(kStreamWriteTimeout);
    net::async_write(stream_, http::make_chunk(net::buffer(*frame)),
                     [self = shared_from_this(), frame](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       self->chunks_.pop_front();
                       if (ec) {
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
  std::atomic<bool> gone_{false};
  std::array<char, 4096> drain_buf_{};
  size_t drained_ = 0;
};

}  // namespace

struct Server::Impl {
  Impl(Service& service, BindAddress bind)
      : shared{service, make_routes(service), {}, 0}, bind(std::move(bind)), acceptor(net::make_strand(ioc)), signals(ioc) {}
  // The jobs post to the io_context and hold sessions on it, so they end first.
  ~Impl() { shared.jobs.join_all(); }

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) std::make_shared<HttpSession>(std::move(socket), shared)->run();
      accept();
    });
  }

  void stop() {
    shared.service.stopping().store(true);
    // On the acceptor's strand, where its accept handler also runs.
    net::post(acceptor.get_executor(), [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      signals.cancel(ignored);
      ioc.stop();
    });
  }

  Shared shared;
  BindAddress bind;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::signal_set signals;
};

Server::Server(Service& service, BindAddress bind) : impl_(std::make_unique<Impl>(service, std::move(bind))) {}

Server::~Server() = default;

std::expected<uint16_t, std::string> Server::bind() {
  beast::error_code ec;
  const auto address = net::ip::make_address(impl_->bind.host, ec);
  if (ec) return std::unexpected(fmt::format("bad address {}: {}", impl_->bind.host, ec.message()));
  const tcp::endpoint endpoint(address, impl_->bind.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected(fmt::format("bind {}:{}: {}", impl_->bind.host, impl_->bind.port, ec.message()));
  impl_->shared.port = acceptor.local_endpoint().port();
  return impl_->shared.port;
}

std::expected<uint16_t, std::string> Server::listen() {
  auto& acceptor = impl_->acceptor;
  if (!acceptor.is_open()) {
    if (auto bound = bind(); !bound) return bound;
  }
  beast::error_code ec;
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("listen {}:{}: {}", impl_->bind.host, impl_->shared.port, ec.message()));
  return impl_->shared.port;
}

void Server::run(size_t threads) {
  impl_->signals.add(SIGTERM);
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGHUP);
  impl_->signals.async_wait([this](beast::error_code ec, int signal) {
    if (ec) return;
    util::log::info(kLog, "voice-server: stopping on signal {}", signal);
    stop();
  });
  impl_->accept();
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) pool.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : pool) t.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

void Server::stop() { impl_->stop(); }

bool Server::wait_for_jobs(int limit_ms) { return impl_->shared.jobs.wait_idle(std::chrono::milliseconds(limit_ms)); }

}  // namespace brindor::voice_server
