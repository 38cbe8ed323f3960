#pragma once
// The meta file of a pair: what is safely on disk and what became of the take.
//
//   {
//     "recording_id": "20260301-140509.123Z",
//     "device": "MacBook Microphone",
//     "source_rate": 48000,
//     "channels": 1,
//     "sample_format": "f32le",
//     "started_at": 1772373909,
//     "segment_boundaries": [],
//     "frames": 480000,
//     "dropped_samples": 0,
//     "complete": false,
//     "disposition": "recording"
//   }
//
// `frames` never counts samples the last data sync had not made durable.
// Every write replaces the file crash-safely (temporary file, fsync, rename,
// fsync of the folder), owner-only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirror/files.h"

namespace brindor::mirror {

enum class Disposition : uint8_t { Recording, Stopped, Cancelled, Crashed, Failed };

// "recording", "stopped", "cancelled", "crashed", "failed".
std::string_view disposition_word(Disposition d);
// "Recording", "Stopped", ... for log lines.
std::string_view disposition_name(Disposition d);
std::optional<Disposition> disposition_from_word(std::string_view word);

inline constexpr std::string_view kSampleFormat = "f32le";

struct MirrorMeta {
  std::string recording_id;
  std::optional<std::string> device;
  uint32_t source_rate = 0;
  uint16_t channels = 0;
  std::string sample_format = std::string(kSampleFormat);
  int64_t started_at = 0;
  std::vector<uint64_t> segment_boundaries;  // frame offsets of cuts
  uint64_t frames = 0;
  uint64_t dropped_samples = 0;
  bool complete = false;
  Disposition disposition = Disposition::Recording;
  std::optional<int64_t> retained_at;

  uint16_t channel_count() const { return channels == 0 ? 1 : channels; }
  uint64_t duration_ms() const;
  bool operator==(const MirrorMeta&) const = default;
};

// Pretty JSON, two-space indent, keys in the order above; retained_at only when set.
std::string meta_json(const MirrorMeta& meta);
// Every key but device and retained_at required ("missing field `{}`"), unknown
// keys ignored, a repeated key refused ("duplicate field `{}`"). A recording_id
// that could not be a file name is refused too.
std::expected<MirrorMeta, std::string> parse_meta(std::string_view text);

// Replaces <recording_id>.json in the folder.
std::expected<void, IoError> write_meta(const fs::path& folder, const MirrorMeta& meta);
// A file that does not parse is an error of kind other carrying the parse error.
std::expected<MirrorMeta, IoError> read_meta(const fs::path& path);
// Every "*.json" entry of the folder that reads, in directory order; an
// unreadable one is logged ("mirror: unreadable meta {}: {}") and skipped.
std::vector<std::pair<fs::path, MirrorMeta>> metas_in(const fs::path& folder);

}  // namespace brindor::mirror
