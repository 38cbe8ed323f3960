/*
 * Decides which environment variables each build flavour drops, unsets them in the running
 * process, and picks the extra pair handed to the sidecar. Two fixed name tables feed
 * removals_for, which joins them by flavour, and scrub_environment unsets what it returns.
 * bundle_sidecar_env stands apart: it only returns pairs and leaves this process's environment
 * alone, so a name scrubbed here can still be given to the sidecar.
 */
#include "core/dev_env.h"

#include <cstdlib>
#include <string>

namespace brindor::core::dev_env {

const std::vector<std::string_view>& production_removals() {
  // The views point at string literals and one inline constant, so they and the returned reference
  // stay valid for the whole run.
  static const std::vector<std::string_view> names = {
      "COHERE_API_KEY", "ANTHROPIC_API_KEY", "MERLOW_SERVER", "MERLOW_LANGUAGE", "MERLOW_AUTO_STOP_SECONDS",
      "MERLOW_CUT_AFTER_SECONDS", "MERLOW_DISK_FREE_MB", "MERLOW_MIN_RECORDING_MS", "MERLOW_SILENCE_FLOOR",
      "MERLOW_INFERENCE_BIN", "MERLOW_HOTKEY", "MERLOW_ALLOW_UNSHIPPED_MODELS", "MERLOW_PRUNE_UNSHIPPED_MODELS",
      "MERLOW_BACKEND", "MERLOW_BIASING_PATH", "MERLOW_CONFIG", "MERLOW_RIVOZUV_RAM_GB", "MERLOW_KEEPWARM",
      "MERLOW_KEEP_HISTORY", "MERLOW_KEEPWARM_INTERVAL_S", "MERLOW_KEEPWARM_MAX_IDLE_S", "MERLOW_LLM_KEY",
      "MERLOW_MLX_TIER", "MERLOW_MODEL_KEY", "MERLOW_MODELS_DIR", "MERLOW_REGISTRY_OVERLAY",
      "MERLOW_SLOW_TRANSCRIBE_S", "MERLOW_USER_WAIT_S", "MERLOW_VAD_TRIM", "MERLOW_VOCAB_PACKS",
      "MERLOW_WIRED_LIMIT", "BRINDOR_GENERATION_TIMEOUT_S", "BRINDOR_SIDECAR_TOKEN", "MERLOW_FAKE_INPUT_WAV",
      "MERLOW_FAKE_INPUT_CHUNK_MS", "MERLOW_PASTE_SINK", "MERLOW_HUD_PANEL_MODE", "MERLOW_HUD_PLACEMENT",
      "MERLOW_HUD_NATIVE", "MERLOW_HUD_NATIVE_STAGE", "MERLOW_HUD_NATIVE_BANNERS", "MERLOW_HUD_KNOWN_BAD",
      "MERLOW_PARITY_TWIN", "MERLOW_TRACE_SPEC", "MERLOW_TEST_ENDPOINTS", "MERLOW_TAP_PROBE_MS",
      "MERLOW_TAP_GUARD_FAIL_MS", "MERLOW_MEMORY_SAMPLE_MS", "MERLOW_PHANTOM_KNOWN_BAD",
      "MERLOW_RECORDING_CARBON_OFF", "BRINDOR_POSTHOG_URL",
      // Ours: the port override of developer and audit runs.
      core::config::kPortOverrideVariable,
  };
  return names;
}

const std::vector<std::string_view>& audit_variables() {
  static const std::vector<std::string_view> names = {"BRINDOR_UI_AUDIT_TAB", "BRINDOR_UI_AUDIT_SECTION",
                                                       "BRINDOR_UI_AUDIT_COMPACT"};
  return names;
}

std::vector<std::string_view> removals_for(core::config::Flavour flavour) {
  std::vector<std::string_view> out;
  switch (flavour) {
    case core::config::Flavour::Production:
      out = production_removals();
      out.insert(out.end(), audit_variables().begin(), audit_variables().end());
      break;
    case core::config::Flavour::Developer: out = audit_variables(); break;
    case core::config::Flavour::Audit: break;
  }
  return out;
}

void scrub_environment(core::config::Flavour flavour) {
  // The copy supplies the terminating NUL that unsetenv needs and a string_view does not promise;
  // a name that is not set is no error.
  for (auto name : removals_for(flavour)) ::unsetenv(std::string(name).c_str());
}

std::vector<std::pair<std::string, std::string>> bundle_sidecar_env(std::string_view id) {
  // The match is case-sensitive and at the end only, so an empty or unknown identifier falls
  // through to the pruning pair.
  if (id.ends_with(".audit")) return {};
  if (id.ends_with(".dev")) return {{"MERLOW_ALLOW_UNSHIPPED_MODELS", "1"}};
  return {{"MERLOW_PRUNE_UNSHIPPED_MODELS", "1"}};
}

}  // namespace brindor::core::dev_env
