#pragma once
// The models topic: the shipped model's status, the recogniser's status and
// its keep-warm preference, and the re-transcription of archived clips.
#include "app/commands/table.h"

namespace brindor::commands {

void add_models_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
