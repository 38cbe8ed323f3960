/*
 * Carries one recorded clip to the sidecar over a websocket and returns its transcript or a typed
 * error. The public entry points all end in `transcribe_within`, which builds a fresh `Attempt`
 * with its own event loop and drives it on the calling thread: connect, start frame, audio, end
 * frame, then reading until a transcript, an error or a lost connection. A `Ceiling` holds the
 * deadline that bounds these steps; it starts from a fallback and is replaced when the sidecar
 * states its own deadline. The free functions before `Attempt` check addresses, compute deadlines
 * and turn sidecar codes into `ClientError` values.
 */
#include "inference/transport.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "inference/address.h"
#include "inference/sidecar_token.h"
#include "inference/ws_frame.h"
#include "util/log.h"

namespace brindor::inference::transport {

namespace {

// One day, used in place of a wait so long that adding it to the clock would overflow.
constexpr std::chrono::seconds kOverflowDeadline{86'400};

// --- error texts of the connection (each used once) ------------------------
constexpr std::string_view kBuildWsRequest = "build ws request {}: {}";
constexpr std::string_view kWsTokenHeader = "ws token header: {}";

// Compares against `max() - b` rather than adding first, because signed overflow is undefined and
// could not be detected afterwards. Only a positive `b` can overflow upwards, so a zero or
// negative one takes the plain sum.
Duration saturating_add(Duration a, Duration b) {
  if (b > Duration::zero() && a > Duration::max() - b) return Duration::max();
  return a + b;
}

// `d` may be as large as `Duration::max()`, which `from_sidecar` yields for a huge stated
// deadline. Measuring the room left on the clock first keeps the sum from wrapping into the past,
// which would look like an immediate timeout.
util::Instant deadline_after(util::Instant now, Duration d) {
  if (d > util::Instant::max() - now) return now + kOverflowDeadline;
  return now + std::chrono::duration_cast<util::Instant::duration>(d);
}

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }


}  // namespace

// ---------------------------------------------------------------------------
// Progress, ceiling, errors

std::optional<ProgressRecord> progress_from_fields(std::optional<double> audio_s, std::optional<double> total_s,
                                                   std::optional<uint32_t> chunk, std::optional<uint32_t> chunks,
                                                   std::optional<std::string> engine) {
  // Both times are required, while chunk numbers and engine may be absent without losing the
  // record.
  if (!audio_s || !total_s) return std::nullopt;
  if (!std::isfinite(*audio_s) || *audio_s < 0) return std::nullopt;
  // Zero is refused here but accepted for `audio_s`, so a returned record has a positive total and
  // a position from 0 up to that total.
  if (!std::isfinite(*total_s) || *total_s <= 0) return std::nullopt;
  ProgressRecord r;
  r.engine = std::move(engine);
  r.chunk = chunk;
  r.chunks = chunks;
  // A position past the end is clamped rather than rejected: 31.2 s of a 30 s clip is reported as
  // 30 s.
  r.audio_s = std::min(*audio_s, *total_s);
  r.total_s = *total_s;
  return r;
}

std::string_view phase_text(Phase phase) {
  switch (phase) {
    case Phase::Handshake: return "the websocket handshake";
    case Phase::StartFrame: return "the start frame";
    case Phase::AudioSend: return "the audio send";
    case Phase::EndFrame: return "the end frame";
    case Phase::Transcription: return "the transcription";
  }
  // Reached only by a value outside the listed enumerators; the switch has no default.
  return "the transcription";
}

// Leaves `sidecar_deadline` unset, which is how `breached` knows to word the error as a fallback
// ceiling.
Ceiling Ceiling::start(Duration fallback, Duration margin, util::Instant now) {
  Ceiling c;
  c.deadline = deadline_after(now, fallback);
  c.ceiling = fallback;
  c.margin = margin;
  return c;
}

// Returns an updated copy. The engine is replaced in any case, even by an empty one, but an absent
// or unusable deadline leaves the running deadline, ceiling and margin as they were. A usable one
// counts from `now`, not from the start of the attempt: 90 s stated with a 30 s margin gives 120 s
// from the moment the frame is handled.
Ceiling Ceiling::from_sidecar(const Ceiling& current, std::optional<double> deadline_s,
                              std::optional<std::string> engine, Duration margin, util::Instant now) {
  // 2^64 seconds: the largest deadline a sidecar may state.
  constexpr double kMaxStated = 18446744073709551616.0;
  Ceiling next = current;
  next.engine = std::move(engine);
  if (!deadline_s || !std::isfinite(*deadline_s) || *deadline_s <= 0 || *deadline_s >= kMaxStated) return next;
  // To the nearest nanosecond, saturating where a duration ends.
  double nanos = std::round(*deadline_s * 1e9);
  // The limit is tested while the value is still a double, since casting one that does not fit the
  // integer type is undefined. A tiny deadline such as 1e-10 s rounds to zero nanoseconds and
  // leaves just the margin.
  Duration stated = nanos >= static_cast<double>(Duration::max().count())
                        ? Duration::max()
                        : Duration(static_cast<Duration::rep>(nanos));
  next.sidecar_deadline = stated;
  next.margin = margin;
  next.ceiling = saturating_add(stated, margin);
  next.deadline = deadline_after(now, next.ceiling);
  return next;
}

// The first figure is the whole ceiling, not the time that has passed. With 90 s stated and a 30 s
// margin, the text says 120.0 s, then breaks it into 90.0 s + 30.0 s.
ClientError Ceiling::breached(Phase phase) const {
  std::string text;
  if (sidecar_deadline) {
    text = fmt::format(
        "no terminal frame from the sidecar within {:.1f} s during {} (sidecar deadline {:.1f} s + {:.1f} s margin)",
        seconds_of(ceiling), phase_text(phase), seconds_of(*sidecar_deadline), seconds_of(margin));
  } else {
    text = fmt::format(
        "no terminal frame from the sidecar within {:.1f} s during {} (no deadline stated; fallback ceiling)",
        seconds_of(ceiling), phase_text(phase));
  }
  auto err = ClientError::on_device_stopped(std::move(text), engine, core::state::GuardCause::Timeout);
  // Lets the caller tell a breach of the sidecar's stated deadline from a breach of the fallback
  // without parsing the text.
  err.sidecar_deadline = sidecar_deadline.has_value();
  return err;
}

// Codes fall into three groups: a guard on the device stopped the run, the cloud side was slow, or
// the model is missing. An unlisted code becomes a backend error that keeps the code in its text,
// so code `busy` with message `try later` reads `[busy] try later`.
ClientError map_server_error(std::string_view code, std::string_view message, std::optional<std::string> engine,
                             std::optional<std::string_view> detail) {
  // Moves `engine` out of the enclosing parameter, so it may run once per call; each use below
  // returns at once.
  auto guard = [&](core::state::GuardCause cause) {
    // An empty detail counts as none, so the user does not get a blank message.
    std::string text(detail && !detail->empty() ? *detail : message);
    return ClientError::on_device_stopped(std::move(text), std::move(engine), cause);
  };
  if (code == "not_enough_memory") return guard(core::state::GuardCause::NotEnoughMemory);
  if (code == "memory_watchdog") return guard(core::state::GuardCause::MemoryWatchdog);
  if (code == "timeout") return guard(core::state::GuardCause::Timeout);
  if (code == "local_slow") {
    // Unlike the `timeout` code, this one drops both the engine and the detail and reports the
    // plain message.
    return ClientError::on_device_stopped(std::string(message), std::nullopt, core::state::GuardCause::Timeout);
  }
  if (code == "cohere_slow" || code == "rate_limited" || code == "cohere_upstream") {
    return ClientError::cloud_slow(std::string(message));
  }
  if (code == "model_not_installed") return ClientError::model_not_installed(std::string(message));
  return ClientError::backend(fmt::format("[{}] {}", code, message));
}

// For log lines: 1.5 becomes `1.50s`, and a missing value becomes a dash so it cannot be mistaken
// for zero.
std::string fmt_secs(std::optional<double> seconds) {
  if (!seconds) return "-";
  return fmt::format("{:.2f}s", *seconds);
}

// ---------------------------------------------------------------------------
// The upgrade request

namespace {

std::string_view ws_address_problem(address::AddressError error) {
  switch (error) {
    case address::AddressError::ControlCharacter: return "the address holds a blank or a control character";
    case address::AddressError::NoScheme: return "relative URL without a base";
    case address::AddressError::Credentials: return "credentials in the address are not supported";
    case address::AddressError::BadIpv6: return "invalid IPv6 address";
    case address::AddressError::EmptyHost: return "empty host";
    case address::AddressError::BadPort: return "invalid port number";
  }
  return "invalid address";
}

std::expected<address::Address, std::string> parse_ws_url(std::string_view text) {
  // The scheme is judged before the rest is parsed, so a `wss` address gets the TLS message even
  // when its port is also invalid.
  auto split = address::split_scheme(text);
  if (!split) return std::unexpected(std::string(ws_address_problem(split.error())));
  if (split->scheme == "wss") return std::unexpected(std::string("wss needs TLS, which this client does not speak"));
  if (split->scheme != "ws") return std::unexpected(fmt::format("URL scheme not supported: {}", split->scheme));
  auto parsed = address::parse_after_scheme(std::move(split->scheme), split->rest);
  if (!parsed) return std::unexpected(std::string(ws_address_problem(parsed.error())));
  return std::move(*parsed);
}

}  // namespace

std::expected<WsRequest, ClientError> ws_request_with_token(std::string_view address, std::string_view token) {
  auto url = parse_ws_url(address);
  if (!url) return std::unexpected(ClientError::transport(fmt::format(kBuildWsRequest, address, url.error())));
  // A control byte such as a line break in the token could end the header early and alter the
  // request. The error text leaves the token's value out.
  if (address::has_forbidden_header_byte(token)) {
    return std::unexpected(
        ClientError::transport(fmt::format(kWsTokenHeader, "the value holds a byte a header may not carry")));
  }
  WsRequest req;
  req.host = url->host;
  req.port = url->port.value_or(80);
  req.target = url->target;
  // An IPv6 host needs brackets in the Host header, to set its colons apart from the port, but
  // must stay bare in `req.host` for `make_address`. Host `::1` with port 9000 gives the header
  // `[::1]:9000`.
  req.host_header = url->ipv6 ? "[" + url->host + "]" : url->host;
  // Added only when the address gave a port; the default of 80 is used for connecting but not
  // written here.
  if (url->port) req.host_header += fmt::format(":{}", *url->port);
  req.headers.emplace_back(std::string(kTokenHeader), std::string(token));
  return req;
}

// ---------------------------------------------------------------------------
// Attempts

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr std::string_view kConnect = "connect {}: {}";
constexpr std::string_view kEncodeStart = "encode start: {}";
constexpr std::string_view kSendStart = "send start: {}";
constexpr std::string_view kSendAudio = "send audio: {}";
constexpr std::string_view kSendEnd = "send end: {}";
constexpr std::string_view kRecv = "recv: {}";
// The frame may carry the transcript: the log names its size, never its text,
// and the user sees only that it could not be read.
constexpr std::string_view kUnreadable = "unreadable frame from the sidecar";
constexpr std::string_view kUnreadableLine = "transport: unreadable frame from the sidecar: {}; raw={} bytes";
constexpr std::string_view kViolation = "recv: protocol violation: {}";
// The size in this text repeats `kReadMessageMax`; change both together.
constexpr std::string_view kTooBig = "recv: frame above the 16 MiB limit";
constexpr std::string_view kStreamEnded = "server stream ended without transcript";
constexpr std::string_view kServerClosed = "server closed before sending transcript";
constexpr std::string_view kStartedLine =
    "transport: sidecar started transcription: audio={} deadline={} budget={} engine={} -> client ceiling {:.1f}s";
constexpr std::string_view kUnknownLine = "transport: ignoring unknown frame: {}";
// Binary frames carry nothing this client reads; one line an attempt says they came.
constexpr std::string_view kBinarySkippedLine = "transport: skipping binary frames from the sidecar (first: {} bytes)";

// The close after a terminal frame waits for the sidecar's answer no longer than this.
constexpr Duration kTerminalCloseGrace = std::chrono::milliseconds(500);
// How long the loop may take to hand back operations that were cut off.
constexpr Duration kDrainLimit = std::chrono::seconds(1);
// The clip is masked and written in pieces of this size, still as one frame
// (a multiple of 8, so every piece starts at the same place in the mask).
constexpr size_t kWriteChunk = 256 * 1024;
static_assert(kWriteChunk % 8 == 0);
// The largest frame the sidecar may send.
constexpr size_t kReadMessageMax = 16 * 1024 * 1024;

using Result = std::expected<TranscribeOutcome, ClientError>;

ClientError transport_error(std::string text) { return ClientError::transport(std::move(text)); }

using ws_frame::binary_frame_header;
using ws_frame::mask_copy;
using ws_frame::random_mask_key;

// One attempt on its own event loop, driven step by step from the calling
// thread. Each step runs the loop until its operation completes or the
// ceiling's deadline passes.
class Attempt {
 public:
  // Copies the address but keeps a reference to the callback, which must therefore outlive the
  // attempt.
  Attempt(std::string_view address, Duration margin, const ProgressCallback& on_progress)
      : address_(address), margin_(margin), on_progress_(on_progress) {}

