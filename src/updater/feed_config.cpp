/*
 * Replaces fields of a configuration taken by value, each independently of the others; a
 * production build gets it back before the first lookup.
 */
#include "updater/feed_config.h"

namespace brindor::updater::feed_config {

shell::UpdaterPluginConfig with_overrides(shell::UpdaterPluginConfig embedded, core::config::Flavour flavour, Lookup lookup) {
  if (flavour == core::config::Flavour::Production) return embedded;
  auto set = [&](std::string_view name) -> std::optional<std::string> {
    auto value = lookup(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  // The one endpoint displaces the whole embedded list.
  if (auto endpoint = set(kEndpointVariable)) embedded.endpoints = {*endpoint};
  if (auto ca = set(kCaFileVariable)) embedded.ca_file = *ca;
  if (auto key = set(kPubkeyVariable)) embedded.pubkey = *key;
  return embedded;
}

}  // namespace brindor::updater::feed_config
