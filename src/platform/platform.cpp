#include "platform/platform.h"

#include "platform/posix/queue_main_loop.h"

namespace brindor::platform {

std::unique_ptr<Platform> Platform::make_sim() {
  auto p = std::make_unique<Platform>();
  p->main_loop = std::make_unique<QueueMainLoop>();
  return p;
}

}  // namespace brindor::platform
