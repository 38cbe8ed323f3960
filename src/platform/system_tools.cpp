/*
 * Words an ended tool's status for a message; an exit code wins over a signal.
 */
#include "platform/system_tools.h"

#include <fmt/format.h>

namespace brindor::platform {

std::string ToolExit::describe() const {
  if (code) return fmt::format("{}", *code);
  if (signal) return fmt::format("signal {}", *signal);
  return "with no status";
}

}  // namespace brindor::platform
