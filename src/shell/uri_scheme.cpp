/*
 * Finds headers, checks and extracts URI schemes, and builds the responder with its fallback
 * answer of status 500.
 */
#include "shell/uri_scheme.h"

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace brindor::shell {

namespace {

constexpr int kAbandonedStatus = 500;

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (util::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

UriResponder::UriResponder(Sink sink)
    : handle_(std::move(sink), [] { return UriResponse::empty(kAbandonedStatus); }) {}

bool is_valid_scheme_name(std::string_view scheme) {
  // The casts matter: a negative char given to isalpha or isalnum is undefined behaviour.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<std::string> scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto scheme = uri.substr(0, colon);
  // A colon alone proves nothing: "/a:b" is cut to "/a", which fails on its first character, so it
  // has no scheme.
  if (!is_valid_scheme_name(scheme)) return std::nullopt;
  return util::ascii_lowercase(scheme);
}

}  // namespace brindor::shell
