#pragma once
// The core commands: recorder state, settings summary, system facts, language.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_core_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
