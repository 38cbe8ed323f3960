#pragma once
// The home statistics and the HUD's trace acknowledgement.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_stats_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
