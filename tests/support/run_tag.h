#pragma once
// The tag of a CTest run (BRINDOR_TEST_RUN_TAG, the hash in the run folder's
// name) goes into every temporary name a test's programs pick, so that the
// run's check counts what this run left and nothing that another run, or a
// benchmark the user runs beside it, makes under a name alike.
//
//   run_tagged("brindor-home-") + "XXXXXX"  // (brindor::testing::run_tagged("brindor-home-1a2b3c4d5e-") + "XXXXXX") in a run
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace brindor::testing {

inline std::string run_tagged(std::string prefix) {
  const char* tag = std::getenv("BRINDOR_TEST_RUN_TAG");
  if (tag && *tag) prefix.append(tag).push_back('-');
  return prefix;
}

// What a program that a test starts with an environment of its own keeps of
// the run's: its tag, its time scale, the sound-server runtime folder inside
// the run (without one, a sound client makes a folder in /tmp), and no
// accessibility bus (a window would start one on its session bus, and it
// would outlive the window): GTK's bridge off, an address that names no bus
// for WebKit's own lookup, none for its web processes.
inline constexpr const char* kRunEnvNames[] = {"BRINDOR_TEST_RUN_TAG", "BRINDOR_TEST_TIME_SCALE", "PULSE_RUNTIME_PATH",
                                               "NO_AT_BRIDGE",         "AT_SPI_BUS_ADDRESS",      "WEBKIT_A11Y_BUS_ADDRESS"};

// Adds each of the run's that is set here (empty ones too) and not in `env` yet.
inline void keep_run_env(std::vector<std::pair<std::string, std::string>>& env) {
  for (const char* name : kRunEnvNames) {
    const char* value = std::getenv(name);
    if (!value) continue;
    const bool given = std::any_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
    if (!given) env.emplace_back(name, value);
  }
}

}  // namespace brindor::testing
