#pragma once
// The hotkey commands: read the recording hotkey, change either hotkey,
// hold the recording hotkey while a page records a new one, and the Globe
// key's system setting.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_hotkey_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
