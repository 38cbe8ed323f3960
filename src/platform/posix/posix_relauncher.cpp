/*
 * Replaces the running process image through execv, so control comes back to the caller only with
 * an error.
 */
#include "platform/posix/posix_relauncher.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>

namespace brindor::platform::posix {

std::expected<void, std::string> PosixRelauncher::relaunch(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // `args` is the whole argv: its first element becomes argv[0], and `program` is not added.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::unexpected(fmt::format("execv {}: {}", program.string(), std::strerror(errno)));
}

}  // namespace brindor::platform::posix
