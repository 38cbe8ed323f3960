#pragma once
// The check of a cloud-engine key before the settings save stores it: one
// GET of the provider's model list with the key as a bearer token. Only the
// provider's 401 rejects the key; a client that cannot be built, a network
// failure or any other status lets the save go on. The key travels as a
// sensitive header and never reaches the log.
//
// It goes through util::HttpClient; commands::Services can point it at another provider address (tests use a
// loopback TLS server).
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace brindor::app::settings::cloud_key {

inline constexpr std::string_view kModelsPath = "/v2/models";

struct Provider {
  std::string api_base = "https://api.cohere.com";  // scheme and host, no trailing slash
  std::string keys_page = "https://dashboard.cohere.com/api-keys";
  std::string ca_file;  // certificates trusted beyond the system's (a test's own); empty: the system's
  std::chrono::milliseconds timeout{5000};
};

// Nothing when the save may go on; the rejection's text after a 401.
std::expected<void, std::string> validate_cohere_key(std::string_view key, const Provider& provider);

}  // namespace brindor::app::settings::cloud_key
