/*
 * Builds the paths of the mirror's stores and of the files inside them, and screens recording ids.
 * Both StoreLayout factories end in in_dirs, which puts the rescue store beside the cancelled one.
 * The path builders only join text and do not check the id, so id_accepted has to run before them,
 * as Mirror::begin does.
 */
#include "mirror/store_layout.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/paths.h"
#include "util/ids.h"
#include "util/log.h"

namespace brindor::mirror {

namespace {
constexpr std::string_view kTarget = "brindor::mirror";
// The {:?} form prints the id quoted and escaped, so a line break inside a refused id cannot split
// the log line.
constexpr std::string_view kRefused = "mirror: refused recording id {:?}: not a session id or a plain name";
}  // namespace

StoreLayout StoreLayout::for_recording(std::string recording_id) {
  return in_dirs(std::move(recording_id), in_flight_dir(), cancelled_dir());
}

StoreLayout StoreLayout::in_dirs(std::string recording_id, fs::path in_flight, fs::path cancelled) {
  // Derived before the return moves cancelled away, since it needs that path's parent.
  fs::path rescue = rescue_dir_for(cancelled);
  return StoreLayout{std::move(recording_id), std::move(in_flight), std::move(cancelled), std::move(rescue)};
}

fs::path in_flight_dir() { return core::paths::app_data_dir() / kInFlightDir; }
fs::path cancelled_dir() { return core::paths::app_data_dir() / kCancelledDir; }
fs::path rescue_dir() { return rescue_dir_for(cancelled_dir()); }

fs::path rescue_dir_for(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  // A bare "cancelled" has no parent and gives the relative pending/recordings, while
  // /data/cancelled gives /data/pending/recordings.
  if (parent.empty()) return fs::path(kRescueDir);
  return parent / kRescueDir;
}

// Climbs one level only: /data/pending gives /data/in-flight and /data/cancelled.
BesidePending dirs_beside_pending(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  return BesidePending{parent / kInFlightDir, parent / kCancelledDir};
}

fs::path data_path(const fs::path& folder, std::string_view recording_id) {
  return folder / fmt::format("{}.{}", recording_id, kDataExtension);
}

fs::path meta_path(const fs::path& folder, std::string_view recording_id) {
  return folder / fmt::format("{}.json", recording_id);
}

fs::path tombstone_path(const fs::path& cancelled, std::string_view recording_id) {
  return cancelled / fmt::format("{}.{}", recording_id, kTombstoneExtension);
}

bool id_accepted(std::string_view recording_id) {
  if (util::is_safe_record_id(recording_id)) return true;
  util::log::warn(kTarget, kRefused, recording_id);
  return false;
}

IoError refused_id(std::string_view recording_id) {
  return IoError{EINVAL, fmt::format("mirror: refused recording id {:?}", recording_id)};
}

}  // namespace brindor::mirror
