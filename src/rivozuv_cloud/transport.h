#pragma once
// One cloud vocabulary call: a POST of the request body, either straight to
// the Messages API (developer builds with a key) or to the relay. Both go over
// TLS with one time-out for the whole call and send only their own headers,
// in a fixed order. send blocks for the length of the call; the run calls it
// from the runtime's blocking pool.
//
// A call that got an HTTP answer yields its status and body (JSON null when
// the body could not be read or is not JSON), whatever the status. A call
// without an answer yields a failure word: "connect" when no connection was
// made (refused, unresolved, a failed TLS handshake), "timeout" when the
// time-out ran out, "transport" for anything else.
//
// It goes over util::HttpClient (plain headers).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "rivozuv_cloud/endpoints.h"
#include "util/http_client.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud {

inline constexpr std::string_view kFailConnect = "connect";
inline constexpr std::string_view kFailTimeout = "timeout";
inline constexpr std::string_view kFailTransport = "transport";
// The client could not be built.
inline constexpr std::string_view kFailClient = "client";

struct CallReply {
  uint16_t status = 0;
  util::Json body;  // null: unreadable or not JSON
  bool operator==(const CallReply&) const = default;
};

using CallResult = std::expected<CallReply, std::string>;  // else the failure word

class Transport {
 public:
  virtual ~Transport() = default;
  // api_key is empty on the relay route; run_now tells a run the user started from a scheduled one.
  virtual CallResult send(std::string_view api_key, std::string_view body, bool run_now) = 0;
};

// The client of one run: TLS only, the endpoints' time-out for the whole call
// and its certificates, no headers of its own. Fails with "client".
std::expected<util::HttpClient, std::string> http_client(const Endpoints& endpoints);

// The failure word of a call that got no answer, or the reply of one that did.
CallResult call_result(const std::expected<util::HttpResponse, util::HttpError>& sent);

// Direct to the Messages API: "x-api-key", "anthropic-version", "content-type".
class HttpTransport final : public Transport {
 public:
  HttpTransport(util::HttpClient client, std::string messages_url);
  CallResult send(std::string_view api_key, std::string_view body, bool run_now) override;

 private:
  util::HttpClient client_;
  std::string url_;
};

// To the relay: "x-brindor-client", "x-brindor-run", "content-type".
class RelayTransport final : public Transport {
 public:
  static std::expected<RelayTransport, std::string> create(std::string relay_url, const Endpoints& endpoints);
  CallResult send(std::string_view api_key, std::string_view body, bool run_now) override;

 private:
  RelayTransport(util::HttpClient client, std::string url);
  util::HttpClient client_;
  std::string url_;
};

}  // namespace brindor::rivozuv_cloud
