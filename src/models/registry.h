#pragma once
// The model registry's records: every [[model]] with its tier, flags and, for
// a shipped copy, the manifest of its files. The application's install at
// launch and the sidecar read the same text.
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
