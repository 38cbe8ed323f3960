#pragma once
// The models topic: speech models and the work done with them.
#include "app/commands/table.h"

namespace brindor::commands {

void add_models_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
