/*
 * Maps the settings document and a few facts about this process and machine to the name and value
 * pairs the sidecar is started with. build_inference_env gathers the facts and loads the settings,
 * then hands both to build_inference_env_from, which decides from its two arguments alone.
 * with_model works on the finished list and overrides the model and backend that the settings
 * chose.
 */
#include "inference/sidecar_env.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/config.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "inference/sidecar_http.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::inference {

namespace {

constexpr std::string_view kTarget = "brindor::inference";

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Earlier entries of that name are all erased first, so exactly one is left and it stands at the
// end, whatever the list held before.
void replace_last(EnvList& env, std::string_view name, std::string value) {
  std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
  env.emplace_back(std::string(name), std::move(value));
}

}  // namespace

EnvList build_inference_env_from(const core::secrets::Secrets& doc, const EnvFacts& facts) {
  const bool dev = core::config::flavour_of(facts.bundle_id) == core::config::Flavour::Developer;
  const bool key_present = !util::is_ascii_blank(doc.cohere.api_key);
  // One flag decides both whether the key is handed over and whether the cloud backend may stay
  // selected, so the two cannot disagree.
  const bool cloud_key = dev && key_present;

  EnvList env;
  if (cloud_key) env.emplace_back("COHERE_API_KEY", doc.cohere.api_key);

  std::string backend = doc.backend.selected;
  // Only this local copy changes, not the settings. A cloud choice with a key in a non-developer
  // bundle logs key_present=true, cloud_allowed=false and starts on the local backend.
  if (backend == core::secrets::kBackendCloud && !cloud_key) {
    util::log::warn(kTarget, "inference: {} selected but not reachable here (key_present={}, cloud_allowed={}); falling back to {}",
                    backend, key_present, dev, core::secrets::kBackendLocal);
    backend = std::string(core::secrets::kBackendLocal);
  }
  env.emplace_back("MERLOW_BACKEND", std::move(backend));
  env.emplace_back("MERLOW_MLX_TIER", doc.model.tier);
  if (!doc.model.key.empty()) env.emplace_back("MERLOW_MODEL_KEY", doc.model.key);
  env.emplace_back("MERLOW_MODELS_DIR", path_text(facts.data_dir / "models"));
  env.emplace_back("MERLOW_BIASING_PATH", path_text(facts.data_dir / "vocab.json"));
  env.emplace_back("MERLOW_KEEP_HISTORY", doc.privacy.keep_history ? "1" : "0");
  if (!doc.vocab.enabled_packs.empty()) env.emplace_back("MERLOW_VOCAB_PACKS", joined(doc.vocab.enabled_packs, ","));
  if (doc.inference.keep_warm_plugged) env.emplace_back("MERLOW_KEEPWARM", "plugged");
  // Unknown memory (0) leaves the variable out instead of sending a 0.
  if (doc.vocab.rivozuv_enabled && dev && facts.ram_gb != 0) {
    env.emplace_back("MERLOW_RIVOZUV_RAM_GB", std::to_string(facts.ram_gb));
  }
  if (dev && facts.test_endpoints_set) env.emplace_back("MERLOW_TEST_ENDPOINTS", "1");
  return env;
}

EnvList build_inference_env(const platform::SystemFacts& system) {
  EnvFacts facts;
  facts.bundle_id = core::paths::bundle_id();
  facts.data_dir = core::paths::app_data_dir();
  facts.ram_gb = system_ram_gb(system);
  facts.test_endpoints_set = core::config::env_text("MERLOW_TEST_ENDPOINTS").has_value();
  return build_inference_env_from(core::secrets::load(), facts);
}

EnvList with_model(EnvList env, const std::optional<std::string>& model_key) {
  if (!model_key) return env;
  replace_last(env, "MERLOW_MODEL_KEY", *model_key);
  replace_last(env, "MERLOW_BACKEND", std::string(core::secrets::kBackendLocal));
  return env;
}

EnvList inference_env_with_model(const platform::SystemFacts& system, const std::optional<std::string>& model_key) {
  return with_model(build_inference_env(system), model_key);
}

uint64_t system_ram_gb(const platform::SystemFacts& system) {
  auto bytes = system.memory_bytes();
  // The shift divides by 2^30: 17,000,000,000 bytes give 15. Less than 1 GiB also gives 0, the
  // same as unknown.
  return bytes ? (*bytes >> 30) : 0;
}

}  // namespace brindor::inference
