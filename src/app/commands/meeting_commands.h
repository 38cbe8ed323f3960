#pragma once
// The meeting commands: the live recording (start, stop, mute, the
// system-audio ask, its state and microphone, the sound settings), the
// library and its placeholders, final transcripts, bookmarks and export.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_meeting_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
