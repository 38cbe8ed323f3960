#pragma once
// Custom URI schemes: a page's request to "<scheme>://..." goes to the
// handler registered for that scheme, with the requesting window's label.
//
// Handlers are asynchronous: they get a UriResponder and may answer from any
// thread, later. A responder destroyed unanswered answers status 500 with an
// empty body; a handler that throws gets the same answer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/invoke.h"
#include "shell/reply_slot.h"

namespace brindor::shell {

class AppHandle;

// The application's own pages are served under this scheme from one origin;
// a web view may show nothing else.
inline constexpr std::string_view kPageScheme = "brindor";
inline constexpr std::string_view kPageOrigin = "brindor://localhost";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, its name compared without case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct UriRequest {
  std::string method = "GET";
  std::string uri;
  Headers headers;
  RawBytes body;
  std::string window_label;  // the requesting window

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct UriResponse {
  int status = 200;
  Headers headers;
  RawBytes body;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
  static UriResponse empty(int status) { return UriResponse{status, {}, {}}; }
};

class UriResponder {
 public:
  using Sink = std::function<void(UriResponse)>;

  explicit UriResponder(Sink sink);
  UriResponder(UriResponder&&) noexcept = default;
  UriResponder& operator=(UriResponder&&) noexcept = default;

  // False when already answered.
  bool respond(UriResponse response) { return handle_.answer(std::move(response)); }
  bool is_answered() const { return handle_.answered(); }

  // As Responder::Guard: lets the caller answer after a throw.
  class Guard {
   public:
    explicit Guard(const UriResponder& responder) : hold_(responder.handle_.slot()) {}
    bool respond(UriResponse response) { return hold_.answer(std::move(response)); }

   private:
    detail::SlotHold<UriResponse> hold_;
  };

 private:
  detail::ReplyHandle<UriResponse> handle_;
};

using UriSchemeHandler = std::function<void(AppHandle app, UriRequest request, UriResponder responder)>;

// RFC 3986 scheme syntax: a letter, then letters, digits, "+", "-" or ".".
bool is_valid_scheme_name(std::string_view scheme);

// The scheme of an address ("brindor-audio://localhost/x" -> "brindor-audio"),
// lower-cased; nullopt when the address has none.
std::optional<std::string> scheme_of(std::string_view uri);

}  // namespace brindor::shell
