/*
 * Translates the platform's route kinds into the recordings' enum, with from_platform as the
 * single mapping behind both the one-time query and the watch callback.
 */
#include "recordings/route/route.h"

namespace brindor::recordings::route {

model::OutputRoute from_platform(platform::RouteKind kind) {
  switch (kind) {
    case platform::RouteKind::Headphones:
      return model::OutputRoute::Headphones;
    case platform::RouteKind::BuiltInSpeakers:
      return model::OutputRoute::BuiltInSpeakers;
    case platform::RouteKind::Other:
      break;
  }
  // Also reached by a value outside the named kinds, so each input yields a route.
  return model::OutputRoute::Other;
}

model::OutputRoute current(platform::OutputRoute& routes) { return from_platform(routes.current()); }

std::unique_ptr<platform::RouteWatch> watch(platform::OutputRoute& routes, std::function<void(model::OutputRoute)> on_change) {
  return routes.watch([on_change = std::move(on_change)](platform::RouteKind kind) { on_change(from_platform(kind)); });
}

}  // namespace brindor::recordings::route
