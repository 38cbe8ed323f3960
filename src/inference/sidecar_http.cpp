/*
 * Sends HTTP/1.1 requests to the sidecar from the calling thread and turns the replies into values
 * or error texts. A ClientBuilder carries the token header into the clients it builds, and each
 * build gets an event loop of its own. A client call passes an Exchange to exchange(), where a
 * Request connects, writes, reads and shuts the connection down before returning. Calls on one
 * loop must not overlap, because exchange() restarts it. The rest works on received bytes: lossy
 * UTF-8 decoding, server-sent events, archive answers and the model catalog.
 */
#include "inference/sidecar_http.h"

#include <charconv>
#include <cmath>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "inference/address.h"
#include "inference/sidecar_token.h"
#include "util/text.h"

namespace brindor::inference {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using util::Json;

constexpr std::string_view kTokenHeaderFailed = "sidecar token header: {}";
constexpr std::string_view kClientBuildFailed = "http client build: {}";
constexpr std::string_view kCatalogFailed = "GET {} failed: {}";
constexpr std::string_view kCatalogDecode = "decode catalog from {}: {}";
constexpr std::string_view kCatalogTimedOut = "GET /models/catalog timed out after {}";
constexpr std::string_view kArchiveStopped = "no answer to /transcribe_archive within {:.1f} s";
constexpr std::string_view kArchiveRefused = "/transcribe_archive -> {}: {}{}";

// A whole body read into memory may not be larger than this.
constexpr uint64_t kBodyLimit = 64ull * 1024 * 1024;
constexpr size_t kChunkBytes = 16 * 1024;


// `host` is what gets resolved and connected to, while `host_header` is the authority sent in the
// Host field.
struct HttpUrl {
  std::string host;
  std::string port = "80";
  std::string host_header;
  std::string target = "/";
};

// The switch has no default, so a compiler that checks switches can point out a new enumerator.
// The last return serves values outside the enumeration.
std::string_view http_address_problem(address::AddressError error) {
  switch (error) {
    case address::AddressError::ControlCharacter: return "the URL holds a blank or a control character";
    case address::AddressError::BadIpv6: return "invalid IPv6 address";
    case address::AddressError::BadPort: return "invalid port number";
    case address::AddressError::NoScheme:
    case address::AddressError::Credentials:
    case address::AddressError::EmptyHost: return "the URL has no usable host";
  }
  return "the URL has no usable host";
}

std::expected<HttpUrl, std::string> parse_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::unexpected(std::string("URL scheme is not http"));
  auto split = address::split_scheme(url);
  if (!split) return std::unexpected(std::string(http_address_problem(split.error())));
  auto parsed = address::parse_after_scheme(std::move(split->scheme), split->rest);
  if (!parsed) return std::unexpected(std::string(http_address_problem(parsed.error())));
  HttpUrl out;
  out.host = std::move(parsed->host);
  if (parsed->port) out.port = std::to_string(*parsed->port);
  out.host_header = std::move(parsed->authority);
  out.target = std::move(parsed->target);
  return out;
}

}  // namespace

struct SidecarClient::Loop {
  // The hint 1 tells Asio that a single thread at a time runs this loop.
  net::io_context ioc{1};
};

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What one call asks for. `url` and `on_chunk` are borrowed and must outlive the exchange.
// `overall_limit` bounds the whole request, `read_limit` each single step; the clients below set
// at most one of them.
struct Exchange {
  http::verb method = http::verb::get;
  std::string_view url;
  std::optional<std::string> json_body;
  std::optional<Duration> overall_limit;
  std::optional<Duration> read_limit;
  const StoppableChunkHandler* on_chunk = nullptr;  // streams a success body
};

RequestError request_error(const beast::error_code& ec) {
  // Beast reports a passed stream expiry as its own timeout error, so this comparison tells a
  // limit from a broken connection.
  return RequestError{ec.message(), ec == beast::error::timeout};
}

