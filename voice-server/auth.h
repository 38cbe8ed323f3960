#pragma once
// Who may talk to voice-server: requests that carry the run's token, sent to
// the loopback address and the port it is bound to.
#include <cstdint>
#include <string_view>

namespace brindor::voice_server {

inline constexpr std::string_view kTokenHeader = "x-brindor-token";

// Constant time in the length of `expected`: a wrong token of the right
// length takes as long as the right one.
bool token_matches(std::string_view given, std::string_view expected);

// "127.0.0.1:PORT" or "localhost:PORT"; anything else names another site.
bool host_allowed(std::string_view host, uint16_t port);

}  // namespace brindor::voice_server
