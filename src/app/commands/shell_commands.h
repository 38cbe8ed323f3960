#pragma once
// The shell commands: build flavour, windows and outside links, UI
// preferences, first-run setup and the terms acceptance.
#include "app/commands/table.h"

namespace brindor::commands {

void add_shell_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
