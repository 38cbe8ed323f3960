#pragma once
// The one place the application builds its subsystem objects and their host
// adapters. Start-up builds the long-lived services (startup.cpp); the launch
// hands them here with the platform and the runtime, and wire() builds the
// sidecar supervisor, the retry host and every host part of a take, once,
// and completes the context with the take context. Subsystems receive what
// they use from here and never look anything up.
#include <memory>

#include "shell/app.h"

namespace brindor::platform {
struct Platform;
}
namespace brindor::util {
class Runtime;
}

namespace brindor::app {

struct AppContext;

struct LaunchParts {
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime;
  std::shared_ptr<AppContext> ctx;
};

// Sets ctx->supervisor and ctx->takes. A part start-up left empty is fatal, with its name.
void wire(const shell::AppHandle& app, const LaunchParts& parts);

}  // namespace brindor::app
