/*
 * Replaces and copies the whole value set under one mutex, so readers never see half a change.
 */
#include "platform/sim/sim_system_facts.h"

namespace brindor::platform::sim {

void SimSystemFacts::set(Values values) {
  std::lock_guard lock(mu_);
  values_ = std::move(values);
}

SimSystemFacts::Values SimSystemFacts::values() const {
  std::lock_guard lock(mu_);
  return values_;
}

}  // namespace brindor::platform::sim
