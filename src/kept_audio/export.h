#pragma once
// Saving a kept clip as a WAV file where the user chooses: a failed clip's
// file byte for byte, a take's raw float samples behind their made-up
// header. The copy goes to a temporary of its own beside the destination
// (unnamed where the file system allows) and is renamed over the destination
// only once it is whole and on disk, so a failed export leaves the
// destination as it was and no partial file behind. No other file beside the
// destination is touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kept_audio/clip.h"
#include "kept_audio/layout.h"
#include "kept_audio/save_panel.h"

namespace brindor::kept_audio {

enum class Exported { Saved, Cancelled };

// "Brindor recording 2025-03-04 09-07.wav" in local time; "Brindor
// recording.wav" for a time no date can show.
std::string default_file_name(int64_t unix_seconds);

// Holds the take's reader claim for the whole run. A failure to open the clip
// is answered as it is; a failed write is an Io error.
std::expected<Exported, OpenError> export_clip(const Layout& layout, SavePanel& panel, bool from_pending,
                                               std::string_view id, const std::filesystem::path& directory);

}  // namespace brindor::kept_audio
