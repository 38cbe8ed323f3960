/*
 * Logs one line at the first hold and does nothing after.
 */
#include "platform/posix/linux_latency_activity.h"

#include "util/log.h"

namespace brindor::platform::posix {

namespace {
constexpr std::string_view kTarget = "brindor::platform::latency_activity";
constexpr std::string_view kNothingToHold = "app-nap: this system does not throttle idle applications; no activity held";
}  // namespace

void LinuxLatencyActivity::hold() {
  // exchange sets the flag and returns its old value atomically, so concurrent first calls log
  // once.
  if (said_.exchange(true)) return;
  util::log::info(kTarget, "{}", kNothingToHold);
}

}  // namespace brindor::platform::posix
