#pragma once
// The crash report's commands: the prompt's and the preview's reads, the
// note and the preview window, Not now, closing the windows, and sending.
#include <string_view>

#include "app/commands/table.h"
#include "crash/send.h"
#include "report_intake/protocol.h"

namespace brindor::app::commands {

void add_crash_commands(CommandTable& table, const Services& services);

// The send's answer once the preparation handed an entry to the outbox:
// the delivery, under the in-flight mark, and what it means for the entry.
Reply deliver_prepared(const crash::send::Prepared& prepared, crash::send::InFlight& in_flight,
                       const std::function<report_intake::protocol::Outcome(const crash::send::Entry&)>& deliver);

}  // namespace brindor::app::commands
