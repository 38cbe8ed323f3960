#include "util/private_dirs.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace brindor::util {

namespace fs = std::filesystem;

std::expected<void, IoError> make_private_dirs(const fs::path& dir) {
  // The missing folders, deepest first, so they are made from the top down.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = dir; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  if (missing.empty() && !fs::is_directory(dir, ec)) {
    return std::unexpected(IoError{ENOTDIR, "mkdir " + dir.string() + ": not a folder"});
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateDirMode) != 0) {
      if (errno == EEXIST) continue;  // another writer made it first
      return std::unexpected(IoError::from_errno(errno, "mkdir " + it->string()));
    }
    // The umask may have taken owner bits; set exactly 0700.
    if (::chmod(it->c_str(), kPrivateDirMode) != 0) {
      return std::unexpected(IoError::from_errno(errno, "chmod " + it->string()));
    }
  }
  return {};
}

}  // namespace brindor::util
