/*
 * Connects the take and history interfaces to the mirror module. A take's mirror is opened by
 * session id, then settled once through dispose, which retains or discards it. The other calls
 * work on cancelled recordings and turn the mirror's typed errors and results into the plain
 * strings and Leftover rows that the interfaces use.
 */
#include "app/mirror_host.h"

#include "mirror/adoption.h"
#include "mirror/finished.h"
#include "mirror/movers.h"
#include "mirror/port.h"
#include "mirror/readers.h"
#include "mirror/recovery_audio.h"
#include "mirror/store_layout.h"
#include "util/log.h"

namespace brindor::app {

namespace {
constexpr std::string_view kTarget = "brindor::app::mirror_host";
}

std::shared_ptr<audio::MirrorStart> DiskTakeMirror::start_for(const std::string& session_id) {
  return mirror::mirror_start(mirror::StoreLayout::for_recording(session_id));
}

// Takes ownership of the finished mirror. A failure to settle it is logged and not returned, so
// the caller can't learn of it here.
void DiskTakeMirror::dispose(const std::string& session_id, std::unique_ptr<audio::FinishedMirror> finished,
                             bool keep) {
  auto handle = mirror::Finished::from(std::move(finished));
  // No handle means there is nothing to settle.
  if (!handle) return;
  // Both calls consume the handle, so exactly one of them runs for a take.
  auto result = keep ? std::move(*handle).retain() : std::move(*handle).discard();
  if (!result) {
    util::log::warn(kTarget, "session={} mirror {} failed: {}", session_id, keep ? "retain" : "discard",
                    result.error().message);
  }
}

void DiskTakeMirror::sweep_recovery_stores(const shell::AppHandle&) { (void)mirror::sweep_cancelled(); }

void DiskTakeMirror::hold_for_undo(const std::string& session_id) { mirror::recovery_audio::hold_for_undo(session_id); }

std::expected<void, std::string> DiskTakeMirror::wait_for_cancelled(const std::string& recording_id,
                                                                    std::chrono::milliseconds limit) {
  auto settled = mirror::wait_for_cancelled(recording_id, limit);
  if (!settled) return std::unexpected(settled.error().display());
  return {};
}

std::expected<std::string, std::string> DiskTakeMirror::discard_cancelled(const std::string& recording_id) {
  auto removed = mirror::discard_cancelled(recording_id);
  if (!removed) return std::unexpected(removed.error().message);
  // The words are part of the interface's answer. With no default case, the return after the
  // switch covers a value outside the three named ones.
  switch (*removed) {
    case mirror::Discard::Deleted: return std::string("Deleted");
    case mirror::Discard::Deferred: return std::string("Deferred");
    case mirror::Discard::Nothing: return std::string("Nothing");
  }
  return std::string("Nothing");
}

// Rows differ from those of cancelled_in by their Store tag, which tells the history's clear which
// store a recording lies in.
std::vector<history::trash::Leftover> MirrorTakeStores::rescued_in(const std::filesystem::path& cancelled) {
  std::vector<history::trash::Leftover> out;
  for (const auto& r : mirror::list_rescued_in(cancelled)) {
    out.push_back({history::trash::Store::Rescue, r.recording_id, r.started_at, r.duration_ms});
  }
  return out;
}

std::vector<history::trash::Leftover> MirrorTakeStores::cancelled_in(const std::filesystem::path& cancelled) {
  std::vector<history::trash::Leftover> out;
  for (const auto& c : mirror::list_cancelled_in(cancelled)) {
    out.push_back({history::trash::Store::Cancelled, c.recording_id, c.started_at, c.duration_ms});
  }
  return out;
}

}  // namespace brindor::app
