#pragma once
// The history and retained-audio commands: the transcript history, the
// failed-clip store and the archive of kept clips.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_history_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
