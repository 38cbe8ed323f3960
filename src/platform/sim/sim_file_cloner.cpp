/*
 * Copies a directory tree on disk or answers with a scripted refusal, and logs the request either
 * way. A call takes one answer from the front of the script, or the standing refusal once that is
 * empty. The mutex covers this choice, not the copying.
 */
#include "platform/sim/sim_file_cloner.h"

#include <system_error>

namespace brindor::platform::sim {

namespace fs = std::filesystem;

std::expected<void, std::string> SimFileCloner::clone_tree(const fs::path& source, const fs::path& target) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mu_);
    calls_.emplace_back(source, target);
    if (!script_.empty()) {
      // A scripted nothing lets this copy run even while refuse_all_ is set.
      refusal = std::move(script_.front());
      script_.pop_front();
    } else {
      refusal = refuse_all_;
    }
  }
  if (refusal) return std::unexpected(*refusal);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the target also counts as
  // existing.
  if (fs::exists(fs::symlink_status(target, ec))) return std::unexpected("target exists: " + target.string());
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

void SimFileCloner::script(std::vector<std::optional<std::string>> answers) {
  std::lock_guard lock(mu_);
  script_.assign(answers.begin(), answers.end());
}

void SimFileCloner::refuse_all(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  refuse_all_ = std::move(error);
}

std::vector<std::pair<fs::path, fs::path>> SimFileCloner::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace brindor::platform::sim
