/*
 * Deletes the files in which vocabulary learning would keep text from the history. A full clear
 * removes the listed artifacts first and then goes through on_history_text_cleared, which drops
 * the sent log folder and can also be called alone.
 */
#include "history/vocab_hooks.h"

#include "core/paths.h"
#include "history/command_bodies.h"
#include "util/log.h"

namespace brindor::history::vocab_hooks {

namespace {
constexpr std::string_view kTarget = "brindor::rivozuv_cloud";
constexpr std::string_view kSentLogNotRemoved = "rivozuv_cloud: could not remove the sent log";
}  // namespace

std::vector<std::filesystem::path> discovery_files_in(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> out;
  for (auto name : kDiscoveryFiles) out.push_back(data_dir / name);
  return out;
}

std::filesystem::path FileRemovals::data_dir() const { return data_dir_.empty() ? core::paths::app_data_dir() : data_dir_; }

void FileRemovals::clear_vocab_discovery_artifacts() {
  bodies::remove_history_text_files(discovery_files_in(data_dir()));
  on_history_text_cleared();
}

void FileRemovals::on_history_text_cleared() {
  std::error_code ec;
  std::filesystem::remove_all(data_dir() / kSentLogFolder, ec);
  // A failed removal is only logged, so callers get no sign that the folder may still hold text.
  if (ec && ec != std::errc::no_such_file_or_directory) util::log::warn(kTarget, kSentLogNotRemoved);
}

}  // namespace brindor::history::vocab_hooks
