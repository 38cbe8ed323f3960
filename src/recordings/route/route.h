#pragma once
// The output route in the recordings' words, over the platform's route.
#include <functional>
#include <memory>

#include "platform/output_route.h"
#include "recordings/model/enums.h"

namespace brindor::recordings::route {

model::OutputRoute from_platform(platform::RouteKind kind);

model::OutputRoute current(platform::OutputRoute& routes);

// Calls back with each change of route (never the route at the start); the
// watch stops when the handle is destroyed.
std::unique_ptr<platform::RouteWatch> watch(platform::OutputRoute& routes, std::function<void(model::OutputRoute)> on_change);

}  // namespace brindor::recordings::route
