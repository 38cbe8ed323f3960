#pragma once
// The stage over the real HUD window: the window placed through the shell
// at the anchor on the screen under the pointer, the capsule and the pill
// drawn natively over the page (which goes transparent while the stage
// shows), and the drawn rectangle and its targets published to the HUD
// window, where the click tap reads them. Main thread only.
//
// WindowStageHost draws through a platform::PillView and publishes to HudWindow.
#include <optional>

#include "hud/pill.h"
#include "hud/stage.h"
#include "hud/window.h"
#include "platform/hud_panel.h"
#include "shell/app.h"

namespace brindor::hud::window_stage {

class WindowStageHost final : public stage::StageHost {
 public:
  // `view` lies over the HUD window's page; `now_ms` is the HUD clock.
  // `surface` draws the stage's native surfaces; none draws none.
  WindowStageHost(shell::WeakAppHandle app, HudWindow& window, platform::HudPanel& panel, platform::PillView& view,
                  platform::SurfaceView* surface, std::function<uint64_t()> now_ms)
      : app_(std::move(app)),
        window_(window),
        panel_(panel),
        view_(view),
        surface_(surface),
        pill_(view),
        now_ms_(std::move(now_ms)) {}

  std::optional<platform::PanelRect> window_frame() override;
  bool window_visible() override;
  std::optional<platform::PanelRect> place(panel::HudAnchor anchor, surfaces::Size size, double margin) override;
  void apply_step(const stage::FrameStep& step, bool flush_first) override;
  void show_root(bool shown) override;
  void show_pill(stage::PillKind kind) override;
  void frame_surface(const stage::Rect& drawn) override;
  void publish_frame(const panel::PillFrame& frame) override;
  void set_click_targets(std::vector<controller::Rect> rects) override;

  // The stage content, which the 30 Hz tick moves.
  pill::Pill& content() { return pill_; }

 private:
  std::optional<shell::Window> hud_window() const;
  // Weak: the pill that owns this host is kept by the shell.
  shell::WeakAppHandle app_;
  HudWindow& window_;
  platform::HudPanel& panel_;
  platform::PillView& view_;
  platform::SurfaceView* surface_;
  pill::Pill pill_;
  std::function<uint64_t()> now_ms_;
  std::optional<stage::FrameStep> step_;
};

}  // namespace brindor::hud::window_stage
