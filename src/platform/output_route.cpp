#include "platform/output_route.h"

namespace brindor::platform {

void RouteSlot::report(RouteKind now) {
  std::lock_guard lock(mu_);
  if (!callback_) return;
  const RouteKind before = last_;
  last_ = now;
  if (now != before) (*callback_)(now);
}

void RouteSlot::stop() {
  std::optional<RouteCallback> gone;
  {
    std::lock_guard lock(mu_);
    gone.swap(callback_);
  }
}

}  // namespace brindor::platform
