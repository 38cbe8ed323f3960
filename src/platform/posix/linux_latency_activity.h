#pragma once
// Linux does not throttle an idle application's timers, so there is nothing
// to hold; the first hold says so in the log.
#include <atomic>

#include "platform/latency_activity.h"

namespace brindor::platform::posix {

class LinuxLatencyActivity final : public LatencyActivity {
 public:
  void hold() override;

 private:
  std::atomic<bool> said_{false};
};

}  // namespace brindor::platform::posix
