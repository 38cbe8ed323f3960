#pragma once
// execv of the program with the given arguments; the environment stays the process's own.
#include "platform/relauncher.h"

namespace brindor::platform::posix {

class PosixRelauncher final : public Relauncher {
 public:
  std::expected<void, std::string> relaunch(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) override;
};

}  // namespace brindor::platform::posix
