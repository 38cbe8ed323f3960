#pragma once
// What vocabulary learning does when the history changes under it: deleted
// dictations drop out of the evidence of the waiting suggestions (a candidate
// whose last cited dictation went goes with it), and a cleared history text
// sets the cloud run's read floor and removes the sent log. Both move
// history_epoch(), so a run in flight skips its queue write.
//
// HistoryHooks is the history's vocab_hooks::Learner. The wiring gives it to the commands
// (Services::vocabulary) and to the held deletes.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "history/vocab_hooks.h"

namespace brindor::rivozuv_cloud {

// Under suggestions_lock(): the epoch moves, then the queue in data_dir loses
// the deleted time stamps; the file is rewritten only when that changed it.
void on_history_rows_deleted(const std::filesystem::path& data_dir, const std::vector<int64_t>& deleted_ts);

// The epoch moves; when rivozuv-cloud.json exists its read_floor_ts becomes
// now (under state_write_lock(), no other field changes); the sent log goes.
void on_history_text_cleared(const std::filesystem::path& data_dir, int64_t now_unix);

// The history's hooks over the data folder (the application's when empty).
class HistoryHooks final : public history::vocab_hooks::Learner {
 public:
  explicit HistoryHooks(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}
  void on_history_rows_deleted(const std::vector<int64_t>& ts) override;
  // The epoch moved and the discovery artifacts removed under
  // suggestions_lock(), then on_history_text_cleared.
  void clear_vocab_discovery_artifacts() override;
  void on_history_text_cleared() override;

 private:
  std::filesystem::path data_dir() const;
  std::filesystem::path data_dir_;
};

}  // namespace brindor::rivozuv_cloud
