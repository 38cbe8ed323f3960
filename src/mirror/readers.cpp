/*
 * Reads kept takes back and reports on them. Reader claims are counted in one registry under its
 * mutex, and a guard gives its claim back when it dies. A caller that wants a take's audio first
 * waits until no mover holds it, receives the checked meta, and passes that meta to the segment
 * reader, which trusts its disposition to choose the folder. The listings walk the metas of a
 * folder, leave out takes that are discarded or still held by a mover, and sort the rest newest
 * first.
 */
#include "mirror/readers.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>

#include <fmt/format.h>

#include "history/retention_floor.h"
#include "util/log.h"
#include "util/no_follow.h"
#include "util/unique_fd.h"

namespace brindor::mirror {

namespace {

using Fd = util::UniqueFd;

constexpr std::string_view kNoRetentionStamp = "no retention stamp";
constexpr std::string_view kUnsupportedFormat = "unsupported mirror sample format {}";
constexpr std::string_view kNoSegment = "no segment {}";

// Clamps to the largest value instead of wrapping. A meta with absurd counts then asks for more
// bytes than a file can hold, rather than wrapping to a small number that would pass the size
// check.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

// Samples take 4 bytes each, so 48,000 frames of 2 channels need 384,000 bytes. A longer file
// passes; a file whose size cannot be had does not.
bool whole_on_disk(const fs::path& data, const MirrorMeta& meta) {
  auto size = size_of(data);
  if (!size) return false;
  const uint64_t needed = saturating_mul(saturating_mul(meta.frames, meta.channel_count()), 4);
  return *size >= needed;
}

// Fills the whole buffer or fails. pread may return fewer bytes than asked, so the loop goes on
// from what is done and retries after a signal.
std::expected<void, IoError> read_exact_at(int fd, const fs::path& path, uint64_t offset, char* out, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(fd, out + done, bytes - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, "read " + path.string()));
    }
    // Zero bytes means the file ended early; without this exit the loop would never finish.
    if (n == 0) return std::unexpected(other_error("read " + path.string() + ": unexpected end of file"));
    done += size_t(n);
  }
  return {};
}

// The recording id breaks ties, so rows with equal times come out in the same order on each call,
// which std::sort alone does not promise.
template <class Row>
void newest_first(std::vector<Row>& rows, int64_t Row::*time) {
  std::sort(rows.begin(), rows.end(), [time](const Row& a, const Row& b) {
    if (a.*time != b.*time) return a.*time > b.*time;
    return a.recording_id > b.recording_id;
  });
}

}  // namespace

ReaderRegistry& readers() {
  static ReaderRegistry registry;
  return registry;
}

bool ReaderRegistry::is_read_locked(const fs::path& cancelled, std::string_view recording_id) const {
  return counts.contains(mover_key(cancelled, recording_id));
}

// Clearing the source's live flag keeps its destructor from giving the same claim back a second
// time.
ReaderGuard::ReaderGuard(ReaderGuard&& other) noexcept
    : key_(std::move(other.key_)), live_(std::exchange(other.live_, false)) {}

ReaderGuard& ReaderGuard::operator=(ReaderGuard&& other) noexcept {
  if (this != &other) {
    // The claim held so far must go before its key is overwritten, or its count would stay in the
    // registry for good.
    release();
    key_ = std::move(other.key_);
    live_ = std::exchange(other.live_, false);
  }
  return *this;
}

// Safe to call repeatedly, since the flag is cleared first and later calls return at once. With
// two readers the count falls from 2 to 1 and the entry stays; the last one erases it, because the
// read check tests for the entry's presence and not its number.
void ReaderGuard::release() {
  if (!live_) return;
  live_ = false;
  std::lock_guard lock(readers().mu);
  auto it = readers().counts.find(key_);
  if (it == readers().counts.end()) return;
  if (it->second <= 1) {
    readers().counts.erase(it);
  } else {
    --it->second;
  }
}

ReaderGuard claim_reader(std::string_view recording_id) { return claim_reader_in(cancelled_dir(), recording_id); }

ReaderGuard claim_reader_in(const fs::path& cancelled, std::string_view recording_id) {
  if (!id_accepted(recording_id)) return ReaderGuard();
  MoverKey key = mover_key(cancelled, recording_id);
  {
    std::lock_guard lock(readers().mu);
    // A missing key starts at zero, so the first claim makes it 1.
    ++readers().counts[key];
  }
  return ReaderGuard(std::move(key));
}

bool is_read_in(const fs::path& cancelled, std::string_view recording_id) {
  std::lock_guard lock(readers().mu);
  return readers().is_read_locked(cancelled, recording_id);
}

std::string WaitError::display() const {
  switch (kind) {
    case Kind::Deleted: return "the recording was deleted";
    case Kind::StillSaving: return "the recording is still being saved";
    case Kind::NoFile: return "no file of the recording exists";
    case Kind::UnusableMeta: return fmt::format("the recording's meta cannot be used: {}", detail);
  }
  return "no file of the recording exists";
}

