#pragma once
// The launch sequence: runs once on the main thread when the shell's event
// loop is up, wires the subsystems (wiring.h) and starts them in a fixed order.
#include <memory>

#include "app/hosts/app_hosts.h"
#include "app/startup/run_events.h"
#include "app/startup/wiring.h"
#include "shell/app.h"

namespace brindor::app::startup {

inline constexpr std::string_view kReadyLine = "brindor client ready. hotkey: {} (toggle), Esc (cancel) | accessibility_trusted={}";

std::expected<void, std::string> launch(shell::AppHandle app, RunEvents& run_events, const LaunchParts& parts);

}  // namespace brindor::app::startup
