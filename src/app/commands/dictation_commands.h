#pragma once
// The dictation commands of the pages: start, stop, toggle and cancel a
// take, and recover or delete a cancelled take.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_dictation_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
