#pragma once
// The launch's step that builds the menu-bar menu over the platform's
// StatusMenu and connects its clicks to the application's actions.
#include <expected>
#include <string>

#include "app/startup/run_events.h"
#include "app/tray/tray_menu.h"
#include "app/startup/wiring.h"
#include "shell/app.h"

namespace brindor::app::tray {

// The actions of the menu's rows over the wired application; what is not
// built yet answers here.
tray::menu::Actions tray_actions(const shell::AppHandle& app, startup::RunEvents& run_events, const startup::LaunchParts& parts);

// Builds the menu once, after wire(); an error ends the launch.
std::expected<void, std::string> build_tray(const shell::AppHandle& app, startup::RunEvents& run_events,
                                            const startup::LaunchParts& parts);

}  // namespace brindor::app::tray
