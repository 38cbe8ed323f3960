#pragma once
// One headless shell for a test process, stored in the meeting events' slot
// before the first test, so what the recorder sends to the pages and the HUD
// is read back from its "hud" window.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/headless_front_end.h"

namespace brindor::recordings::testing {

std::vector<shell::RecordedEvent> shell_events(std::string_view name);
// "kind device" (device "-" when none) of every capture cue since the last clear.
std::vector<std::string> shell_cues();
// The ended reason of the last live-state event, when it has one.
std::optional<std::string> last_ended_reason();
void clear_shell_events();

}  // namespace brindor::recordings::testing
