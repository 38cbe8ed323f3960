#pragma once
// The HUD panel on the GTK display: the monitors with their work areas and
// the pointer of the default seat. Main thread only.
#include "platform/hud_panel.h"

namespace brindor::platform::gtk {

class GtkHudPanel final : public HudPanel {
 public:
  std::vector<PanelScreen> screens() override;
  std::optional<PanelPoint> pointer() override;
};

}  // namespace brindor::platform::gtk