// One request on the client's loop, step by step from the calling thread.
class Request {
 public:
  // Headers and exchange are kept by reference, so a Request must not outlive the call that made
  // them.
  Request(net::io_context& ioc, const Headers& headers, const Exchange& ex)
      : ioc_(ioc), headers_(headers), ex_(ex), stream_(ioc), resolver_(ioc) {}

  // A failure before the response header is complete gives a RequestError. After that a reply is
  // returned in any case: a body that breaks off sets `body_error` and keeps the status and the
  // bytes gathered so far. A status such as 500 is a reply too, not an error.
  std::expected<HttpReply, RequestError> run() {
    auto url = parse_http_url(ex_.url);
    if (!url) return std::unexpected(RequestError{url.error()});
    if (ex_.overall_limit) {
      // Fixed once, before the name is resolved, so that resolving, connecting, writing and
      // reading all draw on the same time. The steady clock keeps changes of the wall clock out of
      // it.
      deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         *ex_.overall_limit);
    }

    tcp::resolver::results_type endpoints;
    beast::error_code ec;
    // A numeric address (the sidecar's) needs no resolver and its helper thread.
    auto numeric = net::ip::make_address(url->host, ec);
    if (!ec) {
      auto port = static_cast<uint16_t>(std::stoul(url->port));
      // Wrapped as a list of one result, so that the connect below is the same for numeric
      // addresses and resolved names.
      endpoints = tcp::resolver::results_type::create(tcp::endpoint(numeric, port), url->host, url->port);
    } else {
      // The resolver has no expiry of its own: bound it by hand.
      bool resolved = false;
      resolver_.async_resolve(url->host, url->port, [&](beast::error_code e, tcp::resolver::results_type r) {
        ec = e;
        endpoints = std::move(r);
        resolved = true;
      });
      if (!run_until(resolved)) {
        resolver_.cancel();
        drain(resolved);
        return std::unexpected(RequestError{beast::error_code(beast::error::timeout).message(), true});
      }
      if (ec) return std::unexpected(request_error(ec));
    }

    arm_limit();
    ec = step([&](auto handler) { stream_.async_connect(endpoints, handler); });
    if (ec) return std::unexpected(request_error(ec));
    // Small requests go out without waiting for earlier data to be acknowledged. A failure here
    // has no effect: the next step overwrites `ec`.
    stream_.socket().set_option(tcp::no_delay(true), ec);

    // Beast writes the protocol version as 11 for HTTP/1.1.
    http::request<http::string_body> req{ex_.method, url->target, 11};
    req.set(http::field::host, url->host_header);
    for (const auto& [name, value] : headers_) req.set(name, value);
    if (ex_.json_body) {
      req.set(http::field::content_type, "application/json");
      req.body() = *ex_.json_body;
    }
    // Sets Content-Length from the body, so it has to come after the body is filled. A POST
    // without a body gets Content-Length: 0, a GET gets none.
    req.prepare_payload();
    arm_limit();
    ec = step([&](auto handler) { http::async_write(stream_, req, handler); });
    if (ec) return std::unexpected(request_error(ec));

    // A buffer_body parser writes the body into memory supplied before each read, which lets one
    // loop serve both streamed and gathered replies.
    http::response_parser<http::buffer_body> parser;
    // The limit has to be chosen before the status is known. A request with a chunk handler
    // therefore starts without one, since a successful stream may be of any length.
    parser.body_limit(ex_.on_chunk ? boost::optional<uint64_t>() : boost::optional<uint64_t>(kBodyLimit));
    arm_limit();
    ec = step([&](auto handler) { http::async_read_header(stream_, buffer_, parser, handler); });
    if (ec) return std::unexpected(request_error(ec));

