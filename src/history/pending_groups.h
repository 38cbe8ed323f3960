#pragma once
// The failed-clip store seen by recording: its clips and the take mirror's
// rescued recordings (the raw copies in "pending/recordings") gathered by
// recording key, so that the segments of one long dictation and its raw copy
// share one expiry and leave together.
//
// The take mirror is reached through MirrorStores; until it exists,
// no_mirror() stands for a mirror with nothing rescued.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/pending.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::history::pending {

// One row of the mirror's rescue store.
struct RescuedRecording {
  std::string recording_id;
  int64_t started_at = 0;
  int64_t rescued_at = 0;
  int64_t expires_at = 0;
  uint64_t duration_ms = 0;
  uint32_t segments = 0;
  bool complete = false;
  uint64_t bytes = 0;

  util::OrderedJson to_json() const;  // keys in field order
  bool operator==(const RescuedRecording&) const = default;
};

// What the store needs of the take mirror.
class MirrorStores {
 public:
  virtual ~MirrorStores() = default;
  // The rescue store's rows, in the mirror's order.
  virtual std::vector<RescuedRecording> list_rescued() = 0;
  // Whether a reader has claimed this recording in the cancelled folder.
  virtual bool is_read(std::string_view recording_id) = 0;
  // Removes the recording's raw audio and meta from the in-flight, cancelled and rescue folders.
  virtual std::expected<void, util::IoError> discard(std::string_view recording_id) = 0;
};

MirrorStores& no_mirror();

struct ClipMember {
  std::string session_id;
  uint64_t bytes = 0;  // WAV plus sidecar
  bool in_flight = false;
};
struct RescuedMember {
  std::string recording_id;
  uint64_t bytes = 0;
};
using Member = std::variant<ClipMember, RescuedMember>;

struct Group {
  std::optional<int64_t> oldest_landing;      // over countable members, each no earlier than the floor
  std::optional<int64_t> oldest_raw_landing;  // the same without the floor
  std::string key;
  std::vector<Member> members;
  int64_t newest = 0;

  bool has_countable() const;
  bool has_in_flight() const;
  // When its oldest countable member is due: oldest landing + 30 days.
  std::optional<int64_t> expiry() const;
};

// Newest first (equal: key descending).
std::vector<Group> groups_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now);

// A failed clip for the manage window: the clip with the date its recording is due.
struct PendingRow {
  PendingClip clip;
  int64_t expires_at = 0;
  util::OrderedJson to_json() const;
};

std::vector<PendingRow> rows(MirrorStores& mirror, const util::Clock& clock = util::system_clock());
std::vector<PendingRow> rows_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now);
std::vector<RescuedRecording> rescued_rows(MirrorStores& mirror, const util::Clock& clock = util::system_clock());
std::vector<RescuedRecording> rescued_rows_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now);

struct Usage {
  uint64_t groups = 0;
  uint64_t bytes = 0;
};
Usage usage(MirrorStores& mirror, const util::Clock& clock = util::system_clock());
Usage usage_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now);

// Removes every member but in-flight clips; answers the first error.
std::expected<void, util::IoError> remove_group(const std::filesystem::path& dir, const Group& group,
                                                MirrorStores& mirror);
// Removes every group with a countable member; answers how many went.
std::expected<uint64_t, util::IoError> clear_failed(MirrorStores& mirror,
                                                    const util::Clock& clock = util::system_clock());
std::expected<uint64_t, util::IoError> clear_failed_in(const std::filesystem::path& dir, MirrorStores& mirror,
                                                       int64_t now);

// The expiry sweep (nothing while the archive retention is forever). A group
// that still holds an in-flight clip, or that a reader holds, stays.
std::vector<std::string> expired_groups(int64_t now, MirrorStores& mirror);
std::vector<std::string> expired_groups_in(const std::filesystem::path& dir, int64_t now, MirrorStores& mirror);
std::expected<bool, util::IoError> sweep_group(const std::string& key, int64_t now, MirrorStores& mirror);
std::expected<bool, util::IoError> sweep_group_in(const std::filesystem::path& dir, const std::string& key, int64_t now,
                                                  MirrorStores& mirror);

// Groups that ended while recent audio was off (their oldest landing is later than `off_since`).
std::vector<std::string> audio_off_groups(int64_t off_since, MirrorStores& mirror, int64_t now);
std::vector<std::string> audio_off_groups_in(const std::filesystem::path& dir, int64_t off_since,
                                             MirrorStores& mirror, int64_t now);
std::expected<bool, util::IoError> drop_audio_off_group(const std::string& key, int64_t off_since,
                                                        MirrorStores& mirror, int64_t now);
std::expected<bool, util::IoError> drop_audio_off_group_in(const std::filesystem::path& dir, const std::string& key,
                                                           int64_t off_since, MirrorStores& mirror, int64_t now);

}  // namespace brindor::history::pending
