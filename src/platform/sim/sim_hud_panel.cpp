/*
 * Answers screen and pointer queries from values a test can replace, guarded by one mutex.
 */
#include "platform/sim/sim_hud_panel.h"

namespace brindor::platform::sim {

// Starts with the pointer mid-screen, at 1440 / 2 = 720 and 900 / 2 = 450. The second rectangle
// begins at 25 and is 25 shorter: 25 + 875 = 900.
SimHudPanel::SimHudPanel()
    : screens_{PanelScreen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}}, pointer_(PanelPoint{720, 450}) {}

std::vector<PanelScreen> SimHudPanel::screens() {
  std::lock_guard lock(mu_);
  return screens_;
}

std::optional<PanelPoint> SimHudPanel::pointer() {
  std::lock_guard lock(mu_);
  return pointer_;
}

void SimHudPanel::set_screens(std::vector<PanelScreen> screens) {
  std::lock_guard lock(mu_);
  screens_ = std::move(screens);
}

void SimHudPanel::set_pointer(std::optional<PanelPoint> pointer) {
  std::lock_guard lock(mu_);
  pointer_ = pointer;
}

}  // namespace brindor::platform::sim
