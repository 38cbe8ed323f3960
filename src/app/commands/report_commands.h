#pragma once
// Sending a report from the pages, and whether an intake is configured.
#include "app/commands/table.h"

namespace brindor::commands {

void add_report_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
