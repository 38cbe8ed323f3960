/*
 * Appends each request to a list under a mutex and reports success, so the caller goes on running
 * after relaunch; calls() returns a copy.
 */
#include "platform/sim/sim_relauncher.h"

namespace brindor::platform::sim {

std::expected<void, std::string> SimRelauncher::relaunch(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args) {
  std::lock_guard lock(mu_);
  calls_.push_back({program, args});
  return {};
}

std::vector<SimRelauncher::Call> SimRelauncher::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace brindor::platform::sim
