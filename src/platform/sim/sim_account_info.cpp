/*
 * Returns a stored name under the mutex and counts each read in an atomic, so reads() needs no
 * lock.
 */
#include "platform/sim/sim_account_info.h"

namespace brindor::platform::sim {

std::string SimAccountInfo::full_name() {
  ++reads_;
  std::lock_guard lock(mu_);
  return full_name_;
}

void SimAccountInfo::set_full_name(std::string name) {
  std::lock_guard lock(mu_);
  full_name_ = std::move(name);
}

}  // namespace brindor::platform::sim