    HttpReply reply;
    reply.status = parser.get().result_int();
    // Only a success body goes to the handler. An error body is gathered in `reply.body`, where
    // sidecar_error() can look for its detail.
    bool streaming = ex_.on_chunk && reply.success();
    if (!streaming) parser.body_limit(kBodyLimit);
    char chunk[kChunkBytes];
    bool wanted = true;
    while (wanted && !parser.is_done()) {
      // Both fields are set anew for every read, because the parser moves them forward as it fills
      // the chunk.
      parser.get().body().data = chunk;
      parser.get().body().size = sizeof chunk;
      arm_limit();
      ec = step([&](auto handler) { http::async_read_some(stream_, buffer_, parser, handler); });
      // need_buffer only says that the chunk is full and more body may follow, so it must not end
      // the loop.
      if (ec == http::error::need_buffer) ec = {};
      // `size` now holds the unused room: with 15384 of 16384 bytes left, 1000 arrived.
      size_t n = sizeof chunk - parser.get().body().size;
      // Bytes are delivered before `ec` is looked at, so data that came with a failing read is not
      // lost.
      if (n > 0) {
        if (streaming) {
          // A handler that returns false ends the reading after this chunk. That by itself sets no
          // `body_error`.
          wanted = (*ex_.on_chunk)(std::string_view(chunk, n));
        } else {
          reply.body.append(chunk, n);
        }
      }
      if (ec) {
        reply.body_error = request_error(ec);
        break;
      }
    }
    // The connection is not reused, and the peer may have closed it already, so the result of the
    // shutdown does not matter.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
  }

 private:
  // The stream's own expiry covers connect, write and reads.
  void arm_limit() {
    // Called before each step. The read limit starts afresh each time: with 30 s, a stream that
    // sends something every 20 s never expires.
    if (ex_.read_limit) {
      stream_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(*ex_.read_limit));
    } else if (deadline_) {
      // The overall deadline is the same point in time at every step: if connecting took 4 s of 10
      // s, 6 s are left for everything after it.
      stream_.expires_at(*deadline_);
    } else {
      stream_.expires_never();
    }
  }

  // Starts one asynchronous operation and runs the loop on this thread until its handler has been
  // called, so it reads like a blocking call. The blocking calls themselves would not do: the
  // expiry of a tcp_stream applies to asynchronous operations only.
  template <class Start>
  beast::error_code step(Start&& start) {
    bool done = false;
    beast::error_code ec;
    // Connect passes an endpoint and the reads and writes a byte count after the error; only the
    // error is kept.
    start([&](beast::error_code e, auto&&...) {
      ec = e;
      done = true;
    });
    // The stream's own expiry ends the operation when a limit passes.
    while (!done) {
      // A loop that ran out of work counts as stopped, and run_one() would return 0 at once until
      // it is restarted.
      if (ioc_.stopped()) ioc_.restart();
      // One run may execute just an intermediate handler of the operation, so `done` ends the loop
      // and not the count. With nothing left to run, the handler can no longer come, and the step
      // reports operation_aborted instead of spinning.
      if (ioc_.run_one() == 0 && !done) return beast::error_code(net::error::operation_aborted);
    }
    return ec;
  }

  // Runs until `done`; false when an overall deadline passed first.
  bool run_until(const bool& done) {
    while (!done) {
      if (ioc_.stopped()) ioc_.restart();
      size_t n = deadline_ ? ioc_.run_one_until(*deadline_) : ioc_.run_one();
      if (n > 0 || done) continue;
      // A count of 0 means either that the time is up or that the loop has no work; the clock
      // tells which.
      if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return false;
      if (ioc_.stopped()) return false;  // no work left: nothing will set `done`
    }
    return true;
  }

  void drain(const bool& done) {
    while (!done) {
      if (ioc_.stopped()) ioc_.restart();
      if (ioc_.run_one_for(std::chrono::seconds(1)) == 0) return;
    }
  }

  net::io_context& ioc_;
  const Headers& headers_;
  const Exchange& ex_;
  // Empty without an overall limit.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  beast::tcp_stream stream_;
  tcp::resolver resolver_;
  // Shared by the header read and the body reads: reading the header may already take in the first
  // body bytes, which would be lost with a separate buffer.
  beast::flat_buffer buffer_;
};

