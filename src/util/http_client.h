#pragma once
// The one blocking HTTP(S) client over libcurl, shared by every module that
// talks to a web service. One request at a time per client; distinct clients
// may be used from distinct threads.
//
//   auto client = util::HttpClient::create({.timeout = std::chrono::seconds(10)});
//   util::HttpRequest req{.method = "POST", .url = endpoint};
//   req.set_json(body);
//   auto reply = client->send(req);   // reply->status, reply->body
//
// A header marked sensitive (a key, a token) is sent but never written into a
// log line or an error text: describe() prints it as "<redacted>".
//
// It has whole-request and connect time-outs, https-only when asked, and failures as HttpErrorKind.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindor::util {

enum class HttpErrorKind {
  Setup,        // the client or the request could not be set up
  InvalidUrl,   // empty, malformed, or a scheme this client does not allow
  Resolve,      // the host name did not resolve
  Connect,      // no connection to the host
  Timeout,      // the whole request or the connection took too long
  Tls,          // the secure channel failed (handshake, certificate)
  Transport,    // the exchange broke off (send, receive, a bad reply)
};

std::string_view http_error_kind_name(HttpErrorKind kind);

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  std::string message;  // what failed, without any sensitive header value
  long status = 0;      // the answer's status when its whole head had arrived before the failure; else 0
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;
};

// A request body produced while it is sent, for bodies too large to hold.
// `read` fills up to `size` bytes at `into` and answers how many it wrote (0
// only once all `length` bytes were given), or nothing to abort the request.
struct StreamedBody {
  uint64_t length = 0;  // sent as the Content-Length
  std::function<std::optional<size_t>(char* into, size_t size)> read;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::optional<StreamedBody> streamed;          // takes the place of `body` when set
  std::optional<std::chrono::milliseconds> timeout;  // the whole request; else the client's
  // Called with every body chunk as it arrives (after it is kept) and the
  // reply's headers so far; a chunk past the body limit is not reported.
  std::function<void(std::string_view chunk, const std::vector<HttpHeader>& headers)> on_chunk;

  // The body as compact JSON with the JSON content type.
  void set_json(const nlohmann::json& value);
  void add_header(std::string name, std::string value, bool sensitive = false);
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<HttpHeader> headers;  // names as the server sent them
  bool truncated = false;           // the body went past the client's body_limit; reading stopped
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{10'000};          // the whole request
  std::chrono::milliseconds connect_timeout{10'000};  // the connection alone
  bool https_only = false;                            // refuse plain http
  bool read_body = true;                              // false: the reply body is not kept
  std::string user_agent;                             // empty: none sent
  // The most body bytes kept: a chunk that would pass it is dropped, the
  // reply is marked truncated and reading stops. Nothing: no bound.
  std::optional<size_t> body_limit;
  // A CA bundle to trust instead of the system's (tests with their own peer).
  std::string ca_file;
  // Only the request's own headers (with Host and Content-Length, which HTTP
  // needs), in the request's order: curl's "Accept: */*" and its form content
  // type for a body without one are left out.
  bool plain_headers = false;
};

class HttpClient {
 public:
  static std::expected<HttpClient, HttpError> create(HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
  const HttpClientOptions& options() const { return options_; }

 private:
  struct Handle;
  HttpClient(HttpClientOptions options, std::unique_ptr<Handle> handle);

  HttpClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

// "POST http://host/path [Content-Type: application/json, Authorization: <redacted>]"
std::string describe(const HttpRequest& request);

}  // namespace brindor::util