std::expected<MirrorMeta, WaitError> wait_for_cancelled(std::string_view recording_id,
                                                        std::chrono::milliseconds timeout) {
  return wait_for_cancelled_in(in_flight_dir(), cancelled_dir(), recording_id, timeout);
}

std::expected<MirrorMeta, WaitError> wait_for_cancelled_in(const fs::path& in_flight, const fs::path& cancelled,
                                                           std::string_view recording_id,
                                                           std::chrono::milliseconds timeout) {
  using Kind = WaitError::Kind;
  // Builds the error result for each early return; detail stays empty unless the meta is at fault.
  auto fail = [](Kind kind, std::string detail = {}) { return std::unexpected(WaitError{kind, std::move(detail)}); };
  if (!id_accepted(recording_id)) return fail(Kind::NoFile);

  const fs::path rescue = rescue_dir_for(cancelled);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const MoverKey key = mover_key(cancelled, recording_id);
  {
    MoverRegistry& reg = movers();
    std::unique_lock lock(reg.mu);
    // The entry is looked up afresh on each pass because waiting releases the lock and the map may
    // change meanwhile. The deadline is tested after the state, so a mover that ends right at the
    // deadline still counts as done. With a zero timeout, a held take answers StillSaving without
    // waiting.
    while (true) {
      auto it = reg.entries.find(key);
      if (it != reg.entries.end() && it->second.delete_requested) return fail(Kind::Deleted);
      if (is_discarded(cancelled, recording_id)) return fail(Kind::Deleted);
      if (it == reg.entries.end()) break;
      if (std::chrono::steady_clock::now() >= deadline) return fail(Kind::StillSaving);
      reg.changed.wait_until(lock, deadline);
    }
  }
  // Checked again because the lock is no longer held and a delete may have come in since the loop
  // ended.
  if (is_discarded(cancelled, recording_id)) return fail(Kind::Deleted);

  auto meta = cancelled_meta_in(cancelled, recording_id);
  // The rescue folder is tried just when the cancelled one has no meta. A meta that is there but
  // cannot be read is reported as unusable instead of being passed over.
  if (!meta && is_not_found(meta.error())) meta = cancelled_meta_in(rescue, recording_id);
  if (!meta && !is_not_found(meta.error())) return fail(Kind::UnusableMeta, meta.error().message);
  if (!meta) {
    // No meta was found in either kept folder, but a leftover data file, or a meta still in
    // flight, shows that the pair has not fully landed. NoFile is answered when none of these
    // exist.
    for (const fs::path& p : {meta_path(in_flight, recording_id), data_path(in_flight, recording_id),
                              data_path(cancelled, recording_id), data_path(rescue, recording_id)}) {
      if (path_exists(p)) return fail(Kind::StillSaving);
    }
    return fail(Kind::NoFile);
  }
  if (!meta->retained_at) return fail(Kind::UnusableMeta, std::string(kNoRetentionStamp));
  // The disposition picks the folder, not the place where the meta was found, which matches the
  // choice the segment reader makes.
  const fs::path& folder = meta->disposition == Disposition::Failed ? rescue : cancelled;
  if (!whole_on_disk(data_path(folder, recording_id), *meta)) return fail(Kind::StillSaving);
  return std::move(*meta);
}

std::expected<MirrorMeta, IoError> cancelled_meta_in(const fs::path& folder, std::string_view recording_id) {
  if (!id_accepted(recording_id)) return std::unexpected(refused_id(recording_id));
  auto meta = read_meta(meta_path(folder, recording_id));
  if (!meta) return meta;
  // The segment reader treats the data as raw 4-byte floats without looking at the format, so
  // other formats have to be stopped here.
  if (meta->sample_format != kSampleFormat) {
    return std::unexpected(other_error(fmt::format(kUnsupportedFormat, meta->sample_format)));
  }
  return meta;
}

std::expected<std::vector<std::vector<float>>, IoError> read_cancelled_segment(std::string_view recording_id,
                                                                               const MirrorMeta& meta,
                                                                               uint32_t index) {
  return read_cancelled_segment_in(cancelled_dir(), recording_id, meta, index);
}

