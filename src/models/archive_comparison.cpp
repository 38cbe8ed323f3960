/*
 * Runs one blocking comparison: the build gate and settings are checked first, then a streamed
 * request passes its frames through a Relay, and at the end the history switch is asked again. The
 * Relay forwards frames to the caller's emit and remembers the summary or failure, so its outcome
 * is read only once the request has returned. The model path that a run needs comes from the same
 * settings that the getter and setter work on.
 */
#include "models/archive_comparison.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

#include "core/build_gate.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "history/archive.h"
#include "history/archive_lock.h"
#include "inference/endpoints.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::models::archive_comparison {

namespace {

constexpr std::string_view kTarget = "brindor::models::archive_comparison";
// What precedes this suffix names the clip to lock: "a1.comparison.json" is removed under the lock
// of "a1".
constexpr std::string_view kComparisonEnding = ".comparison.json";
constexpr std::string_view kSidecarError = "sidecar error: {}";
constexpr std::string_view kRemoveFailed = "archive: remove comparison {} failed: {}";

// Relays the frames of one run and keeps what it answers.
class Relay {
 public:
  // Keeps a reference, so the Emit must outlive the Relay; in compare it belongs to the Run, which
  // does.
  explicit Relay(const Emit& emit) : emit_(emit) {}

  // A frame with any other event name matches no branch and is dropped.
  void on_frame(const inference::SseFrame& frame) {
    if (failure_) return;  // an "error" frame ended the run; the rest is not relayed
    const std::string& name = frame.event;
    if (name == "start") {
      relay(name, std::nullopt, frame.data);
    } else if (name == "progress") {
      // Counted before use, so the first progress event has index 1; the other events carry no
      // index.
      relay(name, ++progress_, frame.data);
    } else if (name == "summary") {
      relay(name, std::nullopt, frame.data);
      emit_(history::archive::kArchiveChanged, nullptr);
      // A later summary replaces an earlier one.
      summary_ = frame.data;
    } else if (name == "error") {
      relay(name, std::nullopt, frame.data);
      failure_ = fmt::format(kSidecarError, frame.data.dump());
    }
  }

  // A failure hides a summary that came before it.
  std::expected<util::Json, std::string> outcome() const {
    if (failure_) return std::unexpected(*failure_);
    return summary_;
  }

 private:
  void relay(std::string_view name, std::optional<uint64_t> index, const util::Json& payload) {
    util::OrderedJson event;
    event["event"] = name;
    if (index) event["index"] = *index;
    // The payload goes through its text form to become the ordered type, which keeps event, index
    // and payload in the order they were added.
    event["payload"] = util::OrderedJson::parse(payload.dump());
    emit_(kProgressEvent, std::move(event));
  }

  const Emit& emit_;
  uint64_t progress_ = 0;
  util::Json summary_ = nullptr;
  std::optional<std::string> failure_;
};

std::expected<util::Json, std::string> compare(const Run& run, std::string_view model_path) {
  Relay relay(run.emit);
  // File names on Linux are raw bytes, so the path is made valid UTF-8 before it enters the
  // request.
  const std::string archive_dir = util::to_valid_utf8(run.archive_dir.string());
  auto streamed = inference::endpoints::compare_archive(run.address, archive_dir, model_path, kBackend,
                                                        [&](const inference::SseFrame& f) { relay.on_frame(f); });
  auto outcome = relay.outcome();
  if (!outcome) return outcome;  // an "error" frame wins over how the stream ended
  // A broken stream discards even a summary that had already arrived.
  if (!streamed) return std::unexpected(streamed.error());
  return outcome;
}

}  // namespace

std::expected<util::Json, std::string> run_archive_comparison(const Run& run) {
  if (auto gate = core::build_gate::require_dev_build(kRunFeature); !gate) return std::unexpected(gate.error());
  const auto settings = core::secrets::load();
  if (!settings.privacy.keep_history) return std::unexpected(std::string(kHistoryOff));
  // Trimmed before the test, so a stored path of blanks counts as unset.
  const std::string model_path(util::trim(settings.eval.local_compare_model_path));
  if (model_path.empty()) return std::unexpected(std::string(kNoModelPath));
  auto outcome = compare(run, model_path);
  // Asked after success and failure alike, but not after the refusals above, which return earlier.
  // Without a callback the files stay.
  if (run.keep_history && !run.keep_history()) remove_comparison_files(run.archive_dir);
  return outcome;
}

std::expected<std::string, std::string> get_local_compare_model_path() {
  if (auto gate = core::build_gate::require_dev_build(kSettingFeature); !gate) return std::unexpected(gate.error());
  return core::secrets::load().eval.local_compare_model_path;
}

std::expected<void, std::string> set_local_compare_model_path(std::string_view path) {
  if (auto gate = core::build_gate::require_dev_build(kSettingFeature); !gate) return std::unexpected(gate.error());
  auto saved = core::secrets::set_local_compare_model_path(std::string(util::trim(path)));
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

void remove_comparison_files(const std::filesystem::path& archive_dir) {
  std::error_code ec;
  // Paths are gathered first so that the folder is not changed while it is being read.
  std::vector<std::filesystem::path> found;
  for (const auto& item : std::filesystem::directory_iterator(archive_dir, ec)) {
    const std::string name = item.path().filename().string();
    // A file named just ".comparison.json" has no clip name before the suffix and is left alone.
    if (name.size() > kComparisonEnding.size() && name.ends_with(kComparisonEnding)) found.push_back(item.path());
  }
  for (const auto& path : found) {
    const std::string name = path.filename().string();
    history::archive::ClipLock lock(archive_dir, name.substr(0, name.size() - kComparisonEnding.size()));
    std::error_code removed;
    std::filesystem::remove(path, removed);
    // A failed removal is logged and the loop goes on; a file that is already gone is not an
    // error.
    if (removed) util::log::warn(kTarget, fmt::runtime(kRemoveFailed), name, removed.message());
  }
}

}  // namespace brindor::models::archive_comparison
