#pragma once
// The speech-model library's commands: the shipped model's status, the
// recogniser's status and its keep-warm preference.
#include "app/commands/table.h"

namespace brindor::commands {

void add_models_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
