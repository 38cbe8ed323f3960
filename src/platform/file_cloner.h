#pragma once
// The copy-on-write clone of a folder tree. A link at the source is made
// again as a link (never followed); any file the file system will not clone
// refuses the whole clone, and the caller copies instead. Thread-safe.
#include <expected>
#include <filesystem>
#include <string>

namespace brindor::platform {

class FileCloner {
 public:
  virtual ~FileCloner() = default;

  // Clones the tree at `source` to `target`, which must not exist. On an
  // error `target` may hold a part of the tree; the caller removes it.
  virtual std::expected<void, std::string> clone_tree(const std::filesystem::path& source,
                                                      const std::filesystem::path& target) = 0;
};

}  // namespace brindor::platform
