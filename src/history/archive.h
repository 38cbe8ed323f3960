#pragma once
// The archive of kept takes: the folder "archive" of the data folder holds
// one clip per delivered take, "<session>.wav" (the 44-byte WAV form) with
// its sidecar "<session>.json" (an ArchiveEntry as pretty JSON), plus the
// optional "<session>.comparison.json" and "<session>.fold" marker.
//
// A clip is listed only while its sidecar reads and its WAV exists; the WAV
// is always written first. New WAVs go through "<session>.wav.tmp" and a
// rename that never replaces an existing clip; sidecars through
// util::atomic_write. Changes to an existing sidecar hold its ClipLock
// (history/archive_lock.h).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::history::archive {

inline constexpr std::string_view kArchiveChanged = "archive_changed";
inline constexpr std::string_view kShortWav = "archive wav shorter than header";
// What a command answers for a clip whose record is not there or does not read.
inline constexpr std::string_view kClipNotFound = "archive clip {} not found";
inline constexpr uint64_t kRetentionForeverSecs = std::numeric_limits<uint64_t>::max();
inline constexpr uint64_t kRetentionSecs = 2'592'000;

struct TranscriptVersion {
  std::string text;  // empty when history is off
  std::string backend;
  double latency_ms = 0;
  int64_t transcribed_at = 0;
  std::optional<std::string> model_key;

  util::OrderedJson to_json() const;  // every member, absent ones as null
  bool operator==(const TranscriptVersion&) const = default;
};

struct ArchiveEntry {
  std::string session_id;
  int64_t captured_at = 0;
  uint64_t duration_ms = 0;
  uint16_t peak = 0;
  std::string language;
  std::vector<TranscriptVersion> versions;  // oldest first
  std::optional<std::string> ground_truth;
  std::optional<int64_t> labeled_at;

  util::OrderedJson to_json() const;
  bool operator==(const ArchiveEntry&) const = default;
};

std::expected<ArchiveEntry, std::string> parse_archive_entry(std::string_view text);

// kClipNotFound for the session id as given: never a path of the data folder.
std::string clip_not_found(std::string_view session_id);

// The folder "archive" of the data folder.
std::filesystem::path archive_dir();

// A JSON failure as an I/O error of the general kind.
util::IoError io_err(std::string_view json_error);

std::expected<void, util::IoError> write_wav_atomic(const std::filesystem::path& dir, const std::string& session_id,
                                                    std::span<const uint8_t> samples);
std::expected<std::vector<uint8_t>, util::IoError> load_pcm_in(const std::filesystem::path& dir,
                                                               const std::string& session_id);
std::expected<ArchiveEntry, util::IoError> read_sidecar(const std::filesystem::path& dir, const std::string& session_id);
std::expected<void, util::IoError> write_sidecar_atomic(const std::filesystem::path& dir, const std::string& session_id,
                                                        const ArchiveEntry& entry);

// Joins a retried take to the folded clip of its long dictation (a clip that
// carries a ".fold" marker). Supplied by the folding of long dictations.
using FoldJoin = std::function<std::expected<void, util::IoError>(
    const std::filesystem::path& dir, const std::string& session_id, std::span<const uint8_t> samples,
    const ArchiveEntry& entry)>;

// A new clip from its samples; an existing clip is never overwritten (EEXIST),
// except that a folded clip takes the retried take through `join`.
std::expected<void, util::IoError> save(const std::string& session_id, std::span<const uint8_t> samples,
                                        const ArchiveEntry& entry, const FoldJoin& join = {});
std::expected<void, util::IoError> save_in(const std::filesystem::path& dir, const std::string& session_id,
                                           std::span<const uint8_t> samples, const ArchiveEntry& entry,
                                           const FoldJoin& join = {});

// Moves an existing WAV in as the clip's audio (a copy when it cannot be
// renamed, across volumes for one), then writes the sidecar.
std::expected<void, util::IoError> adopt_wav(const std::filesystem::path& source, const std::string& session_id,
                                             const ArchiveEntry& entry);
std::expected<void, util::IoError> adopt_wav_in(const std::filesystem::path& dir, const std::filesystem::path& source,
                                                const std::string& session_id, const ArchiveEntry& entry);

// The clips with a readable sidecar and a WAV, newest capture first.
std::vector<ArchiveEntry> list_in(const std::filesystem::path& dir);
// Removes the clip's WAV, sidecar, comparison and fold marker; problems are logged.
void delete_in(const std::filesystem::path& dir, const std::string& session_id);
// Bytes of the folder's regular files whose names do not begin with ".".
uint64_t disk_usage_bytes();
uint64_t disk_usage_bytes_in(const std::filesystem::path& dir);
std::expected<void, util::IoError> append_version_in(const std::filesystem::path& dir, const std::string& session_id,
                                                     const TranscriptVersion& version);

// None while recent audio is not kept; else 30 days or forever from the settings.
std::optional<uint64_t> archive_retention_secs();
// Deletes the unlabelled clips older than the retention, counted from the
// later of their capture and the folder's retention floor.
void enforce_retention(uint64_t seconds, const util::Clock& clock = util::system_clock());
void enforce_retention_in(const std::filesystem::path& dir, uint64_t seconds, int64_t now);

}  // namespace brindor::history::archive
