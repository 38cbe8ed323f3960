/*
 * Keeps the last attached callback and runs a copy of it on the feeding thread, outside the lock,
 * so the callback may itself call attach().
 */
#include "platform/sim/sim_hud_mouse.h"

namespace brindor::platform::sim {

bool SimHudMouse::attach(void*, Callback callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
  return true;
}

std::optional<MouseVerdict> SimHudMouse::feed(const MouseEvent& event) {
  Callback callback;
  {
    std::lock_guard lock(mu_);
    callback = callback_;
  }
  if (!callback) return std::nullopt;
  return callback(event);
}

}  // namespace brindor::platform::sim