std::expected<HttpReply, RequestError> exchange(SidecarClient::Loop& loop, const Headers& headers,
                                                const Exchange& ex) {
  // The previous exchange may have left the loop stopped.
  loop.ioc.restart();
  Request request(loop.ioc, headers, ex);
  auto result = request.run();
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clients

std::expected<HttpReply, RequestError> SidecarClient::get(std::string_view url) const {
  // The result holds a reply for any status, so callers check success() and `body_error`
  // themselves.
  return exchange(*loop_, headers_, Exchange{http::verb::get, url, std::nullopt, overall_limit_});
}

std::expected<HttpReply, RequestError> SidecarClient::post(std::string_view url) const {
  return exchange(*loop_, headers_, Exchange{http::verb::post, url, std::nullopt, overall_limit_});
}

std::expected<HttpReply, RequestError> SidecarClient::post_json(std::string_view url, const Json& body) const {
  // Compact JSON. With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default
  // handler would throw.
  return exchange(*loop_, headers_,
                  Exchange{http::verb::post, url, body.dump(-1, ' ', false, Json::error_handler_t::replace),
                           overall_limit_});
}

std::expected<HttpReply, RequestError> SidecarClient::post_json_stream(std::string_view url, const Json& body,
                                                                      const StoppableChunkHandler& on_chunk) const {
  // The overall limit spans the whole stream here, including the time spent in the handler between
  // reads.
  Exchange ex{http::verb::post, url, body.dump(-1, ' ', false, Json::error_handler_t::replace), overall_limit_};
  ex.on_chunk = &on_chunk;
  return exchange(*loop_, headers_, ex);
}

std::expected<HttpReply, RequestError> SidecarStreamClient::post_json(std::string_view url, const Json& body,
                                                                      const ChunkHandler& on_chunk) const {
  Exchange ex{http::verb::post, url, body.dump(-1, ' ', false, Json::error_handler_t::replace)};
  // No overall limit is set: a stream may last as long as it likes, provided each step ends within
  // the read limit.
  ex.read_limit = read_limit_;
  // Adapts a handler that cannot stop the stream to one that can, by always asking for more. It
  // lives until exchange() returns, which is as long as the pointer to it is used.
  const StoppableChunkHandler whole = [&](std::string_view bytes) {
    on_chunk(bytes);
    return true;
  };
  ex.on_chunk = &whole;
  return exchange(*loop_, headers_, ex);
}

namespace {

std::expected<std::shared_ptr<SidecarClient::Loop>, std::string> make_loop() {
  try {
    // Constructing an io_context can throw, for instance when the system is out of descriptors;
    // callers get a text instead.
    return std::make_shared<SidecarClient::Loop>();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(kClientBuildFailed, e.what()));
  }
}

}  // namespace

// The builder is left unchanged and can be used again; every client receives its own copy of the
// headers and a new loop.
std::expected<SidecarClient, std::string> ClientBuilder::build(std::optional<Duration> overall_limit) const {
  auto loop = make_loop();
  if (!loop) return std::unexpected(loop.error());
  SidecarClient client;
  client.headers_ = headers_;
  client.overall_limit_ = overall_limit;
  client.loop_ = std::move(*loop);
  return client;
}

std::expected<SidecarStreamClient, std::string> ClientBuilder::build_stream(Duration read_limit) const {
  auto loop = make_loop();
  if (!loop) return std::unexpected(loop.error());
  SidecarStreamClient client;
  client.headers_ = headers_;
  client.read_limit_ = read_limit;
  client.loop_ = std::move(*loop);
  return client;
}

std::expected<ClientBuilder, std::string> sidecar_client_builder_with(std::string_view token) {
  // A line break in the value would end the header and begin another. The error text leaves the
  // token itself out.
  if (address::has_forbidden_header_byte(token)) {
    return std::unexpected(fmt::format(kTokenHeaderFailed, "the value holds a byte a header may not carry"));
  }
  ClientBuilder builder;
  builder.headers_.emplace_back(std::string(kTokenHeader), std::string(token));
  return builder;
}

std::expected<ClientBuilder, std::string> sidecar_client_builder() {
  // The token is read here and copied into the builder, not looked up again for each request.
  return sidecar_client_builder_with(sidecar_token::SIDECAR_TOKEN.get());
}