  // Must come before `run`, whose waits all read `ceiling_.deadline`.
  void start_at(Duration fallback, util::Instant now) { ceiling_ = Ceiling::start(fallback, margin_, now); }

  // Good for one call per object, since the connection is not reopened. The helpers return an
  // empty optional on success and the error otherwise, so each step stops the sequence at the
  // first failure.
  Result run(const StartMessage& start, std::span<const uint8_t> pcm, std::string_view token) {
    auto req = ws_request_with_token(address_, token);
    if (!req) return std::unexpected(req.error());
    if (auto failed = connect(*req)) return std::unexpected(*failed);

    auto start_json = start.to_json();
    if (!start_json) return std::unexpected(transport_error(fmt::format(kEncodeStart, start_json.error())));
    ws_.text(true);
    if (auto failed = send(net::buffer(*start_json), Phase::StartFrame, kSendStart)) return std::unexpected(*failed);
    // An empty clip sends no binary frame at all; the end frame then follows the start frame
    // directly.
    if (!pcm.empty()) {
      if (auto failed = send_clip(pcm)) return std::unexpected(*failed);
    }
    ws_.text(true);
    if (auto failed = send(net::buffer(kEndFrame.data(), kEndFrame.size()), Phase::EndFrame, kSendEnd)) {
      return std::unexpected(*failed);
    }
    // Nothing is read before this point, so an error frame the sidecar sends during the upload is
    // seen after the end frame has gone out.
    return read_until_terminal();
  }

