#pragma once
// The one handle on the speech-recognition sidecar child process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace brindor::inference {

inline constexpr std::string_view kMissingBinPlaceholder = "/__merlow-inference-bin-missing__";

struct InferenceError {
  enum class Kind { NotFound, SpawnFailed, NotReady };
  Kind kind;
  std::string detail;
  uint64_t seconds = 0;  // NotReady

  std::string display() const;
};

// Finds the sidecar executable: MERLOW_INFERENCE_BIN alone when set, then
// beside the running program, then inference/.venv/bin/voice-server from the
// working folder upwards.
std::expected<std::filesystem::path, InferenceError> resolve_inference_bin();

class InferenceProcess {
 public:
  // Starts nothing; never fails.
  InferenceProcess(std::filesystem::path bin, std::string host, uint16_t port);

  const std::filesystem::path& bin() const { return bin_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // The child's process id while one is held.
  std::optional<pid_t> child_pid() const;

  // Ends the child's process group (terminate, kill after 1 s) and waits for
  // the port; completes at once when no child runs.
  void shutdown();

 private:
  std::filesystem::path bin_;
  std::string host_;
  uint16_t port_;
};

}  // namespace brindor::inference
