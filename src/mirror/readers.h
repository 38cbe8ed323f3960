#pragma once
// The read side of the kept stores: reader claims, the wait for a cancelled
// take to be saved, reading a take back segment by segment, and the listings
// of the cancelled and rescue stores for the web views.
//
// READERS is one process-wide registry of reader claims, keyed as movers are.
// Readers block neither movers nor deletes; only the sweeps consult them and
// leave a pair alone while a reader holds it. Nobody waits for readers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "history/pending_groups.h"
#include "mirror/movers.h"
#include "util/json.h"

namespace brindor::mirror {

struct ReaderRegistry {
  std::mutex mu;
  std::map<MoverKey, uint32_t> counts;  // entries exist only while above zero

  // With mu held.
  bool is_read_locked(const fs::path& cancelled, std::string_view recording_id) const;
};
// READERS, created on first use.
ReaderRegistry& readers();

// One live reader claim; dropping it releases the claim. An id that could not
// be a file name gives a guard that claims nothing.
class ReaderGuard {
 public:
  ReaderGuard() = default;
  explicit ReaderGuard(MoverKey key) : key_(std::move(key)), live_(true) {}
  ReaderGuard(ReaderGuard&& other) noexcept;
  ReaderGuard& operator=(ReaderGuard&& other) noexcept;
  ReaderGuard(const ReaderGuard&) = delete;
  ReaderGuard& operator=(const ReaderGuard&) = delete;
  ~ReaderGuard() { release(); }

  const MoverKey& key() const { return key_; }
  void release();

 private:
  MoverKey key_;
  bool live_ = false;
};

ReaderGuard claim_reader(std::string_view recording_id);
ReaderGuard claim_reader_in(const fs::path& cancelled, std::string_view recording_id);
bool is_read_in(const fs::path& cancelled, std::string_view recording_id);

// Why a cancelled take cannot be read.
struct WaitError {
  enum class Kind { Deleted, StillSaving, NoFile, UnusableMeta };
  Kind kind = Kind::NoFile;
  std::string detail;  // UnusableMeta only

  std::string display() const;
  bool operator==(const WaitError&) const = default;
};

// Blocks until no mover holds the take (at most `timeout`), then checks once
// that its pair is whole. Run it on a blocking worker.
std::expected<MirrorMeta, WaitError> wait_for_cancelled(std::string_view recording_id,
                                                        std::chrono::milliseconds timeout);
std::expected<MirrorMeta, WaitError> wait_for_cancelled_in(const fs::path& in_flight, const fs::path& cancelled,
                                                           std::string_view recording_id,
                                                           std::chrono::milliseconds timeout);

// The meta of a take in a folder; a sample format other than "f32le" is refused.
std::expected<MirrorMeta, IoError> cancelled_meta_in(const fs::path& folder, std::string_view recording_id);

// Samples per chunk of a segment read back.
inline constexpr uint64_t kSegmentChunkSamples = 2'880'000;

// Segment `index` (0 to the number of boundaries) of a kept take, interleaved
// at the device rate, in chunks of at most kSegmentChunkSamples. The file is
// the rescue store's for a failed take, else the cancelled store's.
std::expected<std::vector<std::vector<float>>, IoError> read_cancelled_segment(std::string_view recording_id,
                                                                               const MirrorMeta& meta,
                                                                               uint32_t index);
std::expected<std::vector<std::vector<float>>, IoError> read_cancelled_segment_in(const fs::path& cancelled,
                                                                                  std::string_view recording_id,
                                                                                  const MirrorMeta& meta,
                                                                                  uint32_t index);

struct CancelledRecording {
  std::string recording_id;
  int64_t started_at = 0;
  int64_t retained_at = 0;
  int64_t expires_at = 0;
  uint64_t duration_ms = 0;
  uint32_t segments = 0;
  Disposition disposition = Disposition::Cancelled;
  bool complete = false;

  util::OrderedJson to_json() const;
  bool operator==(const CancelledRecording&) const = default;
};

// The rescue store's row is the failed-clip store's, which lists it beside its own clips.
using RescuedRecording = history::pending::RescuedRecording;

// Newest retained first; equal times by recording id, descending.
std::vector<CancelledRecording> list_cancelled();
std::vector<CancelledRecording> list_cancelled_in(const fs::path& cancelled);
// The rescue store beside the cancelled folder; newest rescued first.
std::vector<RescuedRecording> list_rescued_in(const fs::path& cancelled);

// JSON arrays of rows, for the listing commands' replies.
util::OrderedJson rows_json(const std::vector<CancelledRecording>& rows);
util::OrderedJson rows_json(const std::vector<RescuedRecording>& rows);

}  // namespace brindor::mirror