std::expected<std::vector<std::vector<float>>, IoError> read_cancelled_segment_in(const fs::path& cancelled,
                                                                                  std::string_view recording_id,
                                                                                  const MirrorMeta& meta,
                                                                                  uint32_t index) {
  static_assert(std::endian::native == std::endian::little, "the data files are little-endian floats");
  if (!id_accepted(recording_id)) return std::unexpected(refused_id(recording_id));
  const auto& bounds = meta.segment_boundaries;
  // Boundaries cut the take into one more segment than there are boundaries. With boundaries 100
  // and 250 in 400 frames, index 0 is frames 0 to 100, 1 is 100 to 250, 2 is 250 to 400, and 3 is
  // refused.
  if (index > bounds.size()) return std::unexpected(other_error(fmt::format(kNoSegment, index)));
  const uint64_t start = index == 0 ? 0 : bounds[index - 1];
  const uint64_t end = index < bounds.size() ? std::min(meta.frames, bounds[index]) : meta.frames;
  const uint64_t ch = meta.channel_count();

  const fs::path folder = meta.disposition == Disposition::Failed ? rescue_dir_for(cancelled) : cancelled;
  const fs::path path = data_path(folder, recording_id);
  Fd fd(util::no_follow::open(path, O_RDONLY));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno, "stat " + path.string()));
  // Whole samples in the file; the division drops a trailing partial one, so 10 bytes count as 2
  // samples.
  const uint64_t in_file = uint64_t(st.st_size) / 4;
  // Both ends are clamped to what the file holds, so a short file gives a shorter segment and not
  // an error. Taking the smaller of start and end covers a boundary beyond the frame count: with
  // 300 frames and a boundary at 500, segment 1 becomes 300 to 300 and yields no chunks.
  const uint64_t s0 = std::min(in_file, saturating_mul(std::min(start, end), ch));
  const uint64_t s1 = std::min(in_file, saturating_mul(end, ch));

  std::vector<std::vector<float>> chunks;
  for (uint64_t at = s0; at < s1;) {
    // A segment of 7,000,000 samples comes back as two full chunks and one of 1,240,000. The split
    // counts samples, not frames, so a frame may straddle two chunks when the channel count does
    // not divide the chunk size.
    const uint64_t n = std::min(kSegmentChunkSamples, s1 - at);
    std::vector<float> chunk(n);
    if (auto read = read_exact_at(fd.get(), path, at * 4, reinterpret_cast<char*>(chunk.data()), n * 4); !read) {
      return std::unexpected(read.error());
    }
    chunks.push_back(std::move(chunk));
    at += n;
  }
  return chunks;
}

util::OrderedJson CancelledRecording::to_json() const {
  util::OrderedJson j;
  j["recording_id"] = recording_id;
  j["started_at"] = started_at;
  j["retained_at"] = retained_at;
  j["expires_at"] = expires_at;
  j["duration_ms"] = duration_ms;
  j["segments"] = segments;
  j["disposition"] = disposition_word(disposition);
  j["complete"] = complete;
  return j;
}


std::vector<CancelledRecording> list_cancelled() { return list_cancelled_in(cancelled_dir()); }

std::vector<CancelledRecording> list_cancelled_in(const fs::path& cancelled) {
  // Without a floor the lowest possible value is used, which leaves each take's own stamp to
  // decide its expiry.
  const int64_t floor = history::pending::read_retention_floor_in(cancelled).value_or(std::numeric_limits<int64_t>::min());
  std::vector<CancelledRecording> rows;
  for (auto& [path, meta] : metas_in(cancelled)) {
    if (meta.disposition == Disposition::Failed || !meta.retained_at) continue;
    if (is_discarded(cancelled, meta.recording_id) || mover_active_in(cancelled, meta.recording_id)) continue;
    // Expiry runs from the later of the take's stamp and the folder's floor: retained at 1,000
    // with a floor of 5,000, it expires kRetentionSeconds after 5,000. The addition saturates, so
    // an extreme stamp cannot wrap into the past.
    rows.push_back(CancelledRecording{
        .recording_id = meta.recording_id,
        .started_at = meta.started_at,
        .retained_at = *meta.retained_at,
        .expires_at = saturating_add(std::max(*meta.retained_at, floor), kRetentionSeconds),
        .duration_ms = meta.duration_ms(),
        .segments = uint32_t(meta.segment_boundaries.size() + 1),
        .disposition = meta.disposition,
        .complete = meta.complete,
    });
  }
  newest_first(rows, &CancelledRecording::retained_at);
  return rows;
}

std::vector<RescuedRecording> list_rescued_in(const fs::path& cancelled) {
  const fs::path rescue = rescue_dir_for(cancelled);
  std::vector<RescuedRecording> rows;
  for (auto& [path, meta] : metas_in(rescue)) {
    const std::string& id = meta.recording_id;
    // Discards and movers are looked up under the cancelled folder even though the files lie in
    // the rescue folder, as the wait above does.
    if (is_discarded(cancelled, id) || mover_active_in(cancelled, id)) continue;
    auto data_bytes = size_of(data_path(rescue, id));
    // A meta without its data file gives no row.
    if (!data_bytes) continue;
    // A take without a retention stamp is dated from its start. No floor is applied to rescued
    // takes here.
    const int64_t rescued_at = meta.retained_at.value_or(meta.started_at);
    rows.push_back(RescuedRecording{
        .recording_id = id,
        .started_at = meta.started_at,
        .rescued_at = rescued_at,
        .expires_at = saturating_add(rescued_at, kRetentionSeconds),
        .duration_ms = meta.duration_ms(),
        .segments = uint32_t(meta.segment_boundaries.size() + 1),
        .complete = meta.complete,
        .bytes = *data_bytes + size_of(meta_path(rescue, id)).value_or(0),
    });
  }
  newest_first(rows, &RescuedRecording::rescued_at);
  return rows;
}

util::OrderedJson rows_json(const std::vector<CancelledRecording>& rows) {
  util::OrderedJson out = util::OrderedJson::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

util::OrderedJson rows_json(const std::vector<RescuedRecording>& rows) {
  util::OrderedJson out = util::OrderedJson::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

}  // namespace brindor::mirror
