#pragma once
// The stand-in output route: a test sets the route, and every running watch
// hears it on the test's thread, as a notification thread would tell it.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/output_route.h"

namespace brindor::platform::sim {

class SimOutputRoute final : public OutputRoute {
 public:
  // Changes the route and tells every running watch.
  void set_route(RouteKind route);
  size_t watches_running() const;

  RouteKind current() override;
  std::unique_ptr<RouteWatch> watch(RouteCallback on_change) override;

  struct Watching;  // one watch's slot, shared with its handle

 private:
  mutable std::mutex mu_;
  RouteKind route_ = RouteKind::Other;
  std::vector<std::weak_ptr<Watching>> watches_;
};

}  // namespace brindor::platform::sim
