#pragma once
// The HUD's window for tests that place it: the window settings the HUD is
// created with (a small transparent panel, kept above, never focused, hidden
// until shown) and a window host whose recorder stays in one phase.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hud/window.h"
#include "shell/window.h"

namespace brindor::testing {

inline shell::WindowConfig hud_window_config(std::string title) {
  shell::WindowConfig w;
  w.label = "hud";
  w.title = std::move(title);
  w.url = "index.html";
  w.size = {56, 14};
  w.resizable = false;
  w.focus = false;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.panel = true;
  return w;
}

class FixedPhaseHost final : public hud::WindowHost {
 public:
  explicit FixedPhaseHost(hud::controller::HudPhase phase) : phase_(phase) {}
  hud::controller::HudPhase phase() override { return phase_; }
  bool degraded_shown() override { return false; }
  std::optional<std::string> running_session() override { return std::nullopt; }
  void span(std::string_view) override {}
  void undo_toast_closed() override {}

 private:
  hud::controller::HudPhase phase_;
};

inline std::shared_ptr<hud::WindowHost> idle_host() {
  return std::make_shared<FixedPhaseHost>(hud::controller::HudPhase::Idle);
}
inline std::shared_ptr<hud::WindowHost> listening_host() {
  return std::make_shared<FixedPhaseHost>(hud::controller::HudPhase::Listening);
}

}  // namespace brindor::testing
