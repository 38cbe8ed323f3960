#pragma once
// The HUD window's commands: the page's mode, measured sizes, button
// rectangles, keep-warm answers and drawn record pill; hiding the window; the
// system summary of the About box.
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_hud_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
