#pragma once
// The paste and clipboard commands: paste or copy a text, test the paste,
// the Accessibility trust, and the two clipboard preferences.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_paste_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
