/*
 * Builds the two kinds of vocabulary request and reduces whatever comes back to one result type.
 * Both transports assemble a POST from their stored URL, add their own headers, send it through
 * the client they own and pass the outcome to call_result. That function alone decides what counts
 * as a reply and what becomes a failure word, so callers handle both routes alike.
 */
#include "rivozuv_cloud/transport.h"

#include <limits>

namespace brindor::rivozuv_cloud {

namespace {

constexpr std::string_view kContentType = "content-type";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kApiKeyHeader = "x-api-key";
constexpr std::string_view kVersionHeader = "anthropic-version";
constexpr std::string_view kApiVersion = "2023-06-01";
constexpr std::string_view kClientHeader = "x-brindor-client";
constexpr std::string_view kClientName = "brindor-rivozuv/1";
constexpr std::string_view kRunHeader = "x-brindor-run";

std::string_view failure_word(util::HttpErrorKind kind) {
  switch (kind) {
    case util::HttpErrorKind::Resolve:
    case util::HttpErrorKind::Connect:
    case util::HttpErrorKind::Tls:
      return kFailConnect;
    case util::HttpErrorKind::Timeout:
      return kFailTimeout;
    default:
      return kFailTransport;
  }
}

// A status that does not fit in 16 bits becomes 0 instead of wrapping round: a plain cast would
// turn 70000 into 4464, which looks like a real number.
uint16_t status_of(long status) {
  if (status < 0 || status > std::numeric_limits<uint16_t>::max()) return 0;
  return static_cast<uint16_t>(status);
}

util::HttpRequest post(std::string url, std::string_view body) {
  util::HttpRequest request{.method = "POST", .url = std::move(url)};
  request.body = std::string(body);
  return request;
}

}  // namespace

std::expected<util::HttpClient, std::string> http_client(const Endpoints& endpoints) {
  // Connecting gets the same limit as the whole call, so a slow connection may use up all the time
  // there is.
  auto client = util::HttpClient::create({.timeout = endpoints.timeout,
                                          .connect_timeout = endpoints.timeout,
                                          .https_only = true,
                                          .ca_file = endpoints.ca_file,
                                          .plain_headers = true});
  // The reason the client could not be built is dropped; the caller sees only the fixed word.
  if (!client) return std::unexpected(std::string(kFailClient));
  return std::move(*client);
}

CallResult call_result(const std::expected<util::HttpResponse, util::HttpError>& sent) {
  // A parse failure becomes JSON null and not an error, so a 502 with an HTML page is still a
  // reply with status 502. Callers have to check the status themselves.
  if (sent) return CallReply{status_of(sent->status), util::parse_lenient(sent->body).value_or(util::Json())};
  // The head came but the body broke off: an answer all the same, with a body that could not be read.
  if (sent.error().status != 0) return CallReply{status_of(sent.error().status), util::Json()};
  // Reached only when no status arrived, so the error kind is all there is to report.
  return std::unexpected(std::string(failure_word(sent.error().kind)));
}

HttpTransport::HttpTransport(util::HttpClient client, std::string messages_url)
    : client_(std::move(client)), url_(std::move(messages_url)) {}

CallResult HttpTransport::send(std::string_view api_key, std::string_view body, bool /*run_now*/) {
  auto request = post(url_, body);
  // The key is passed in for each call and not kept as a member; the flag marks this header as
  // sensitive for the HTTP client.
  request.add_header(std::string(kApiKeyHeader), std::string(api_key), /*sensitive=*/true);
  request.add_header(std::string(kVersionHeader), std::string(kApiVersion));
  request.add_header(std::string(kContentType), std::string(kJson));
  return call_result(client_.send(request));
}

// A factory, because building the client can fail and a constructor could not return that failure.
// The private constructor leaves this as the way for outside code to make one from a URL.
std::expected<RelayTransport, std::string> RelayTransport::create(std::string relay_url,
                                                                  const Endpoints& endpoints) {
  auto client = http_client(endpoints);
  if (!client) return std::unexpected(client.error());
  return RelayTransport(std::move(*client), std::move(relay_url));
}

RelayTransport::RelayTransport(util::HttpClient client, std::string url)
    : client_(std::move(client)), url_(std::move(url)) {}

// The key parameter is ignored, so even a non-empty key does not go into the relay's request.
CallResult RelayTransport::send(std::string_view /*api_key*/, std::string_view body, bool run_now) {
  auto request = post(url_, body);
  request.add_header(std::string(kClientHeader), std::string(kClientName));
  request.add_header(std::string(kRunHeader), run_now ? "now" : "scheduled");
  request.add_header(std::string(kContentType), std::string(kJson));
  return call_result(client_.send(request));
}

}  // namespace brindor::rivozuv_cloud
