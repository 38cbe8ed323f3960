#pragma once
// The menu-bar "Model" submenu over the application: its catalog fetch, the
// recorder and settings it reads, and the switch through `select_backend`.
//
// Built in wire() and kept as managed state; given to AppSupervisorHost (each reported status) and to
// core::events::install_state_hooks (each state change); app/tray_launch fills the submenu with its first rows,
// registers it and routes its clicks.
#include <memory>

#include "app/startup/wiring.h"
#include "models/tray_model_menu.h"
#include "shell/app.h"

namespace brindor::app::tray::model_menu {

// Builds the model menu, keeps it in the application's state and hands the
// model library and every state change its refresh. Called by wire() once.
std::shared_ptr<models::tray_model_menu::TrayModelMenu> wire_model_menu(const shell::AppHandle& app,
                                                                        const startup::LaunchParts& parts);
// The menu wire_model_menu() built; none before.
std::shared_ptr<models::tray_model_menu::TrayModelMenu> wired_model_menu(const shell::AppHandle& app);

}  // namespace brindor::app::tray::model_menu
