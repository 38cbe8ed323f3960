#pragma once
// What voice-server is started with: the command line and the environment.
//
//   voice-server --bind 127.0.0.1:PORT
//
// Only the loopback address is accepted. PORT 0 binds a free port; the bound
// address is always announced on standard output as the one line
// "listening on 127.0.0.1:<port>" (see kListeningLine).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::voice_server {

inline constexpr std::string_view kListeningLine = "listening on {}:{}";
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";

struct BindAddress {
  std::string host;   // always kLoopbackHost
  uint16_t port = 0;  // 0: any free port
};

struct CommandLine {
  BindAddress bind;
};

// The refusal text doubles as the usage message printed before exit status 2.
std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);
std::expected<BindAddress, std::string> parse_bind(std::string_view text);

// The variables the application sets before every start. Values are never logged.
struct Environment {
  std::string token;                                 // BRINDOR_SIDECAR_TOKEN
  std::string backend;                               // MERLOW_BACKEND
  std::string tier;                                  // MERLOW_MLX_TIER
  std::optional<std::string> model_key;              // MERLOW_MODEL_KEY
  std::optional<std::filesystem::path> models_dir;   // MERLOW_MODELS_DIR
  std::optional<std::filesystem::path> biasing_path; // MERLOW_BIASING_PATH
  bool keep_history = true;                          // MERLOW_KEEP_HISTORY
  std::vector<std::string> vocab_packs;              // MERLOW_VOCAB_PACKS
  bool test_endpoints = false;                       // MERLOW_TEST_ENDPOINTS
  // BRINDOR_TEST_TIME_SCALE: a test run on a loaded machine stretches the
  // decode deadlines it promises by this factor (1 to 100); read only in a
  // test run (util/test_time_scale.h).
  double time_scale = 1.0;
  // BRINDOR_SIDECAR_LIFE_FD: the read end of a pipe only the application
  // writes to; its end of file means the application is gone.
  std::optional<int> life_line_fd;

  // The application data folder: the folder holding the snapshot, else the
  // one holding the models folder. Kept clips must lie inside it.
  std::optional<std::filesystem::path> data_dir() const;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment (or `lookup`, for tests). A missing or empty
// token is refused: every request must carry it.
std::expected<Environment, std::string> read_environment(const EnvLookup& lookup);
EnvLookup process_environment();

}  // namespace brindor::voice_server
