#include "util/http_client.h"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <strings.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "util/shared_object.h"

namespace brindor::util {
namespace {

// libcurl, with the thirty-odd libraries it brings (TLS, LDAP, SSH, Kerberos,
// IDN), loads with the first client: a run starts without it.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

std::expected<Curl, std::string> load_curl() {
  auto object = SharedObject::open(kCurlLibrary);
  if (!object) return std::unexpected(object.error());
  Curl api;
  std::string missing;
  auto bind = [&](auto& slot, const char* name) {
    auto address = object->symbol(name);
    if (!address) {
      missing = address.error();
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(*address);
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_reset, "curl_easy_reset");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  if (!missing.empty()) return std::unexpected(missing);
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

// Loaded and initialised once, on the first client's thread.
const std::expected<Curl, std::string>& curl() {
  static const std::expected<Curl, std::string> loaded = load_curl();
  return loaded;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
      return HttpErrorKind::Tls;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return HttpErrorKind::Setup;
    default:
      return HttpErrorKind::Transport;
  }
}

struct BodySink {
  HttpResponse* response = nullptr;
  std::optional<size_t> limit;
  const HttpRequest* request = nullptr;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->limit && sink->response->body.size() + n > *sink->limit) {
    // Returning short makes curl stop with CURLE_WRITE_ERROR, read as "truncated" below.
    sink->response->truncated = true;
    return 0;
  }
  sink->response->body.append(data, n);
  if (sink->request->on_chunk) sink->request->on_chunk(std::string_view(data, n), sink->response->headers);
  return n;
}

size_t read_streamed(char* buffer, size_t size, size_t count, void* user) {
  auto* body = static_cast<const StreamedBody*>(user);
  auto n = body->read(buffer, size * count);
  if (!n) return CURL_READFUNC_ABORT;
  return *n;
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// The reply's head as it arrives: its headers, and whether the blank line that
// ends it has come (a failure after that still has a status to tell).
struct Head {
  std::vector<HttpHeader>* headers = nullptr;
  bool complete = false;
};

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  auto& head = *static_cast<Head*>(user);
  if (line == "\r\n" || line == "\n") {
    head.complete = true;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    head.headers->push_back({std::string(line.substr(0, colon)), std::string(value), false});
  } else if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue or a redirect): the earlier headers were not the reply's.
    head.headers->clear();
    head.complete = false;
  }
  return size * count;
}

struct SlistDeleter {
  const Curl* api;
  void operator()(curl_slist* list) const { api->slist_free_all(list); }
};

constexpr std::string_view kLineBreaks("\r\n\0", 3);

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(), [&](const HttpHeader& h) {
    return h.name.size() == name.size() && strncasecmp(h.name.c_str(), name.data(), name.size()) == 0;
  });
}

}  // namespace

struct HttpClient::Handle {
  std::mutex mu;
  const Curl* api = nullptr;
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) api->easy_cleanup(curl);
  }
};

std::string_view http_error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Setup: return "setup";
    case HttpErrorKind::InvalidUrl: return "invalid url";
    case HttpErrorKind::Resolve: return "resolve";
    case HttpErrorKind::Connect: return "connect";
    case HttpErrorKind::Timeout: return "timeout";
    case HttpErrorKind::Tls: return "tls";
    case HttpErrorKind::Transport: return "transport";
  }
  return "transport";
}

void HttpRequest::set_json(const nlohmann::json& value) {
  body = value.dump();
  std::erase_if(headers, [](const HttpHeader& h) {
    return h.name.size() == 12 && strncasecmp(h.name.c_str(), "content-type", 12) == 0;
  });
  headers.push_back({"Content-Type", "application/json", false});
}

void HttpRequest::add_header(std::string name, std::string value, bool sensitive) {
  headers.push_back({std::move(name), std::move(value), sensitive});
}

