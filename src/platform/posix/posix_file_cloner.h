#pragma once
// Clones with ioctl(FICLONE), one file at a time: file systems that share
// extents (btrfs, XFS with reflinks) clone, the rest refuse at the first file.
#include "platform/file_cloner.h"

namespace brindor::platform::posix {

class PosixFileCloner final : public FileCloner {
 public:
  std::expected<void, std::string> clone_tree(const std::filesystem::path& source,
                                              const std::filesystem::path& target) override;
};

}  // namespace brindor::platform::posix