 private:
  // Runs the loop until `done` is set; false when the deadline passed first.
  bool run_until(const bool& done, util::Instant deadline) {
    while (!done) {
      // An event loop that runs out of work marks itself stopped and would then return at once
      // without running new operations until restarted.
      if (ioc_.stopped()) ioc_.restart();
      // One handler having run does not mean the awaited one did: a composed operation passes
      // through several, so `done` is checked again. It needs no lock, as handlers run inside this
      // call on the same thread.
      if (ioc_.run_one_until(deadline) > 0 || done) continue;
      // Nothing ran: either the deadline passed or the loop has no work left.
      if (ioc_.stopped() || std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
  }

  // Lets operations that were cut off hand back their handlers.
  void drain(const bool& done) { run_until(done, std::chrono::steady_clock::now() + kDrainLimit); }

  // Drops the connection without a close frame; pending operations end.
  void drop_connection() {
    // Closing the socket makes pending operations complete with an error, but their handlers still
    // have to run; callers follow this with `drain`.
    beast::error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).close(ignored);
  }

  std::optional<ClientError> connect(const WsRequest& req) {
    bool done = false;
    beast::error_code ec;
    tcp::resolver::results_type endpoints;
    std::string service = std::to_string(req.port);
    // A numeric address (the sidecar's) needs no resolver and its helper thread.
    auto numeric = net::ip::make_address(req.host, ec);
    if (!ec) {
      endpoints = tcp::resolver::results_type::create(tcp::endpoint(numeric, req.port), req.host, service);
    } else {
      resolver_.async_resolve(req.host, service, [&](beast::error_code e, tcp::resolver::results_type r) {
        ec = e;
        endpoints = std::move(r);
        done = true;
      });
      if (auto breach = wait_or_breach(done, Phase::Handshake)) return breach;
      if (ec) return connect_error(ec);
    }

    // The resolver branch leaves this true, and the next wait would otherwise return before the
    // connection was made.
    done = false;
    net::async_connect(beast::get_lowest_layer(ws_), endpoints, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (auto breach = wait_or_breach(done, Phase::Handshake)) return breach;
    if (ec) return connect_error(ec);
    // Sends the small start and end frames without waiting to batch them. The result is not acted
    // on, and the handshake overwrites `ec`.
    beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true), ec);

    // Turns off the stream's handshake timer, idle timer and keep-alive pings, so that the waits
    // in this class alone decide when to give up.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                   false});
    // Holds `req` by reference, which is sound because the handshake that calls it finishes inside
    // this method. The options must be set before the handshake starts, since this one adds the
    // token header to the upgrade request.
    ws_.set_option(websocket::stream_base::decorator([&req](websocket::request_type& r) {
      for (const auto& [name, value] : req.headers) r.set(name, value);
    }));
    // Each message written through the stream leaves as a single frame.
    ws_.auto_fragment(false);
    ws_.read_message_max(kReadMessageMax);

    done = false;
    ws_.async_handshake(req.host_header, req.target, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (auto breach = wait_or_breach(done, Phase::Handshake)) return breach;
    if (ec) return connect_error(ec);
    return std::nullopt;
  }

  ClientError connect_error(const beast::error_code& ec) const {
    return transport_error(fmt::format(kConnect, address_, ec.message()));
  }

  // Waits for `done`; at the deadline drops the connection and answers the breach.
  std::optional<ClientError> wait_or_breach(const bool& done, Phase phase) {
    // An empty answer says just that the operation ended in time; it may still have failed, so
    // callers check their `ec` next.
    if (run_until(done, ceiling_.deadline)) return std::nullopt;
    drop_connection();
    // The cut-off handler writes to `done` and `ec` by reference in the caller's frame, so it is
    // run here before that frame goes away.
    drain(done);
    return ceiling_.breached(phase);
  }

  std::optional<ClientError> send(net::const_buffer bytes, Phase phase, std::string_view failure) {
    bool done = false;
    beast::error_code ec;
    // The write does not copy `bytes`; the caller's buffer has to stay alive until the wait below
    // returns.
    ws_.async_write(bytes, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    if (auto breach = wait_or_breach(done, phase)) return breach;
    if (ec) return transport_error(fmt::format(fmt::runtime(failure), ec.message()));
    return std::nullopt;
  }

  // The clip as one masked binary frame, written on the socket itself: the
  // stream masks byte by byte, which would cost more than sending a long clip
  // over loopback. No other write is pending here and the frame is complete,
  // so the stream's own framing state is untouched.
  std::optional<ClientError> send_clip(std::span<const uint8_t> pcm) {
    auto key = random_mask_key();
    // The header states the length of the whole clip, so the later pieces follow as bare payload.
    // If a write fails midway the frame is incomplete, and the attempt ends there.
    std::vector<uint8_t> piece = binary_frame_header(pcm.size(), key);
    size_t header = piece.size();
    for (size_t offset = 0; offset < pcm.size(); offset += kWriteChunk) {
      size_t n = std::min(kWriteChunk, pcm.size() - offset);
      // The first piece keeps room for the header in front; later ones start at the front of the
      // same buffer. A clip of 600,000 bytes goes out as payloads of 262,144, 262,144 and 75,712
      // bytes, without a second full copy in memory.
      piece.resize(header + n);
      mask_copy(pcm.data() + offset, piece.data() + header, n, key);
      bool done = false;
      beast::error_code ec;
      net::async_write(beast::get_lowest_layer(ws_), net::buffer(piece), [&](beast::error_code e, size_t) {
        ec = e;
        done = true;
      });
      if (auto breach = wait_or_breach(done, Phase::AudioSend)) return breach;
      if (ec) return transport_error(fmt::format(kSendAudio, ec.message()));
      // The header has been sent; the next pass overwrites its place with payload.
      header = 0;
    }
    return std::nullopt;
  }

  // Loops over incoming messages until one ends the attempt. Started, progress, unknown and binary
  // frames continue the loop; a transcript, an error frame, an unreadable text, a failed read or a
  // breach returns.
  Result read_until_terminal() {
    beast::flat_buffer buffer;
    for (;;) {
      // A read appends to the buffer, so the previous message has to be removed first.
      buffer.clear();
      bool done = false;
      beast::error_code ec;
      ws_.async_read(buffer, [&](beast::error_code e, size_t) {
        ec = e;
        done = true;
      });
      const ReadWait waited = wait_for_read(done);
      if (waited == ReadWait::Breach) {
        // The read is still pending here. A close may run beside it, and the sidecar thus gets a
        // chance to learn that the client has given up.
        close_within(kBreachCloseGrace);
        drop_connection();
        // `close_within` drains its own handler, not the read's, which still refers to `done`,
        // `ec` and `buffer` in this frame.
        drain(done);
        return std::unexpected(ceiling_.breached(Phase::Transcription));
      }
      if (waited == ReadWait::CloseUnanswered) return std::unexpected(close_unanswered());
      if (ec == websocket::error::closed) return std::unexpected(transport_error(std::string(kServerClosed)));
      // The connection ended without a websocket close frame, which is reported apart from the
      // orderly close above.
      if (ec == net::error::eof || ec == beast::http::error::end_of_stream) {
        return std::unexpected(transport_error(std::string(kStreamEnded)));
      }
      if (ec) return std::unexpected(read_error(ec));
      if (!ws_.got_text()) {
        // `exchange` returns the old flag, so only the first binary frame of the attempt is
        // logged.
        if (!std::exchange(binary_logged_, true)) util::log::info(kTarget, kBinarySkippedLine, buffer.size());
        continue;
      }

      std::string text = beast::buffers_to_string(buffer.data());
      auto message = read_server_message(text);
      if (!message) {
        util::log::warn(kTarget, kUnreadableLine, message.error(), text.size());
        close_within(kTerminalCloseGrace);
        return std::unexpected(transport_error(std::string(kUnreadable)));
      }
      if (auto* t = std::get_if<TranscriptFrame>(&*message)) {
        // The transcript is already in `message`, so the outcome of the close cannot affect it; it
        // can only delay the return.
        close_within(kTerminalCloseGrace);
        return TranscribeOutcome{std::move(t->text), t->latency_ms,       std::move(t->backend),
                                 std::move(t->model_state), std::move(t->corrections), t->confidence};
      }
      if (auto* e = std::get_if<ErrorFrame>(&*message)) {
        close_within(kTerminalCloseGrace);
        // A view into `message`, which stays alive until the mapping below has copied the text.
        std::optional<std::string_view> detail;
        if (e->detail) detail = *e->detail;
        return std::unexpected(map_server_error(e->code, e->message, e->engine, detail));
      }
      if (auto* s = std::get_if<StartedFrame>(&*message)) {
        on_started(*s);
      } else if (auto* p = std::get_if<ProgressFrame>(&*message)) {
        on_progress(*p);
      } else {
        util::log::debug(kTarget, kUnknownLine, text);
      }
    }
  }

  // A read that failed; for a violation the stream has sent its close frame.
  static ClientError read_error(const beast::error_code& ec) {
    if (ec == websocket::error::message_too_big) return transport_error(std::string(kTooBig));
    // Compares with a condition, which matches a whole family of error codes; `violation_text`
    // then names the particular one, as in `recv: protocol violation: masked frame`.
    if (ec == websocket::condition::protocol_violation) {
      return transport_error(fmt::format(kViolation, violation_text(ec)));
    }
    return transport_error(fmt::format(kRecv, ec.message()));
  }

  // Tells the caller what is left to do. `Done` means the read's handler ran, with or without an
  // error. `Breach` leaves the read pending, so the caller must close and drain. `CloseUnanswered`
  // has already dropped the connection and drained.
  enum class ReadWait { Done, Breach, CloseUnanswered };

  // Runs a pending read to its end. Once the stream leaves the open state
  // inside the read (it refused a frame, or the peer sent its close) the
  // closing handshake gets a short grace: a peer that broke the protocol is
  // not waited for until the ceiling.
  ReadWait wait_for_read(const bool& done) {
    // Works like `run_until`, but also leaves the loop when the stream stops being open while the
    // read is still pending.
    while (!done && ws_.is_open()) {
      if (ioc_.stopped()) ioc_.restart();
      if (ioc_.run_one_until(ceiling_.deadline) > 0 || done) continue;
      if (ioc_.stopped() || std::chrono::steady_clock::now() >= ceiling_.deadline) return ReadWait::Breach;
    }
    if (done) return ReadWait::Done;
    // Takes the earlier of the two times, so the grace never carries the wait past the ceiling.
    const auto grace_end = std::min(ceiling_.deadline, std::chrono::steady_clock::now() + kBreachCloseGrace);
    if (run_until(done, grace_end)) return ReadWait::Done;
    drop_connection();
    drain(done);
    return ReadWait::CloseUnanswered;
  }

  ClientError close_unanswered() const {
    // `reason()` holds what the peer's close frame said, so a code in it shows that the sidecar
    // did close the connection.
    if (ws_.reason().code != websocket::close_code::none) return transport_error(std::string(kServerClosed));
    return transport_error(fmt::format(kViolation, "no answer to the close"));
  }

  static std::string_view violation_text(const beast::error_code& ec) {
    if (ec == websocket::error::bad_opcode) return "illegal opcode";
    if (ec == websocket::error::bad_reserved_bits) return "reserved bits set";
    if (ec == websocket::error::bad_masked_frame) return "masked frame";
    if (ec == websocket::error::bad_frame_payload) return "text that is not UTF-8";
    if (ec == websocket::error::bad_size) return "frame size not in its shortest form";
    return "malformed frame";
  }

  void on_started(StartedFrame& s) {
    // A second started frame would move the deadline again, counted from its own arrival. Without
    // a usable deadline the old ceiling stays: under a 120 s fallback the log shows `deadline=-`
    // and a client ceiling of 120.0s. Progress frames do not extend it.
    ceiling_ = Ceiling::from_sidecar(ceiling_, s.deadline_s, s.engine, margin_, std::chrono::steady_clock::now());
    util::log::info(kTarget, kStartedLine, fmt_secs(s.audio_s), fmt_secs(s.deadline_s), fmt_secs(s.budget_s),
                    s.engine ? *s.engine : std::string("-"), seconds_of(ceiling_.ceiling));
  }

  void on_progress(ProgressFrame& p) {
    auto record = progress_from_fields(p.audio_s, p.total_s, p.chunk, p.chunks, std::move(p.engine));
    // An incomplete or invalid record is dropped without ending the attempt. The callback runs on
    // the calling thread between two reads, so a slow one delays the next frame.
    if (record && on_progress_) on_progress_(*record);
  }

  // Sends a close frame without a code and gives it at most `grace`; the
  // outcome does not matter, the connection is dropped afterwards.
  void close_within(Duration grace) {
    // The handler below sets this by reference, hence the drain before returning. That drain can
    // add up to `kDrainLimit` on top of `grace`, and the connection cannot be used afterwards.
    bool closed = false;
    ws_.async_close(websocket::close_code::none, [&](beast::error_code) { closed = true; });
    run_until(closed, std::chrono::steady_clock::now() + grace);
    drop_connection();
    drain(closed);
  }

  std::string address_;
  Duration margin_;
  const ProgressCallback& on_progress_;
  Ceiling ceiling_;
  bool binary_logged_ = false;
  // Declared before the resolver and the stream because both are bound to it: members are
  // destroyed in reverse order, so the loop outlives them. The hint of 1 fits a loop run from a
  // single thread.
  net::io_context ioc_{1};
  tcp::resolver resolver_{ioc_};
  websocket::stream<tcp::socket> ws_{ioc_};
};

}  // namespace


std::expected<TranscribeOutcome, ClientError> transcribe(std::string_view address, std::string_view session_id,
                                                         std::string_view language, std::span<const uint8_t> pcm) {
  // The empty callback is a temporary that lives until the call returns, which is long enough for
  // the reference `Attempt` keeps.
  return transcribe_within(address, session_id, language, pcm, kPlainMargin, kPlainFallbackCeiling, false, {});
}

std::expected<TranscribeOutcome, ClientError> transcribe_with_progress(
    std::string_view address, std::string_view session_id, std::string_view language, std::span<const uint8_t> pcm,
    Duration margin, Duration fallback_ceiling, const ProgressCallback& on_progress) {
  return transcribe_within(address, session_id, language, pcm, margin, fallback_ceiling, true, on_progress);
}

std::expected<TranscribeOutcome, ClientError> transcribe_within(std::string_view address, std::string_view session_id,
                                                                std::string_view language, std::span<const uint8_t> pcm,
                                                                Duration margin, Duration fallback_ceiling,
                                                                bool progress, const ProgressCallback& on_progress) {
  Attempt attempt(address, margin, on_progress);
  // The fallback clock starts before connecting, so it covers the handshake and the upload as well
  // as the transcription.
  attempt.start_at(fallback_ceiling, std::chrono::steady_clock::now());
  auto start = StartMessage::create(std::string(session_id), language);
  // Set from its own argument, not from whether a callback was given; the two are independent
  // here.
  start.progress = progress;
  return attempt.run(start, pcm, inference::sidecar_token::SIDECAR_TOKEN.get());
}

// Returns a view, not a copy, so the samples must stay alive and unchanged while it is in use. 480
// samples give 960 bytes, in the machine's own byte order, which is why a big-endian build is
// refused.
std::span<const uint8_t> pcm_bytes(std::span<const int16_t> samples) {
  static_assert(std::endian::native == std::endian::little, "the clip travels as little-endian samples");
  return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()};
}

}  // namespace brindor::inference::transport
