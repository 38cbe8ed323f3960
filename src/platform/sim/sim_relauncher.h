/*
 * Declares a relauncher whose requests can be read back in the order they were made.
 */
#pragma once
// Records each relaunch instead of replacing the process.
#include <mutex>
#include <vector>

#include "platform/relauncher.h"

namespace brindor::platform::sim {

class SimRelauncher final : public Relauncher {
 public:
  // Owns copies of the arguments, so a record stays valid after the caller's own are gone.
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
  };
  std::expected<void, std::string> relaunch(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) override;
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace brindor::platform::sim
