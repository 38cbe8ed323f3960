/*
 * Turns one piece of samples into timed words or a failure code by running an asynchronous
 * WebSocket exchange to completion on the calling thread. `recognize` fixes one absolute deadline,
 * builds the request and start frame, and hands them to a `Session`, which connects, sends start,
 * audio and end in that order, reads until a terminal frame, then closes. The steps share one
 * event loop, and a failed step leaves through `dropped`, which tears the socket down. Replies
 * come back through `read_frame`, which sorts them into a transcript, an error or a frame to
 * ignore.
 */
#include "recordings/engine_local/recognizer.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "inference/address.h"
#include "inference/transport.h"
#include "inference/ws_frame.h"
#include "util/text.h"
#include "util/uuid.h"

namespace brindor::recordings::engine_local {

namespace {

// Indexed by the numeric value of `UnheardCode`, so the order must match the enum: `Timeout` has
// value 8 and picks the ninth entry. A code added to the enum needs its word at the same position,
// because `code_word` does no range check.
constexpr std::array<std::string_view, 10> kCodeWords = {
    "sidecar_not_local", "runtime",      "sidecar_unreachable", "sidecar_error", "local_slow",
    "empty_audio",       "words_unsupported", "model_missing",  "timeout",       "cancelled",
};

constexpr std::string_view kEndFrame = R"({"type":"end"})";
static_assert(kEndFrame.size() == 14);

// The largest frame the sidecar may send.
constexpr size_t kReadMessageMax = 16 * 1024 * 1024;
// The piece is masked and written in slices of this size, still as one frame
// (a multiple of 8, so every slice starts at the same place in the mask).
constexpr size_t kWriteSlice = 256 * 1024;
static_assert(kWriteSlice % 8 == 0);
// How long operations cut off by a dropped connection may take to hand back.
constexpr std::chrono::milliseconds kDrainLimit{200};

// The listed codes are those that sending the same piece again would not change. Anything else,
// including a code added later and not listed here, counts as worth retrying.
bool retry_of(UnheardCode code) {
  switch (code) {
    case UnheardCode::SidecarNotLocal:
    case UnheardCode::EmptyAudio:
    case UnheardCode::WordsUnsupported:
    case UnheardCode::ModelMissing: return false;
    default: return true;
  }
}

std::unexpected<Unheard> fail(UnheardCode code) { return std::unexpected(unheard(code)); }

// Takes signed and unsigned integers but no fractions: 1200 is accepted, while -5 and 12.5 give
// nothing instead of being rounded or clamped.
std::optional<uint64_t> whole_ms(const util::Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<model::Word> word_of(const util::Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto t = item.find("t");
  const auto s = item.find("s");
  const auto e = item.find("e");
  if (t == item.end() || s == item.end() || e == item.end() || !t->is_string()) return std::nullopt;
  const auto start = whole_ms(*s);
  const auto end = whole_ms(*e);
  if (!start || !end) return std::nullopt;
  return model::Word{t->get<std::string>(), *start, *end};
}

// A missing or non-array `words` fails the whole piece, but a malformed item is only left out:
// three items, one with a negative start, yield two words. An empty array is a success with no
// words, not a failure.
Hearing transcript_of(const util::Json& frame) {
  const auto words = frame.find("words");
  if (words == frame.end() || !words->is_array()) return fail(UnheardCode::WordsUnsupported);
  Heard heard;
  for (const auto& item : *words) {
    if (auto word = word_of(item)) heard.words.push_back(std::move(*word));
  }
  if (auto engine = util::get_string(frame, "engine"); engine && !engine->empty()) heard.engine = std::move(*engine);
  return heard;
}

// Maps the code on the wire to the local enum. The spelling can differ from `code_word`:
// "model_not_installed" arrives here, yet the resulting code prints as "model_missing". A missing
// or unknown code becomes `SidecarError`, which may be retried.
Hearing error_of(const util::Json& frame) {
  const auto code = util::get_string(frame, "code");
  if (!code) return fail(UnheardCode::SidecarError);
  if (*code == "local_slow") return fail(UnheardCode::LocalSlow);
  if (*code == "empty_audio") return fail(UnheardCode::EmptyAudio);
  if (*code == "words_unsupported") return fail(UnheardCode::WordsUnsupported);
  if (*code == "model_not_installed") return fail(UnheardCode::ModelMissing);
  return fail(UnheardCode::SidecarError);
}

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The token goes to this machine only, whatever a name resolves to.
bool all_loopback(const tcp::resolver::results_type& endpoints) {
  // `std::all_of` is true for an empty range, so without this line a name with no addresses would
  // count as loopback.
  if (endpoints.empty()) return false;
  return std::all_of(endpoints.begin(), endpoints.end(),
                     [](const auto& entry) { return entry.endpoint().address().is_loopback(); });
}

// One session on its own event loop, driven from the calling thread; every
// step runs the loop until its operation completes or the deadline passes.
class Session {
 public:
  explicit Session(Clock::time_point deadline) : deadline_(deadline) {}

  Hearing run(const inference::transport::WsRequest& request, std::span<const int16_t> audio,
              const std::string& start) {
    if (auto failed = connect(request)) return dropped(*failed);
    ws_.text(true);
    if (auto failed = send_text(start)) return dropped(*failed);
    if (auto failed = send_audio(inference::transport::pcm_bytes(audio))) return dropped(*failed);
    if (auto failed = send_text(kEndFrame)) return dropped(*failed);
    auto result = read_until_terminal();
    if (!result) return dropped(result.error());
    // The transcript is returned only after the close has finished; if the deadline passes during
    // the closing handshake, the piece is reported as a timeout although words were already read.
    if (!close()) return dropped(unheard(UnheardCode::Timeout));
    return *result;
  }

 private:
  // False when the deadline passed before `done`.
  bool run_until(const bool& done, Clock::time_point until) {
    // `done` is a reference because a completion handler changes it while the loop runs. A
    // composed operation may take several handlers, so one handler run does not mean the step is
    // complete.
    while (!done) {
      // An `io_context` that ran out of work stays stopped and would return at once from later
      // runs, so it must be restarted before the next step.
      if (ioc_.stopped()) ioc_.restart();
      if (ioc_.run_one_until(until) > 0 || done) continue;
      // A stopped loop has no work left, so nothing could set `done` any more and waiting for the
      // deadline would be pointless.
      if (ioc_.stopped() || Clock::now() >= until) return false;
    }
    return true;
  }

  // Waits for `done`; at the deadline drops the connection and lets the
  // cut-off operation hand back its handler before the caller's locals,
  // which the handler writes, go out of scope.
  std::optional<Unheard> wait(const bool& done) {
    if (run_until(done, deadline_)) return std::nullopt;
    drop_connection();
    run_until(done, Clock::now() + kDrainLimit);
    return unheard(UnheardCode::Timeout);
  }

  void drop_connection() {
    beast::error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).close(ignored);
  }

  // Drops the connection without a closing handshake and lets cut-off
  // operations hand back their handlers.
  Hearing dropped(Unheard why) {
    drop_connection();
    const bool never = false;
    // `never` stays false, so this runs until the loop has no work left or the drain limit passes,
    // whichever comes first.
    run_until(never, Clock::now() + kDrainLimit);
    return std::unexpected(why);
  }

  std::optional<Unheard> connect(const inference::transport::WsRequest& request) {
    beast::error_code ec;
    tcp::resolver::results_type endpoints;
    const std::string service = std::to_string(request.port);
    // A literal address skips the resolver. For a name, `ec` holds the parse error until the
    // resolve handler overwrites it.
    if (auto numeric = net::ip::make_address(request.host, ec); !ec) {
      endpoints = tcp::resolver::results_type::create(tcp::endpoint(numeric, request.port), request.host, service);
    } else {
      bool resolved = false;
      resolver_.async_resolve(request.host, service, [&](beast::error_code e, tcp::resolver::results_type r) {
        ec = e;
        endpoints = std::move(r);
        resolved = true;
      });
      if (auto late = wait(resolved)) return late;
      if (ec) return unheard(UnheardCode::SidecarUnreachable);
    }
    // Checked over the whole list before connecting, since `async_connect` tries the endpoints in
    // turn and might settle on any of them. It also comes before the upgrade, which carries the
    // request's headers.
    if (!all_loopback(endpoints)) return unheard(UnheardCode::SidecarNotLocal);

    bool connected = false;
    net::async_connect(beast::get_lowest_layer(ws_), endpoints, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      connected = true;
    });
    if (auto late = wait(connected)) return late;
    if (ec) return unheard(UnheardCode::SidecarUnreachable);
    beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true), ec);

