#pragma once
// The dictionary commands: words, corrections, snippets, the trash. The
// bodies live in the dictionary (dictionary/command_bodies.h).
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_dictionary_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
