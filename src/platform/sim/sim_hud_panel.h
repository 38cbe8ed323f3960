#pragma once
// The HUD panel's stand-in: one 1440 x 900 screen with a 25-point menu bar
// and the pointer at its centre, until a test sets others. Thread-safe.
#include <mutex>

#include "platform/hud_panel.h"

namespace brindor::platform::sim {

class SimHudPanel final : public HudPanel {
 public:
  SimHudPanel();
  std::vector<PanelScreen> screens() override;
  std::optional<PanelPoint> pointer() override;

  void set_screens(std::vector<PanelScreen> screens);
  void set_pointer(std::optional<PanelPoint> pointer);

 private:
  std::mutex mu_;
  std::vector<PanelScreen> screens_;
  std::optional<PanelPoint> pointer_;
};

}  // namespace brindor::platform::sim
