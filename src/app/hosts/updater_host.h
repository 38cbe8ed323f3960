#pragma once
// What the updater's restart needs of the application: the recorder's state,
// whether a meeting recording runs (none until meeting capture exists), the
// shell's event bus, a thread per attempt and the orderly restart. Start-up
// manages an `updater::apply::Restarter` over it; once the loop has ended
// with a restart asked for, `relaunch_if_asked` starts the installed program.
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "platform/relauncher.h"
#include "shell/app.h"
#include "updater/updater_apply.h"

namespace brindor::app::hosts {

std::shared_ptr<updater::apply::Restarter> make_restarter(const shell::AppHandle& app, std::shared_ptr<AppContext> ctx);

// The program a restart starts: the one the install folder's Info.plist names
// when the settings name an install folder, else this process's own.
std::filesystem::path program_to_restart();

// This process's arguments as it was started.
std::vector<std::string> own_arguments();

// Relaunches through `relauncher`; logs and returns when that fails.
void relaunch(platform::Relauncher& relauncher);

}  // namespace brindor::app::hosts
