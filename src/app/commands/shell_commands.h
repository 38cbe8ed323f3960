#pragma once
// The shell commands: build flavour, UI preferences, first-run setup.
#include "app/commands/table.h"

namespace brindor::commands {

void add_shell_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
