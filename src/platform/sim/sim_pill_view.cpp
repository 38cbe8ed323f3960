/*
 * Makes pill views that keep the last picture painted and count the paints. The factory hands
 * ownership to the caller and keeps plain pointers for tests to look through, and its mutex guards
 * the factory's lists, not the views' fields.
 */
#include "platform/sim/sim_pill_view.h"

namespace brindor::platform::sim {

void SimPillView::paint(const std::optional<PillPicture>& next) {
  picture = next;
  ++paints;
}

PillLabelSize SimPillView::measure_label(std::string_view text) {
  // size() counts bytes: "Mute" measures 24 by 13, and a character of two UTF-8 bytes adds 12.
  return {6.0 * static_cast<double>(text.size()), 13};
}

std::unique_ptr<PillView> SimPillViews::over_window(void*) {
  auto view = std::make_unique<SimPillView>();
  std::lock_guard lock(mu_);
  views_.push_back(view.get());
  return view;
}

std::unique_ptr<PillPanel> SimPillViews::panel() {
  auto view = std::make_unique<SimPillView>();
  std::lock_guard lock(mu_);
  views_.push_back(view.get());
  return view;
}

bool SimPillViews::every(uint32_t period_ms, std::function<void()> tick) {
  std::lock_guard lock(mu_);
  // Only the latest period is kept, while every tick function stays registered.
  period_ = period_ms;
  ticks_.push_back(std::move(tick));
  return true;
}

void SimPillViews::tick() {
  std::vector<std::function<void()>> ticks;
  {
    std::lock_guard lock(mu_);
    // Run from a copy without the lock, so a tick may call back into this object, even to register
    // another.
    ticks = ticks_;
  }
  for (auto& t : ticks) t();
}

std::vector<SimPillView*> SimPillViews::views() const {
  std::lock_guard lock(mu_);
  return views_;
}

std::optional<uint32_t> SimPillViews::period() const {
  std::lock_guard lock(mu_);
  return period_;
}

}  // namespace brindor::platform::sim
