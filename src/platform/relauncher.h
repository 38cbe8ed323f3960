#pragma once
// Starts the program again in place of this process, once the run has ended
// in order: the updater's restart after an install, and the Restart button.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace brindor::platform {

class Relauncher {
 public:
  virtual ~Relauncher() = default;
  // Replaces this process with `program` and `args` (args[0] included); returns only on failure.
  virtual std::expected<void, std::string> relaunch(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) = 0;
};

}  // namespace brindor::platform
