/*
 * Takes recordings that an earlier run never finished and brings their manifests to a closed
 * state. left_running scans the root for their ids; recover passes each id to close_one, which
 * reads the manifest afresh, picks the closing state with closing_of, has the audio kept and then
 * stretches open mutes. The steps share no memory of their own: they meet in the manifest held by
 * the store.
 */
#include "recordings/recovery/recovery.h"

#include <algorithm>
#include <utility>

#include "recordings/store/changes.h"
#include "util/log.h"

namespace brindor::recordings::recovery {
namespace {

namespace fs = std::filesystem;
using model::EndedReason;
using model::RecordingState;

constexpr std::string_view kLog = "recordings";

bool has_live_folder(const fs::path& folder) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable folder answer false instead of throwing.
  return fs::is_directory(folder / store::kAudioDir / "live", ec);
}

bool counts_as_left_running(const store::Store& store, const std::string& id, const model::Manifest& m) {
  if (m.state == RecordingState::Recording) return true;
  return m.state == RecordingState::Failed && has_live_folder(store.folder_of(id));
}

// Each stream whose last mute was still on at the last checkpoint, with that mute's start.
std::vector<std::pair<model::StreamId, uint64_t>> open_mutes(const model::Manifest& m) {
  std::vector<std::pair<model::StreamId, uint64_t>> open;
  for (const auto& stream : m.streams) {
    if (stream.muted_spans_ms.empty()) continue;
    const auto& last = stream.muted_spans_ms.back();
    // A mute still on at a checkpoint is stored as ending at that checkpoint's time. With a
    // duration of 60000, [50000, 60000] is open and [10000, 20000] is not.
    if (last.second == m.duration_ms) open.emplace_back(stream.id, last.first);
  }
  return open;
}

bool close_one(const store::Store& store, const encode::Encoder& encoder, const std::string& id,
               const RecordingEnded& ended) {
  auto before = store.read_manifest(id);
  if (!before) return false;
  const auto closing = closing_of(*before);
  if (!closing) return false;
  // Taken from the manifest as the last checkpoint left it: once a new duration_ms is set, an end
  // equal to the old one no longer marks an open mute.
  auto mutes = open_mutes(*before);
  const encode::ClosingFacts facts{std::nullopt, closing->first, closing->second};
  if (!encode::keep_recording(store, encoder, id, facts)) return false;
  // The audio is already kept here, so the callback below fires even when this update fails; only
  // the returned value depends on it.
  const bool extended = store.update_manifest(id, store::changes::recovery_mutes(std::move(mutes))).has_value();
  if (ended) ended(id);
  return extended;
}

}  // namespace

std::optional<std::pair<RecordingState, EndedReason>> closing_of(const model::Manifest& m) {
  if (m.state == RecordingState::Recording) return std::pair{RecordingState::Interrupted, EndedReason::Crash};
  if (m.state != RecordingState::Failed || !m.ended_reason) return std::nullopt;
  // A keep that failed after a normal stop closes as Stopped; with another reason the recording
  // becomes Interrupted and retains that reason.
  if (*m.ended_reason == EndedReason::Stopped) return std::pair{RecordingState::Stopped, EndedReason::Stopped};
  return std::pair{RecordingState::Interrupted, *m.ended_reason};
}

std::vector<std::string> left_running(const fs::path& root) {
  std::vector<std::string> ids;
  const store::Store store{root};
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return ids;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    auto m = store.read_manifest(name);
    if (m && counts_as_left_running(store, name, *m)) ids.push_back(name);
  }
  // Directory iteration has no defined order, so the sort is what makes the result repeatable.
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

size_t recover(const store::Store& store, const encode::Encoder& encoder, const std::vector<std::string>& ids,
               const RecordingEnded& ended) {
  if (ids.empty()) return 0;
  size_t kept = 0;
  for (const auto& id : ids) {
    if (close_one(store, encoder, id, ended)) ++kept;
  }
  util::log::info(kLog, "recordings: {} of {} recording(s) left running by the last launch were kept", kept,
                  ids.size());
  return kept;
}

}  // namespace brindor::recordings::recovery