std::expected<SidecarClient, std::string> sidecar_client(std::optional<Duration> overall_limit) {
  auto builder = sidecar_client_builder();
  if (!builder) return std::unexpected(builder.error());
  return builder->build(overall_limit);
}

std::expected<SidecarStreamClient, std::string> sidecar_stream_client(Duration read_limit) {
  auto builder = sidecar_client_builder();
  if (!builder) return std::unexpected(builder.error());
  return builder->build_stream(read_limit);
}

// ---------------------------------------------------------------------------
// Texts

std::string status_display(unsigned status) {
  auto reason = http::obsolete_reason(http::int_to_status(status));
  // 404 gives "404 Not Found", while a code Beast does not know, such as 599, gives "599 <unknown
  // status code>".
  if (http::int_to_status(status) == http::status::unknown) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

// Picks the largest unit that gives at least 1: 1,500,000,000 ns become "1.5s" and 999 ns stay
// "999ns". Negative durations count as 0.
std::string duration_text(Duration d) {
  auto ns = static_cast<uint64_t>(std::max<Duration::rep>(d.count(), 0));
  // Whole units, then the fraction with trailing zeros dropped.
  auto with_fraction = [](uint64_t whole, uint64_t frac, uint64_t frac_digits, std::string_view unit) {
    // The padding keeps the place of the digits: 1,050,000 ns are 1 ms and 50,000 ns, padded to
    // "050000" and cut to "05", so "1.05ms". Without it the text would say 1.5.
    std::string f = fmt::format("{:0{}}", frac, frac_digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    return f.empty() ? fmt::format("{}{}", whole, unit) : fmt::format("{}.{}{}", whole, f, unit);
  };
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return fmt::format("{}ns", ns);
}

std::string sidecar_error(std::string_view url, const HttpReply& reply) {
  std::string status = status_display(reply.status);
  // A body that broke off is left out of the text. Otherwise a `detail` string is preferred, so a
  // 503 with {"detail":"busy"} ends in "503 Service Unavailable: busy", and failing that the raw
  // body is shown.
  std::string_view body = reply.body_error ? std::string_view{} : std::string_view(reply.body);
  if (auto parsed = util::parse_lenient(body)) {
    if (auto detail = util::get_string(*parsed, "detail")) return fmt::format("{} -> {}: {}", url, status, *detail);
  }
  if (!body.empty()) return fmt::format("{} -> {}: {}", url, status, body);
  return fmt::format("{} -> {}", url, status);
}

// ---------------------------------------------------------------------------
// Server-sent events

namespace {

// The length of the UTF-8 sequence that `lead` starts, or 0 for a byte that
// cannot start one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF. Like
  // stray continuation bytes, they give 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow the lead byte at position `index` of its sequence.
bool valid_continuation(unsigned char lead, size_t index, unsigned char b) {
  if (index == 1) {
    // Four leads narrow the second byte: 0xE0 and 0xF0 to exclude overlong forms, 0xED to exclude
    // surrogates, 0xF4 to stay within U+10FFFF.
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  }
  return b >= 0x80 && b <= 0xBF;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes `bytes`; with `keep_tail`, an incomplete but so far valid sequence at
// the end is left in `tail` instead of being replaced.
std::string decode(std::string_view bytes, bool keep_tail, std::string* tail) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    size_t len = sequence_length(lead);
    if (len == 1) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // `k` counts the bytes of the sequence that are valid so far, the lead included.
    size_t k = 1;
    while (k < len && i + k < bytes.size() && valid_continuation(lead, k, static_cast<unsigned char>(bytes[i + k]))) {
      ++k;
    }
    // Three outcomes: a full sequence is copied, one cut off by the end of the input may wait in
    // `tail`, and a broken one is replaced. E2 82 at the end of one chunk waits there until AC
    // arrives and completes the euro sign.
    if (k == len) {
      out.append(bytes.substr(i, len));
    } else if (i + k == bytes.size() && keep_tail) {
      *tail = std::string(bytes.substr(i));
      return out;
    } else {
      out += kReplacement;  // the longest valid prefix counts as one error
    }
    // The byte that broke a sequence is not skipped but examined next as a lead: E2 82 41 gives
    // one U+FFFD and then "A". As `k` is at least 1, the loop always advances.
    i += k;
  }
  return out;
}


}  // namespace

// Nothing can follow here, so an incomplete sequence at the end is replaced as well.
std::string decode_utf8_lossy(std::string_view bytes) { return decode(bytes, false, nullptr); }

// Reads one frame, already decoded and without its closing blank line. Lines other than `event:`
// and `data:`, such as comments or ids, are ignored, and the last `event:` wins.
SseFrame parse_sse_frame(std::string_view frame) {
  constexpr std::string_view kEvent = "event:";
  constexpr std::string_view kData = "data:";
  SseFrame out;
  std::vector<std::string_view> data;
  while (!frame.empty()) {
    auto nl = frame.find('\n');
    std::string_view line = frame.substr(0, nl);
    frame = nl == std::string_view::npos ? std::string_view{} : frame.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.starts_with(kEvent)) {
      out.event = std::string(util::trim_ascii(line.substr(kEvent.size())));
    } else if (line.starts_with(kData)) {
      data.push_back(util::trim_ascii_start(line.substr(kData.size())));
    }
  }
  // Several data lines form one JSON text, joined by line breaks. With no data, or with data that
  // does not parse, `out.data` keeps its default.
  if (data.empty()) return out;
  std::string joined;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += data[i];
  }
  if (auto parsed = util::parse_lenient(joined)) out.data = std::move(*parsed);
  return out;
}

