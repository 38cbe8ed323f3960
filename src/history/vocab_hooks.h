#pragma once
// What the history commands tell vocabulary learning when dictations are
// deleted or history keeping is switched off. Vocabulary learning implements
// Learner; until it exists, FileRemovals removes the files it would have
// written, so that no text from the history survives in them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace brindor::history::vocab_hooks {

// In the data folder: the discovery artifacts built from the history's texts.
inline constexpr std::string_view kSuggestionsFile = "vocab-suggestions.json";
inline constexpr std::string_view kDismissedFile = "vocab-dismissed.json";
inline constexpr std::string_view kScanStateFile = "vocab-scan-state.json";
inline constexpr std::string_view kNearMissFile = "snippet-near-misses.jsonl";
inline constexpr std::array<std::string_view, 4> kDiscoveryFiles{kSuggestionsFile, kDismissedFile, kScanStateFile,
                                                                 kNearMissFile};
// The sent log, also in the data folder.
inline constexpr std::string_view kSentLogFolder = "rivozuv-cloud/sent";

class Learner {
 public:
  virtual ~Learner() = default;
  // After history rows with these ts values were deleted.
  virtual void on_history_rows_deleted(const std::vector<int64_t>& ts) = 0;
  // Removes the discovery artifacts, then on_history_text_cleared.
  virtual void clear_vocab_discovery_artifacts() = 0;
  // After the history's texts were scrubbed.
  virtual void on_history_text_cleared() = 0;
};

// Until vocabulary learning lands: no suggestions to drop, the artifacts and
// the sent log removed from `data_dir` (the application data folder when empty).
class FileRemovals final : public Learner {
 public:
  explicit FileRemovals(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}
  void on_history_rows_deleted(const std::vector<int64_t>&) override {}
  void clear_vocab_discovery_artifacts() override;
  void on_history_text_cleared() override;

 private:
  std::filesystem::path data_dir() const;
  std::filesystem::path data_dir_;
};

// The discovery artifacts' paths in `data_dir`, in the order they are removed.
std::vector<std::filesystem::path> discovery_files_in(const std::filesystem::path& data_dir);

}  // namespace brindor::history::vocab_hooks
