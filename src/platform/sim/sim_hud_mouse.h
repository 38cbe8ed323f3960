#pragma once
// The HUD mouse's stand-in: tests feed scripted events and read the verdicts.
// Thread-safe.
#include <mutex>
#include <optional>

#include "platform/hud_mouse.h"

namespace brindor::platform::sim {

class SimHudMouse final : public HudMouse {
 public:
  bool attach(void* native_window, Callback callback) override;
  // The verdict of the attached callback; none before one is attached.
  std::optional<MouseVerdict> feed(const MouseEvent& event);

 private:
  std::mutex mu_;
  Callback callback_;
};

}  // namespace brindor::platform::sim