// Accepts chunks cut at any byte. `pending_` keeps the bytes of an unfinished character and
// `text_` the decoded text of an unfinished frame: after "data: 1\n" nothing is returned, and a
// following "\n" yields the frame.
std::vector<SseFrame> SseReader::push(std::string_view bytes) {
  std::string joined = std::move(pending_);
  // A moved-from string has an unspecified value, so it is emptied before decode() may fill it
  // again.
  pending_.clear();
  joined.append(bytes);
  text_ += decode(joined, true, &pending_);
  std::vector<SseFrame> frames;
  size_t begin = 0;
  for (;;) {
    auto end = text_.find("\n\n", begin);
    if (end == std::string::npos) break;
    // The view points into `text_`, so finished frames are erased only after the loop.
    frames.push_back(parse_sse_frame(std::string_view(text_).substr(begin, end - begin)));
    begin = end + 2;
  }
  text_.erase(0, begin);
  return frames;
}

DownloadProgress progress_from_data(std::string_view asked_key, const Json& payload) {
  DownloadProgress p;
  p.phase = util::get_string(payload, "phase").value_or("unknown");
  p.pct = util::get_number(payload, "pct");
  p.message = util::get_string(payload, "message");
  auto key = util::get_string(payload, "key");
  // An event without a key, or with an empty one, is credited to the model that was asked for.
  p.key = key && !key->empty() ? *key : std::string(asked_key);
  p.source = util::get_string(payload, "source");
  p.fallback = util::get_bool(payload, "fallback");
  return p;
}

// ---------------------------------------------------------------------------
// Archive transcription

std::expected<ArchiveTranscript, std::string> decode_archive_transcript(std::string_view body) {
  auto parsed = util::parse_strict(body);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) return std::unexpected(std::string("expected a JSON object"));
  ArchiveTranscript t;
  // Returns the error text, or nothing on success; `out` is written only on success. The checks
  // run in field order and the first failure is reported. Unknown fields are ignored.
  auto require_string = [&](std::string_view key, std::string& out) -> std::optional<std::string> {
    auto it = parsed->find(key);
    if (it == parsed->end()) return fmt::format("missing field `{}`", key);
    if (!it->is_string()) return fmt::format("invalid type for `{}`: expected a string", key);
    out = it->get<std::string>();
    return std::nullopt;
  };
  if (auto e = require_string("text", t.text)) return std::unexpected(*e);
  auto latency = parsed->find("latency_ms");
  if (latency == parsed->end()) return std::unexpected(std::string("missing field `latency_ms`"));
  if (!latency->is_number()) return std::unexpected(std::string("invalid type for `latency_ms`: expected a number"));
  t.latency_ms = latency->get<double>();
  if (auto e = require_string("backend", t.backend)) return std::unexpected(*e);
  if (auto e = require_string("model_key", t.model_key)) return std::unexpected(*e);
  return t;
}

