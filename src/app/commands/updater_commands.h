#pragma once
// The updater's commands: the manifest check and the count of checks the
// updater page did not run, the download, the apply and the restart, the
// failure report and the skip and snooze preferences. Their state is the
// managed UpdaterFlow and the updater plugin's facility.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_updater_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
