#pragma once
// Sending a report from the pages, and whether an intake is configured.
#include "app/commands/table.h"
#include "report_intake/send.h"

namespace brindor::app::commands {

// What the send driver needs, from the platform and the failure counter of
// `services`; the updater's failure report sends through the same.
report_intake::SendServices report_send_services(const Services& services);

void add_report_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