    // Beast's own handshake and idle timeouts and its keep-alive pings are switched off, leaving
    // the deadline in `wait` as the one clock for the session.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                   false});
    // Captures `request` by reference, so the request must outlive the handshake; `recognize`
    // holds it for the whole session.
    ws_.set_option(websocket::stream_base::decorator([&request](websocket::request_type& r) {
      for (const auto& [name, value] : request.headers) r.set(name, value);
    }));
    ws_.auto_fragment(false);
    ws_.read_message_max(kReadMessageMax);

    bool upgraded = false;
    ws_.async_handshake(request.host_header, request.target, [&](beast::error_code e) {
      ec = e;
      upgraded = true;
    });
    if (auto late = wait(upgraded)) return late;
    if (ec) return unheard(UnheardCode::SidecarUnreachable);
    return std::nullopt;
  }

  // The text is not copied for the write, so its storage must stay valid until `wait` returns.
  std::optional<Unheard> send_text(std::string_view text) {
    bool sent = false;
    beast::error_code ec;
    ws_.async_write(net::buffer(text.data(), text.size()), [&](beast::error_code e, size_t) {
      ec = e;
      sent = true;
    });
    if (auto late = wait(sent)) return late;
    if (ec) return unheard(UnheardCode::SidecarUnreachable);
    return std::nullopt;
  }

  // The piece as one masked binary frame written on the socket itself (see
  // inference/ws_frame.h); no other write is pending and the frame is whole,
  // so the stream's framing state is untouched. An empty piece is a header.
  std::optional<Unheard> send_audio(std::span<const uint8_t> pcm) {
    const auto key = inference::ws_frame::random_mask_key();
    std::vector<uint8_t> slice = inference::ws_frame::binary_frame_header(pcm.size(), key);
    size_t header = slice.size();
    size_t offset = 0;
    // The body runs at least once, which is what sends the header when `pcm` is empty. With
    // 960,000 bytes it makes three writes of 262,144 bytes and a last one of 173,568.
    do {
      const size_t n = std::min(kWriteSlice, pcm.size() - offset);
      // On the first pass this keeps the header and makes room behind it; afterwards `header` is 0
      // and the payload overwrites the buffer from its start.
      slice.resize(header + n);
      inference::ws_frame::mask_copy(pcm.data() + offset, slice.data() + header, n, key);
      bool sent = false;
      beast::error_code ec;
      net::async_write(beast::get_lowest_layer(ws_), net::buffer(slice), [&](beast::error_code e, size_t) {
        ec = e;
        sent = true;
      });
      if (auto late = wait(sent)) return late;
      if (ec) return unheard(UnheardCode::SidecarUnreachable);
      offset += n;
      header = 0;
    } while (offset < pcm.size());
    return std::nullopt;
  }

  Hearing read_until_terminal() {
    beast::flat_buffer buffer;
    for (;;) {
      // `async_read` appends to the buffer, so leftovers from an ignored message would otherwise
      // be parsed together with the next one.
      buffer.clear();
      bool read = false;
      beast::error_code ec;
      ws_.async_read(buffer, [&](beast::error_code e, size_t) {
        ec = e;
        read = true;
      });
      if (auto late = wait(read)) return std::unexpected(*late);
      // End of stream, a read error and the sidecar's Close frame alike.
      if (ec) return fail(UnheardCode::SidecarError);
      // Binary messages are passed over, whereas text that does not parse ends the session as an
      // error. Ignored frames do not extend the deadline.
      if (!ws_.got_text()) continue;
      auto frame = util::parse_lenient(beast::buffers_to_string(buffer.data()));
      if (!frame) return fail(UnheardCode::SidecarError);
      if (auto terminal = SidecarRecognizer::read_frame(*frame)) return std::move(*terminal);
    }
  }

  // A Close frame without a status, waited for; its failure does not matter.
  bool close() {
    bool closed = false;
    ws_.async_close(websocket::close_code::none, [&](beast::error_code) { closed = true; });
    return !wait(closed);
  }

  Clock::time_point deadline_;
  // Declared before the resolver and the stream because both are built on it; members are
  // destroyed in reverse order, so the loop outlives them.
  net::io_context ioc_{1};
  tcp::resolver resolver_{ioc_};
  websocket::stream<tcp::socket> ws_{ioc_};
};

