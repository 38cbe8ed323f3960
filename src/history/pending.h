#pragma once
// The failed-clip store: the folder "pending" of the data folder keeps the
// audio ("<session>.wav", the 44-byte WAV form) and the sidecar
// ("<session>.json", a PendingClip as pretty JSON) of every clip whose
// transcription failed or never finished, until it is retried, discarded or
// ages out. A clip exists for the store only while both files do.
//
// The store keeps no state in memory and takes no lock: each call reads the
// folder anew. Callers that remove clips on the user's behalf do so inside
// the recorder's pending-mutation claim.
//
// Writes: the WAV goes through "<session>.wav.tmp" and a rename, the sidecar
// through util::atomic_write, the WAV first; so a crash leaves at worst a WAV
// without a sidecar (never listed), never a torn file under a final name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::history::pending {

inline constexpr std::string_view kInFlight = "in_flight";
inline constexpr std::string_view kInterrupted = "interrupted";
inline constexpr std::string_view kShortWav = "pending wav shorter than header";
inline constexpr std::string_view kInvalidSessionId = "invalid session id";

struct PendingClip {
  std::string session_id;
  int64_t captured_at = 0;  // Unix seconds when the rescue copy was made
  uint64_t duration_ms = 0;
  uint16_t peak = 0;
  std::string language;
  std::string error_code;  // "in_flight", "interrupted" or the pipeline's failure code
  std::optional<int64_t> rescued_at;  // when it first landed as a failed clip
  // The text of a clip that was delivered but whose history row could not be written.
  std::optional<std::string> transcript;

  bool in_flight() const { return error_code == kInFlight; }
  // Its landing time: rescued_at, else captured_at.
  int64_t landing() const { return rescued_at.value_or(captured_at); }
  // Keys in order; rescued_at and transcript left out while absent.
  util::OrderedJson to_json() const;
  bool operator==(const PendingClip&) const = default;
};

std::expected<PendingClip, std::string> parse_pending_clip(std::string_view text);

// The folder "pending" of the data folder.
std::filesystem::path pending_dir();
std::filesystem::path wav_path_for(const std::string& session_id);

// Writes the clip's WAV, then its sidecar with the landing carry: the first
// failure stamps rescued_at with now, later rewrites keep the earliest one,
// an in-flight copy carries none.
std::expected<void, util::IoError> save(const std::string& session_id, std::span<const uint8_t> samples,
                                        const PendingClip& clip, const util::Clock& clock = util::system_clock());
std::expected<void, util::IoError> save_in(const std::filesystem::path& dir, const std::string& session_id,
                                           std::span<const uint8_t> samples, const PendingClip& clip,
                                           const util::Clock& clock = util::system_clock());
// Rewrites the sidecar alone, with the same carry.
std::expected<void, util::IoError> save_meta(const std::string& session_id, const PendingClip& clip,
                                             const util::Clock& clock = util::system_clock());
std::expected<void, util::IoError> save_meta_into(const std::filesystem::path& dir, const std::string& session_id,
                                                  const PendingClip& clip,
                                                  const util::Clock& clock = util::system_clock());

// Every readable sidecar of the folder whose WAV exists, newest capture first
// (equal times: session id descending). Never fails.
std::vector<PendingClip> list_all_in(const std::filesystem::path& dir);
// The store's clips without the in-flight ones.
std::vector<PendingClip> list();

// The samples of a clip (its WAV less the header).
std::expected<std::vector<uint8_t>, util::IoError> load_pcm(const std::string& session_id);
std::expected<std::vector<uint8_t>, util::IoError> load_pcm_in(const std::filesystem::path& dir,
                                                               const std::string& session_id);

// A clip of list() with its samples. Fails with kNotListed and the session id
// when it is not listed, with the read error's text when its audio cannot be read.
inline constexpr std::string_view kNotListed = "pending clip {} not found";
using ListedClip = std::pair<PendingClip, std::vector<uint8_t>>;
std::expected<ListedClip, std::string> load_listed(const std::string& session_id);

// Removes the clip's WAV and sidecar; failures are logged, never answered.
// An id that is not a plain name removes nothing.
void delete_clip(const std::string& session_id);
void delete_in(const std::filesystem::path& dir, const std::string& session_id);
void delete_meta(const std::string& session_id);
void delete_meta_in(const std::filesystem::path& dir, const std::string& session_id);

// Removes the segment clips "<recording>-sNN" of a discarded long dictation;
// answers how many clips there were.
size_t delete_cut_segments_in(const std::filesystem::path& dir, const std::string& recording_id);

// At launch: clips still in flight become interrupted (their landing stamped now).
void promote_in_flight_orphans(const util::Clock& clock = util::system_clock());
void promote_in_flight_orphans_in(const std::filesystem::path& dir, const util::Clock& clock = util::system_clock());

}  // namespace brindor::history::pending
