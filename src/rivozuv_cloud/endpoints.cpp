/*
 * Layers the addresses of a call: build macros first, then, outside production, environment values
 * over them; messages_url joins base and path.
 */
#include "rivozuv_cloud/endpoints.h"

#include "core/config.h"
#include "core/paths.h"

#ifndef BRINDOR_RIVOZUV_RELAY_URL
#define BRINDOR_RIVOZUV_RELAY_URL ""
#endif
#ifndef BRINDOR_RIVOZUV_API_BASE
#define BRINDOR_RIVOZUV_API_BASE "https://api.anthropic.com"
#endif
#ifndef BRINDOR_RIVOZUV_CA_FILE
#define BRINDOR_RIVOZUV_CA_FILE ""
#endif

namespace brindor::rivozuv_cloud {

std::string Endpoints::messages_url() const {
  std::string_view base = api_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(kMessagesPath);
}

Endpoints Endpoints::built_in() {
  return Endpoints{.relay_url = BRINDOR_RIVOZUV_RELAY_URL,
                   .api_base = BRINDOR_RIVOZUV_API_BASE,
                   .ca_file = BRINDOR_RIVOZUV_CA_FILE};
}

Endpoints Endpoints::from_env(std::string_view bundle_id, const EnvLookup& env) {
  Endpoints out = built_in();
  // Production returns before the first lookup, so its environment has no say.
  if (core::config::flavour_of(bundle_id) == core::config::Flavour::Production) return out;
  // Each variable overrides its own field alone; an empty value that the lookup returns still
  // replaces the built-in one.
  if (auto v = env(kRelayUrlVariable)) out.relay_url = *v;
  if (auto v = env(kApiBaseVariable)) out.api_base = *v;
  if (auto v = env(kCaFileVariable)) out.ca_file = *v;
  return out;
}

Endpoints Endpoints::from_env() { return from_env(core::paths::bundle_id(), core::config::env_text); }

}  // namespace brindor::rivozuv_cloud
