#pragma once
// Where the cloud vocabulary run sends its request: the relay's address, the
// Messages API's base address, the certificates to trust and the time-out of
// one call. Fixed by the build (CMake cache settings of the same names);
// developer and audit builds may override them from the environment at
// start-up, production builds never. Read once, at start-up.
//
// They are kept in AppContext::cloud_endpoints.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::rivozuv_cloud {

inline constexpr std::string_view kRelayUrlVariable = "BRINDOR_RIVOZUV_RELAY_URL";
inline constexpr std::string_view kApiBaseVariable = "BRINDOR_RIVOZUV_API_BASE";
inline constexpr std::string_view kCaFileVariable = "BRINDOR_RIVOZUV_CA_FILE";

inline constexpr std::string_view kMessagesPath = "/v1/messages";
// One call, connecting, sending and reading the whole answer.
inline constexpr std::chrono::milliseconds kCallTimeout{120'000};

// An environment read: the value when set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

struct Endpoints {
  std::string relay_url;  // as configured; a route only when usable_relay_url takes it
  std::string api_base;   // scheme and host of the Messages API
  std::string ca_file;    // the certificates to trust; empty: the system's
  std::chrono::milliseconds timeout = kCallTimeout;

  // The API base without trailing slashes, then "/v1/messages".
  std::string messages_url() const;

  // As this build was made.
  static Endpoints built_in();
  // As built, then what the environment sets, outside production builds only.
  static Endpoints from_env(std::string_view bundle_id, const EnvLookup& env);
  // The same over this process's identifier and environment.
  static Endpoints from_env();
};

}  // namespace brindor::rivozuv_cloud
