#pragma once
// The recogniser commands whose bodies the sidecar supervision provides:
// the restart, the keep-warm switch and the machine's memory size.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_inference_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
