#pragma once
// The meeting commands: the live recording's start, stop, state and
// microphone choice, and the sound settings.
#include "app/commands/table.h"

namespace brindor::commands {

void add_meeting_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