// A zero or negative limit gives a deadline that is already due. A limit too large to add to the
// current time is capped at the clock's maximum instead of overflowing.
Clock::time_point deadline_after(Duration limit) {
  const auto now = Clock::now();
  if (limit <= Duration::zero()) return now;
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace

std::string_view code_word(UnheardCode code) { return kCodeWords[static_cast<size_t>(code)]; }

Unheard unheard(UnheardCode code) { return Unheard{code, retry_of(code)}; }

// Judges the written host only and resolves nothing, so a name other than "localhost" is refused
// even if it would lead to this machine. Brackets are stripped first, so "[::1]" is compared as
// "::1".
bool is_local_address(std::string_view address) {
  auto split = inference::address::split_scheme(address);
  if (!split || (split->scheme != "ws" && split->scheme != "wss")) return false;
  auto parsed = inference::address::parse_after_scheme(split->scheme, split->rest);
  if (!parsed) return false;
  std::string host = parsed->host;
  while (host.starts_with('[')) host.erase(0, 1);
  while (host.ends_with(']')) host.pop_back();
  host = util::ascii_lowercase(host);
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(host, ec);
  if (ec) return false;
  if (ip.is_v6()) return ip.to_v6() == net::ip::address_v6::loopback();
  return (ip.to_v4().to_uint() >> 24) == 127;
}

SidecarRecognizer::SidecarRecognizer(std::string address, std::string token, Duration limit, bool local)
    : address_(std::move(address)), token_(std::move(token)), limit_(limit), local_(local) {}

// The session id is new on each call, so a retried piece is sent under a different id.
util::Json SidecarRecognizer::start_frame(std::string_view language) {
  util::Json frame = util::Json::object();
  frame["type"] = "start";
  frame["session_id"] = util::uuid_hyphenated(util::uuid_v4());
  frame["sample_rate"] = 16000;
  frame["biasing_profile"] = "none";
  frame["words"] = true;
  if (!language.empty() && language != "auto") frame["language"] = std::string(language);
  return frame;
}

// An empty optional means keep reading, while a `Hearing` that holds an error means the session
// has ended in failure; callers must keep the two apart.
std::optional<Hearing> SidecarRecognizer::read_frame(const util::Json& frame) {
  const auto type = util::get_string(frame, "type");
  if (!type) return std::nullopt;
  if (*type == "transcript") return transcript_of(frame);
  if (*type == "error") return error_of(frame);
  return std::nullopt;
}

Hearing SidecarRecognizer::recognize(std::span<const int16_t> audio, std::string_view language) {
  // Refuses before any address is parsed or connection opened, relying on the flag given at
  // construction; `connect` checks the resolved endpoints separately.
  if (!local_) return fail(UnheardCode::SidecarNotLocal);
  const auto deadline = deadline_after(limit_);
  try {
    auto request = inference::transport::ws_request_with_token(address_, token_);
    if (!request) return fail(UnheardCode::SidecarUnreachable);
    // Keys in ascending byte order; text that is not UTF-8 is replaced, never thrown.
    const std::string start = start_frame(language).dump(-1, ' ', false, util::Json::error_handler_t::replace);
    // Built inside its own try block so that a failure to set up the event loop or sockets is
    // reported as `Runtime`, while an exception during the exchange reaches the outer handler and
    // becomes `SidecarError`.
    std::optional<Session> session;
    try {
      session.emplace(deadline);
    } catch (const std::exception&) {
      return fail(UnheardCode::Runtime);
    }
    return session->run(*request, audio, start);
  } catch (const std::exception&) {
    return fail(UnheardCode::SidecarError);
  }
}

}  // namespace brindor::recordings::engine_local
