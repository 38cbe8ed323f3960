#pragma once
// Developer environment variables: what each flavour clears at start-up and
// what it adds to the sidecar's environment.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"

namespace brindor::core::dev_env {

// The developer variables a production build removes, in removal order.
const std::vector<std::string_view>& production_removals();
// The interface-audit variables, removed by production and developer builds.
const std::vector<std::string_view>& audit_variables();

// The variables this flavour removes, in order.
std::vector<std::string_view> removals_for(core::config::Flavour flavour);

// Removes them from this process's environment. Call before any other thread starts.
void scrub_environment(core::config::Flavour flavour);

// Extra (name, value) pairs for the sidecar; tests suffixes only.
std::vector<std::pair<std::string, std::string>> bundle_sidecar_env(std::string_view bundle_id);

}  // namespace brindor::core::dev_env
