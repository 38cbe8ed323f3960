/*
 * Holds a scripted route and passes its changes on to watches. The route object keeps only weak
 * pointers, while each watch handle owns the shared state, so dropping a handle lets its entry
 * expire. mu_ guards route_ and the list, and watches are told after it is released.
 */
#include "platform/sim/sim_output_route.h"

#include <algorithm>
#include <atomic>

namespace brindor::platform::sim {

struct SimOutputRoute::Watching {
  Watching(RouteCallback callback, RouteKind start) : slot(std::move(callback), start) {}
  RouteSlot slot;
  std::atomic<bool> running{true};
};

namespace {

class SimRouteWatch final : public RouteWatch {
 public:
  explicit SimRouteWatch(std::shared_ptr<SimOutputRoute::Watching> w) : watching_(std::move(w)) {}
  ~SimRouteWatch() override { stop(); }
  void stop() override;

 private:
  std::shared_ptr<SimOutputRoute::Watching> watching_;
};

}  // namespace

void SimRouteWatch::stop() {
  watching_->running = false;
  watching_->slot.stop();
}

void SimOutputRoute::set_route(RouteKind route) {
  // Strong pointers keep each slot alive through the reporting below, even if its handle is
  // destroyed meanwhile.
  std::vector<std::shared_ptr<Watching>> live;
  {
    std::lock_guard lock(mu_);
    route_ = route;
    for (auto& weak : watches_)
      if (auto w = weak.lock(); w && w->running) live.push_back(std::move(w));
  }
  for (auto& w : live) w->slot.report(route);
}

size_t SimOutputRoute::watches_running() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(watches_.begin(), watches_.end(), [](const auto& weak) {
    auto w = weak.lock();
    return w && w->running;
  }));
}

RouteKind SimOutputRoute::current() {
  std::lock_guard lock(mu_);
  return route_;
}

std::unique_ptr<RouteWatch> SimOutputRoute::watch(RouteCallback on_change) {
  std::lock_guard lock(mu_);
  // The slot's starting route is read under the same lock that adds it to the list, so no
  // set_route can fall between the two.
  auto w = std::make_shared<Watching>(std::move(on_change), route_);
  std::erase_if(watches_, [](const auto& weak) { return weak.expired(); });
  watches_.push_back(w);
  return std::make_unique<SimRouteWatch>(std::move(w));
}

}  // namespace brindor::platform::sim
