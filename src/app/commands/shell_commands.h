#pragma once
// The shell commands: build flavour, windows and outside links, UI
// preferences, the microphone permission, launch at login, the display name
// and greeting, the software notices, first-run setup and the terms acceptance.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_shell_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