core::error::ClientError archive_refusal(std::string_view model, unsigned status, std::string_view body) {
  std::string code;
  // The raw body serves as the message unless `detail` is a string or an object. Only an object
  // can supply a code, and without a message of its own it leaves the message empty.
  std::string message(body);
  if (auto parsed = util::parse_lenient(body); parsed && parsed->is_object()) {
    auto detail = parsed->find("detail");
    if (detail != parsed->end() && detail->is_string()) {
      message = detail->get<std::string>();
    } else if (detail != parsed->end() && detail->is_object()) {
      code = util::get_string(*detail, "code").value_or("");
      message = util::get_string(*detail, "message").value_or("");
    }
  }
  auto guard = [&](core::state::GuardCause cause) {
    return core::error::ClientError::on_device_stopped(message, std::string(model), cause);
  };
  if (code == "not_enough_memory") return guard(core::state::GuardCause::NotEnoughMemory);
  if (code == "memory_watchdog") return guard(core::state::GuardCause::MemoryWatchdog);
  if (code == "timeout") return guard(core::state::GuardCause::Timeout);
  if (code == "model_not_installed") return core::error::ClientError::model_not_installed(message);
  // A code that none of the cases above took stays visible: status 500 with code "x" and message
  // "y" reads "/transcribe_archive -> 500: x: y".
  std::string code_part = code.empty() ? std::string() : code + ": ";
  return core::error::ClientError::backend(fmt::format(kArchiveRefused, status, code_part, message));
}

core::error::ClientError archive_ceiling_breached(std::string_view model, Duration limit) {
  auto err = core::error::ClientError::on_device_stopped(
      fmt::format(kArchiveStopped, std::chrono::duration<double>(limit).count()), std::string(model),
      core::state::GuardCause::Timeout);
  // The cause is the same Timeout that the sidecar's own "timeout" code maps to. The flag is
  // cleared because here the caller's limit passed without an answer.
  err.sidecar_deadline = false;
  return err;
}

// ---------------------------------------------------------------------------
// The model catalog

namespace {

std::expected<Json, std::string> fetch_catalog(std::string_view address, std::optional<Duration> limit) {
  std::string url = fmt::format("http://{}/models/catalog", address);
  auto client = sidecar_client(limit);
  if (!client) return std::unexpected(client.error());
  // Dereferences `limit`, so it may be called only after checking that there is one.
  auto timed_out = [&] { return fmt::format(kCatalogTimedOut, duration_text(*limit)); };
  auto reply = client->get(url);
  if (!reply) {
    if (limit && reply.error().timed_out) return std::unexpected(timed_out());
    return std::unexpected(fmt::format(kCatalogFailed, url, reply.error().message));
  }
  // The status is checked before the body, so a refusal is reported as such even when its body
  // broke off.
  if (!reply->success()) return std::unexpected(sidecar_error(url, *reply));
  if (reply->body_error) {
    // A limit that passes in the middle of the body gives the same text as one that passes before
    // the header.
    if (limit && reply->body_error->timed_out) return std::unexpected(timed_out());
    return std::unexpected(fmt::format(kCatalogDecode, url, reply->body_error->message));
  }
  auto parsed = util::parse_strict(reply->body);
  if (!parsed) return std::unexpected(fmt::format(kCatalogDecode, url, parsed.error().message));
  return std::move(*parsed);
}

}  // namespace

std::expected<Json, std::string> fetch_models_catalog(std::string_view address) {
  // Without a limit the stream never expires: the call waits until the sidecar answers or the
  // connection fails.
  return fetch_catalog(address, std::nullopt);
}

std::expected<Json, std::string> fetch_models_catalog_within(std::string_view address, Duration limit) {
  return fetch_catalog(address, limit);
}

}  // namespace brindor::inference
