#pragma once
// The build flavour and the configuration that does not live in the
// settings file: ClientConfig, read once from MERLOW_ variables at start-up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::core::config {

enum class Flavour { Production, Developer, Audit };

// Developer: ends with ".dev"; audit: the production identifier + ".audit".
Flavour flavour_of(std::string_view bundle_id);
// The flavour of this process; needs core::paths::init.
Flavour flavour();
bool is_dev_build();

// Production 8765, developer 8766, audit 8767; 8765 for an identifier shorter
// than four characters.
uint16_t port_for(std::string_view bundle_id);

// Developer and audit builds take the sidecar's port from this variable when
// it holds a port number (1 to 65535), so that tests and the demo can run
// beside another copy; production builds ignore it (start-up also removes it).
inline constexpr std::string_view kPortOverrideVariable = "BRINDOR_INFERENCE_PORT";
// The flavour's port, or the override's where the flavour allows one.
uint16_t bind_port_for(std::string_view bundle_id, const std::optional<std::string>& override_text);
// bind_port_for this process's identifier and environment.
uint16_t inference_bind_port();

inline constexpr uint64_t kSidecarRequestCeiling = 52'428'800;

struct ClientConfig {
  std::string server_url;
  std::optional<std::string> language;
  std::chrono::seconds auto_stop{1440};
  std::chrono::seconds auto_stop_limit{1500};
  std::chrono::seconds cut_after{120};
  std::chrono::seconds cut_limit{180};
  uint64_t min_recording_ms = 150;
  std::optional<uint16_t> silence_floor;
  std::optional<uint64_t> disk_free_mb;

  // Reads the environment; the default URL needs core::paths::init.
  static ClientConfig from_env();
  // The same, from a lookup function (for tests and the scrubbed environment).
  static ClientConfig from_lookup(std::optional<std::string> (*getenv)(std::string_view), uint16_t port);
};

// The language of a take, already normalised: the configured language when it
// is not blank, else the saved language, else "detect". Read anew on every
// call, so a change of the saved language applies to the next take.
std::string language(const ClientConfig& config);

// "an unsigned decimal number of the field's width": an optional leading '+',
// digits only, no blanks, no overflow.
std::optional<uint64_t> parse_env_unsigned(std::string_view text, uint64_t max);

// The value of an environment variable when set and valid UTF-8.
std::optional<std::string> env_text(std::string_view name);

// BRINDOR_TEST_TIME_SCALE: the factor (1 to 100) by which a test run on a
// loaded machine stretches the waits of a scripted run and the sidecar's
// readiness wait; 1 outside a test run, or when unset or not such a number
// (util/test_time_scale.h).
double test_time_scale();

}  // namespace brindor::core::config
