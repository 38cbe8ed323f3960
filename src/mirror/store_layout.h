#pragma once
// Where a take's mirror lives: the three stores in the data folder and the
// names of a pair's files.
//
//   in-flight/           every take being recorded, and stopped takes
//   cancelled/           cancelled takes and the tombstones of user deletes
//   pending/recordings/  failed takes that must not be lost (the rescue store)
//
// A pair is <id>.f32 (raw little-endian f32 samples, interleaved) and
// <id>.json (the MirrorMeta). Recording ids arrive from the web views, so every
// operation that builds a path refuses an id that is not a session id or a
// plain name (util::is_safe_record_id) before it touches a file.
#include <filesystem>
#include <string>
#include <string_view>

#include "mirror/files.h"

namespace brindor::mirror {

inline constexpr std::string_view kInFlightDir = "in-flight";
inline constexpr std::string_view kCancelledDir = "cancelled";
inline constexpr std::string_view kRescueDir = "pending/recordings";
inline constexpr std::string_view kDataExtension = "f32";
inline constexpr std::string_view kTombstoneExtension = "discarded";
inline constexpr int64_t kRetentionSeconds = 2'592'000;  // 30 days
inline constexpr int kRetentionDaysShown = 30;

struct StoreLayout {
  std::string recording_id;
  fs::path in_flight;
  fs::path cancelled;
  fs::path rescue;

  // The application's stores (core::paths::app_data_dir()).
  static StoreLayout for_recording(std::string recording_id);
  // Explicit in-flight and cancelled folders; the rescue store derives from the latter.
  static StoreLayout in_dirs(std::string recording_id, fs::path in_flight, fs::path cancelled);
};

fs::path in_flight_dir();
fs::path cancelled_dir();
// rescue_dir_for(cancelled_dir()).
fs::path rescue_dir();
// pending/recordings inside the folder's parent.
fs::path rescue_dir_for(const fs::path& folder);

struct BesidePending {
  fs::path in_flight;
  fs::path cancelled;
};
// in-flight and cancelled inside the parent of the failed-clip store's folder.
BesidePending dirs_beside_pending(const fs::path& folder);

fs::path data_path(const fs::path& folder, std::string_view recording_id);
fs::path meta_path(const fs::path& folder, std::string_view recording_id);
fs::path tombstone_path(const fs::path& cancelled, std::string_view recording_id);

// The boundary check for ids from outside; logs a refusal once per call.
bool id_accepted(std::string_view recording_id);
// The error a refused id answers.
IoError refused_id(std::string_view recording_id);

}  // namespace brindor::mirror
