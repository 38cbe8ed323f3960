#pragma once
// The sidecar's start-up configuration: the (name, value) list handed to the
// next spawn, rebuilt from the settings before every start and restart. A
// changed setting reaches the sidecar only through a restart.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/secrets_document.h"
#include "platform/system_facts.h"

namespace brindor::inference {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// What the list depends on besides the settings.
struct EnvFacts {
  std::string bundle_id;
  std::filesystem::path data_dir;
  uint64_t ram_gb = 0;              // 0 when unknown
  bool test_endpoints_set = false;  // MERLOW_TEST_ENDPOINTS is set in our own environment
};

// The list for one settings document, in its fixed order. Never fails.
EnvList build_inference_env_from(const core::secrets::Secrets& doc, const EnvFacts& facts);

// The list from the settings as they are now, for this process.
EnvList build_inference_env(const platform::SystemFacts& system);

// `env` with the sidecar pinned to an on-device model: the model key and then
// the on-device backend stand last. Without a key, `env` unchanged.
EnvList with_model(EnvList env, const std::optional<std::string>& model_key);
EnvList inference_env_with_model(const platform::SystemFacts& system, const std::optional<std::string>& model_key);

// Physical memory in whole GiB, remainder dropped; 0 when unknown.
uint64_t system_ram_gb(const platform::SystemFacts& system);

}  // namespace brindor::inference
