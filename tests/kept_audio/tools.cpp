/*
 * Finds a command-line tool by name and runs it with the test's own environment, handing back its
 * output or an empty result.
 */
#include "tools.h"

#include <chrono>

#include "platform/posix/process.h"

namespace brindor::kept_audio::testing {

std::optional<std::string> tool_output(std::string_view name, std::vector<std::string> args) {
  auto program = platform::posix::find_program(name);
  if (!program) return std::nullopt;
  auto run = platform::posix::run_tool(*program, std::move(args), platform::posix::current_environment(),
                                       std::chrono::seconds(60));
  // Output of a failed run is dropped, so a caller cannot take it for a measurement.
  if (!run || run->status.code != 0) return std::nullopt;
  return run->output;
}

bool tool_present(std::string_view name) { return platform::posix::find_program(name).has_value(); }

}  // namespace brindor::kept_audio::testing
