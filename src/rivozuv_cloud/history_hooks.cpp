/*
 * Keeps vocabulary learning in step with a history that shrinks. Deleted rows are filtered out of
 * the queued suggestions, and a cleared history raises the read floor in the state file and
 * removes the sent log. The free functions do the work on a given folder; the class methods supply
 * the folder and the clock. Each path moves the shared epoch, which a discovery run compares with
 * the value it started from before it writes.
 */
#include "rivozuv_cloud/history_hooks.h"

#include <set>

#include "core/paths.h"
#include "history/command_bodies.h"
#include "rivozuv_cloud/settle.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/suggestions.h"
#include "util/log.h"
#include "util/time.h"

namespace brindor::rivozuv_cloud {

namespace {

constexpr std::string_view kTarget = "brindor::rivozuv_cloud";
constexpr std::string_view kDropWriteFailed = "rivozuv_cloud: could not drop the deleted dictation's suggestions";
constexpr std::string_view kSentLogNotRemoved = "rivozuv_cloud: could not remove the sent log";

}  // namespace

void on_history_rows_deleted(const std::filesystem::path& data_dir, const std::vector<int64_t>& deleted_ts) {
  std::lock_guard lock(suggestions_lock());
  // Moved before the queue is read, so a run in flight is stopped even when there is no queue here
  // to prune.
  history_epoch().fetch_add(1, std::memory_order_seq_cst);
  auto doc = read_vocab_suggestions(data_dir);
  if (!doc || !doc->is_object()) return;
  auto candidates = doc->find("candidates");
  if (candidates == doc->end() || !candidates->is_array()) return;
  // A copy is needed for the later comparison, because the loop moves the kept rows out of this
  // array.
  const util::Json before = *candidates;
  auto stays = drop_sources(std::set<int64_t>(deleted_ts.begin(), deleted_ts.end()));
  util::Json kept = util::Json::array();
  for (util::Json& candidate : *candidates) {
    if (stays(candidate)) kept.push_back(std::move(candidate));
  }
  if (json_strict_equal(kept, before)) return;
  *candidates = std::move(kept);
  if (!write_vocab_suggestions_doc(*doc, data_dir)) util::log::warn(kTarget, "{}", kDropWriteFailed);
}

void on_history_text_cleared(const std::filesystem::path& data_dir, int64_t now_unix) {
  history_epoch().fetch_add(1, std::memory_order_seq_cst);
  const auto state_file = data_dir / kStateFile;
  std::error_code ec;
  // Without a state file there is no floor to raise, and none is created.
  if (std::filesystem::exists(state_file, ec)) {
    std::lock_guard lock(state_write_lock());
    CloudState state = load_state_at(state_file);
    state.read_floor_ts = now_unix;
    (void)write_state_at(state_file, state);  // a failure is logged by the writer
  }
  // This call sets ec afresh, so an error left by the exists check above is not reported as a
  // failed removal.
  std::filesystem::remove_all(data_dir / history::vocab_hooks::kSentLogFolder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) util::log::warn(kTarget, "{}", kSentLogNotRemoved);
}

std::filesystem::path HistoryHooks::data_dir() const { return data_dir_.empty() ? core::paths::app_data_dir() : data_dir_; }

// The qualified name reaches the free function; the bare name would find this member.
void HistoryHooks::on_history_rows_deleted(const std::vector<int64_t>& ts) {
  rivozuv_cloud::on_history_rows_deleted(data_dir(), ts);
}

void HistoryHooks::clear_vocab_discovery_artifacts() {
  {
    // A discovery run writes the queue and its watermark under the same lock
    // and only while the epoch stands: once this moved it, no write follows.
    std::lock_guard lock(suggestions_lock());
    // Moving the epoch and removing the files under one lock leaves no gap in which a batch could
    // write the queue back. The lock is released before the state file's lock is taken below, so
    // the two are not nested here.
    history_epoch().fetch_add(1, std::memory_order_seq_cst);
    history::bodies::remove_history_text_files(history::vocab_hooks::discovery_files_in(data_dir()));
  }
  on_history_text_cleared();
}

void HistoryHooks::on_history_text_cleared() {
  rivozuv_cloud::on_history_text_cleared(
      data_dir(), static_cast<int64_t>(util::unix_seconds(std::chrono::system_clock::now())));
}

}  // namespace brindor::rivozuv_cloud
