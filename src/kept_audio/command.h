#pragma once
// The body of the command that saves a kept clip where the user chooses:
// the source word first, then the export on a blocking worker of the
// runtime, its outcome as the reply's word.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kept_audio/clip.h"
#include "kept_audio/layout.h"
#include "kept_audio/save_panel.h"
#include "util/runtime.h"

namespace brindor::kept_audio {

inline constexpr std::string_view kBadSource = "bad_source";
inline constexpr std::string_view kWriteFailed = "write_failed";

// The reply word of a failed export: "not_found", "still_saving", "too_long",
// "unreadable" or "write_failed".
std::string_view failure_word(const OpenError& error);

// The save panel's starting folder: the user's Downloads folder, else the
// home folder.
std::filesystem::path export_start_folder();

// "saved" or "cancelled", or the failure word. `source` is "pending" or
// "mirror", compared exactly; anything else is "bad_source" before any file
// or panel is touched. Waits for the worker without holding any lock.
std::expected<std::string, std::string> export_kept_recording_audio(const Layout& layout, SavePanel& panel,
                                                                    util::Runtime& runtime, std::string_view source,
                                                                    std::string_view id,
                                                                    const std::filesystem::path& directory);

}  // namespace brindor::kept_audio
