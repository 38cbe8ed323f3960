#pragma once
// The stand-in cloner: copies the tree (links as links) unless told to
// refuse, and records every clone asked for.
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_cloner.h"

namespace brindor::platform::sim {

class SimFileCloner final : public FileCloner {
 public:
  std::expected<void, std::string> clone_tree(const std::filesystem::path& source,
                                              const std::filesystem::path& target) override;

  // The next clones answer these, in order (nothing: the copy succeeds);
  // once the script is used up, `refuse_all` decides.
  void script(std::vector<std::optional<std::string>> answers);
  void refuse_all(std::optional<std::string> error);
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> calls() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<std::string>> script_;
  std::optional<std::string> refuse_all_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> calls_;
};

}  // namespace brindor::platform::sim
