#pragma once
// The model registry's records: every [[model]] with its tier, flags and, for
// a shipped copy, the manifest of its files. The application's install at
// launch and the sidecar read the same text.
//
// The text and its reader (models::registry::parse) are a library of their own, brindor_models_registry,
// which voice-server links too: its catalog, tiers, downloads and marker revisions come from the same
// records. Speech entries run the pocketsphinx model with their tier's decoder settings; a language-model
// entry installs as a verified copy of the shipped folder's n-gram language model (en-us.lm.bin, through the
// same copy, progress and marker as a speech download) and never runs; aligner entries are listed and never
// installed. The shipped entry is served from the application's marked copy in the models folder, or in place
// from the system folder while there is none (a sidecar started by a test without the application).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::models::registry {

struct File {
  std::string path;    // relative to the model's folder
  std::string sha256;  // as written
  uint64_t size = 0;
};

struct Model {
  std::string key;
  std::string tier;          // "balanced", "fast", "accurate", "llm", "aligner"; empty when not given
  std::string display_name;  // the key when not given
  std::string revision;
  bool is_default = false;
  bool shipped = false;
  bool bundled = false;
  std::optional<int64_t> approx_disk_mb;
  std::vector<File> files;
};

// Every model in order, or why the text cannot be read ("registry.toml: ...").
std::expected<std::vector<Model>, std::string> parse(std::string_view text);

}  // namespace brindor::models::registry
