#pragma once
// The updater facility's configuration: the embedded endpoint and public key,
// which developer and audit builds may replace from the environment so that a
// test can point a running build at a local feed with its own CA and key.
// Production builds never read these variables.
//
// The variables: BRINDOR_UPDATER_ENDPOINT, BRINDOR_UPDATER_CA_FILE, BRINDOR_UPDATER_PUBKEY.
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "shell/builtin_plugins.h"

namespace brindor::updater::feed_config {

inline constexpr std::string_view kEndpointVariable = "BRINDOR_UPDATER_ENDPOINT";
inline constexpr std::string_view kCaFileVariable = "BRINDOR_UPDATER_CA_FILE";
inline constexpr std::string_view kPubkeyVariable = "BRINDOR_UPDATER_PUBKEY";

using Lookup = std::optional<std::string> (*)(std::string_view name);

// The embedded configuration with each variable that is set (and not empty) in its place.
shell::UpdaterPluginConfig with_overrides(shell::UpdaterPluginConfig embedded, core::config::Flavour flavour,
                                          Lookup lookup = core::config::env_text);

}  // namespace brindor::updater::feed_config