std::string describe(const HttpRequest& request) {
  std::string out = fmt::format("{} {}", request.method, request.url);
  if (request.headers.empty()) return out;
  out += " [";
  for (size_t i = 0; i < request.headers.size(); ++i) {
    const auto& h = request.headers[i];
    if (i) out += ", ";
    out += fmt::format("{}: {}", h.name, h.sensitive ? std::string_view("<redacted>") : std::string_view(h.value));
  }
  out += "]";
  return out;
}

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Handle> handle)
    : options_(std::move(options)), handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
  const auto& api = curl();
  if (!api) {
    return std::unexpected(HttpError{HttpErrorKind::Setup, fmt::format("{} does not load: {}", kCurlLibrary, api.error())});
  }
  auto handle = std::make_unique<Handle>();
  handle->api = &*api;
  handle->curl = api->easy_init();
  if (!handle->curl) return std::unexpected(HttpError{HttpErrorKind::Setup, "curl_easy_init failed"});
  return HttpClient(std::move(options), std::move(handle));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  if (request.url.empty()) return std::unexpected(HttpError{HttpErrorKind::InvalidUrl, "empty url"});
  const bool https = request.url.starts_with("https://");
  if (!https && !request.url.starts_with("http://")) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidUrl, fmt::format("unsupported url {}", request.url)});
  }
  if (options_.https_only && !https) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidUrl, fmt::format("not https: {}", request.url)});
  }

  std::lock_guard lock(handle_->mu);
  const Curl& api = *handle_->api;
  CURL* curl = handle_->curl;
  api.easy_reset(curl);

  std::unique_ptr<curl_slist, SlistDeleter> list(nullptr, SlistDeleter{&api});
  auto append = [&](const std::string& line) {
    curl_slist* next = api.slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const auto& h : request.headers) {
    // A line break or NUL would end the header early and start another one.
    if (h.name.find_first_of(kLineBreaks) != std::string::npos ||
        h.value.find_first_of(kLineBreaks) != std::string::npos) {
      return std::unexpected(HttpError{HttpErrorKind::Setup, fmt::format("header {}: line break in it", h.name)});
    }
    if (!append(fmt::format("{}: {}", h.name, h.value))) {
      return std::unexpected(HttpError{HttpErrorKind::Setup, "header list"});
    }
  }
  // A name with nothing after its colon removes a header curl would add:
  // "Expect: 100-continue" would cost a round trip on every larger body.
  std::vector<std::string> removals = {"Expect:"};
  if (options_.plain_headers) {
    removals.emplace_back("Accept:");
    if (!has_header(request, "content-type")) removals.emplace_back("Content-Type:");
  }
  for (const auto& line : removals) {
    if (!append(line)) return std::unexpected(HttpError{HttpErrorKind::Setup, "header list"});
  }

  HttpResponse response;
  BodySink sink{&response, options_.body_limit, &request};
  Head head{&response.headers};
  char error_buffer[CURL_ERROR_SIZE] = {};
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(options_.timeout).count()));
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, &head);
  if (options_.read_body) {
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  } else {
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  }
  if (!options_.user_agent.empty()) api.easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (!options_.ca_file.empty()) api.easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  if (request.method == "GET") {
    api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    api.easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.streamed) {
    api.easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.method != "POST") api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    api.easy_setopt(curl, CURLOPT_READFUNCTION, read_streamed);
    api.easy_setopt(curl, CURLOPT_READDATA, &*request.streamed);
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.streamed->length));
  } else {
    api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode code = api.easy_perform(curl);
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code == CURLE_WRITE_ERROR && response.truncated) code = CURLE_OK;
  if (code != CURLE_OK) {
    // curl's texts name the host and the failing step, never a header value.
    std::string detail = error_buffer[0] ? error_buffer : api.easy_strerror(code);
    HttpError error{kind_of(code), std::move(detail)};
    if (head.complete) api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &error.status);
    return std::unexpected(std::move(error));
  }
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace brindor::util
