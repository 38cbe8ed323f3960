#pragma once
// The developer tool that has the sidecar run a local model over the archive's
// clips: the application asks for the run, relays each frame of the sidecar's
// event stream as "comparison_progress" and answers the last summary. The
// sidecar writes "<session>.comparison.json" beside each clip it compared.
//
//   archive_comparison::Run run{address, archive_dir, emit, history::keep_history_now};
//   auto summary = archive_comparison::run_archive_comparison(run);  // blocks, up to an hour
//
// The settings are read once at the start. Because a comparison file holds
// transcripts, a run that ends (answered or failed) while history is off
// removes every comparison file of the archive.
//
// A run that ends while history is off removes the archive's comparison files.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brindor::models::archive_comparison {

inline constexpr std::string_view kRunFeature = "Archive comparison";
inline constexpr std::string_view kSettingFeature = "Local model comparison";
inline constexpr std::string_view kProgressEvent = "comparison_progress";
inline constexpr std::string_view kBackend = "mlx_local";

inline constexpr std::string_view kHistoryOff =
    "History is off, so comparisons are not stored. Turn history on to run one.";
inline constexpr std::string_view kNoModelPath = "Set the local model path in Settings before running a comparison.";

using Emit = std::function<void(std::string_view event, util::OrderedJson payload)>;

struct Run {
  std::string address;                 // the sidecar's "host:port"
  std::filesystem::path archive_dir;   // the archive folder
  Emit emit;                           // to every window
  std::function<bool()> keep_history;  // read anew when the run ends
};

// The payload of the last "summary" frame, null when none came. Fails with the
// developer-build refusal, kHistoryOff, kNoModelPath (both before any request),
// the client error, "POST /compare_archive failed: {}", "sidecar {}: {}",
// "sse read: {}" or "sidecar error: {}" (an "error" frame's payload, compact).
std::expected<util::Json, std::string> run_archive_comparison(const Run& run);

// The stored path; empty when unset.
std::expected<std::string, std::string> get_local_compare_model_path();
// Stores `path` trimmed of white space; empty clears it.
std::expected<void, std::string> set_local_compare_model_path(std::string_view path);

// Removes every "<session>.comparison.json" of `archive_dir`, each under its clip's lock.
void remove_comparison_files(const std::filesystem::path& archive_dir);

}  // namespace brindor::models::archive_comparison
