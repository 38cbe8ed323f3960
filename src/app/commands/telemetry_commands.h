#pragma once
// The statistics switches, their state, delete-my-data and the id reset,
// and the two events the pages record (pack interest, the try-it step).
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_telemetry_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
