/*
 * Repairs the take folders from what lies on disk. Launch adoption works through the in-flight
 * folder and then the failed takes in the cancelled one, while the sweep works through the
 * cancelled folder alone. Both handle one id at a time, so trouble with one take does not stop the
 * next. An id with an active mover is skipped before its files are touched, and a take marked as
 * discarded is deleted rather than moved. Moves go through move_claimed, which holds a mover claim
 * on the id while files change place.
 */
#include "mirror/adoption.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/secrets.h"
#include "history/retention_floor.h"
#include "mirror/movers.h"
#include "mirror/readers.h"
#include "util/ids.h"
#include "util/log.h"

namespace brindor::mirror {

namespace {

constexpr std::string_view kTarget = "brindor::mirror";
constexpr std::string_view kFoundDeleted = "mirror: session={} found in in-flight/ at launch but deleted; removed";
constexpr std::string_view kDeleteAtLaunchFailed = "mirror: session={} could not finish its delete at launch: {}";
constexpr std::string_view kNoDataAnywhere =
    "mirror: session={} has a meta in in-flight/ but no data anywhere; meta removed";
constexpr std::string_view kCouldNotAdopt = "mirror: could not adopt {}: {}";
constexpr std::string_view kFoundInFlight =
    "mirror: session={} found in in-flight/ at launch ({} ms, complete={}); kept in cancelled/";
constexpr std::string_view kMoveCompleted =
    "mirror: session={} interrupted move completed at launch ({}, {} ms, into {:?})";
constexpr std::string_view kNoMetaKept = "mirror: {:?} ({} bytes) has no meta anywhere; kept in place, nothing can replay it";
constexpr std::string_view kDataMoveFailed = "mirror: could not complete the move of {}: {}";
constexpr std::string_view kDataMoveCompleted = "mirror: session={} interrupted data move completed at launch";
constexpr std::string_view kFailedMoveFailed = "mirror: could not move the failed take {} to the rescue store: {}";
constexpr std::string_view kFailedMoved = "mirror: session={} failed take moved from cancelled/ to the rescue store";
constexpr std::string_view kBeingRecovered = "mirror: session={} is being recovered; the sweep leaves it for now";
constexpr std::string_view kSweepDeleteFailed = "mirror: session={} sweep could not finish a delete: {}";
constexpr std::string_view kSweepExpireFailed = "mirror: session={} sweep could not remove an expired pair: {}";
constexpr std::string_view kOrphanExpired = "mirror: {:?} has no meta anywhere and is past retention; removed";
constexpr std::string_view kDeletedPairFound = "mirror: session={} deleted pair found by the sweep; removed";

// The three places a take's files can be in. The cancelled folder also identifies the stores:
// mover, reader and discard checks are made against it, even for files found in flight.
struct Folders {
  fs::path in_flight;
  fs::path cancelled;
  fs::path rescue;

  explicit Folders(const Stores& s)
      : in_flight(s.in_flight), cancelled(s.cancelled), rescue(rescue_dir_for(s.cancelled)) {}
  StoreLayout spec(const std::string& id) const { return StoreLayout::in_dirs(id, in_flight, cancelled); }
};

// Directory entries of a folder whose extension is `ext` and whose stem is a
// usable recording id, listed before anything is changed.
std::vector<std::pair<fs::path, std::string>> entries_with(const fs::path& folder, std::string_view ext) {
  std::vector<std::pair<fs::path, std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != fmt::format(".{}", ext)) continue;
    std::string stem = path.stem().string();
    // The stem is later used to build paths in all three folders, so a name that is no acceptable
    // id is passed over and its file stays untouched.
    if (!util::is_safe_record_id(stem)) continue;
    out.emplace_back(path, std::move(stem));
  }
  return out;
}

// Samples take 4 bytes each, and integer division drops a frame cut short by a crash: 1,000,003
// bytes in 2 channels give 250,000 samples and 125,000 frames.
uint64_t frames_of(uint64_t data_bytes, const MirrorMeta& meta) { return data_bytes / 4 / meta.channel_count(); }

std::expected<void, IoError> move_claimed(const Folders& f, const MirrorMeta& meta, const std::vector<fs::path>& sources,
                                          const fs::path& destination) {
  // The claim spans the whole move and is released whether or not it worked, so a failed move does
  // not leave the id marked as moving.
  MoverGuard claim = claim_mover(f.spec(meta.recording_id), MoverState::Moving);
  auto moved = move_pair_from(sources, destination, meta);
  claim.release();
  return moved;
}

void delete_at_launch(const Folders& f, const std::string& id) {
  if (auto deleted = delete_everywhere(f.spec(id)); !deleted) {
    util::log::warn(kTarget, kDeleteAtLaunchFailed, id, deleted.error().message);
  }
}

// Settles a take whose meta is still in flight. The data's real length replaces the frame count in
// the meta, which may be out of date after a crash.
void adopt_in_flight_meta(const Folders& f, const MirrorMeta& meta, int64_t now, std::vector<std::string>& adopted) {
  const std::string& id = meta.recording_id;
  if (mover_active_in(f.cancelled, id)) return;
  if (is_discarded(f.cancelled, id)) {
    util::log::info(kTarget, kFoundDeleted, id);
    delete_at_launch(f, id);
    return;
  }
  // A meta already in a destination store shows that a move had got that far, so its disposition
  // decides below and the in-flight meta is not used.
  std::optional<MirrorMeta> published = destination_meta(f.cancelled, f.rescue, id);
  std::optional<uint64_t> length;
  for (const fs::path* folder : {&f.in_flight, &f.cancelled, &f.rescue}) {
    if (!path_exists(data_path(*folder, id))) continue;
    // An existing file whose size cannot be read counts as 0 bytes, not as missing. Length stays
    // empty only when no folder has the data, and that is what leads to the metas being removed.
    length = size_of(data_path(*folder, id)).value_or(0);
    break;
  }
  if (!length) {
    util::log::warn(kTarget, kNoDataAnywhere, id);
    (void)remove_pair(f.in_flight, id);
    // Without audio a published meta describes nothing that could be replayed, so it goes too.
    if (published) {
      (void)remove_pair(f.cancelled, id);
      (void)remove_pair(f.rescue, id);
    }
    return;
  }

  MirrorMeta m;
  fs::path destination;
  bool found_in_flight = false;
  if (published) {
    m = std::move(*published);
    m.frames = frames_of(*length, m);
    destination = m.disposition == Disposition::Failed ? f.rescue : f.cancelled;
  } else {
    m = meta;
    m.frames = frames_of(*length, m);
    // Cancelled with a retained_at is a cancel that was interrupted, and Failed is a failed take
    // on its way to the rescue store. Whatever else is found, including Cancelled without a
    // retained_at, was still in flight and becomes Crashed.
    if (m.disposition == Disposition::Cancelled && m.retained_at) {
      destination = f.cancelled;
    } else if (m.disposition == Disposition::Failed) {
      destination = f.rescue;
      // An existing time is kept so that finishing the move at a later launch does not restart the
      // take's retention.
      if (!m.retained_at) m.retained_at = now;
    } else {
      m.disposition = Disposition::Crashed;
      m.retained_at = now;
      destination = f.cancelled;
      found_in_flight = true;
    }
  }
  // An interrupted move may have left the data in any folder, so all three are offered as sources,
  // the destination included.
  if (auto moved = move_claimed(f, m, {f.in_flight, f.cancelled, f.rescue}, destination); !moved) {
    util::log::warn(kTarget, kCouldNotAdopt, id, moved.error().message);
    return;
  }
  if (found_in_flight) {
    util::log::warn(kTarget, kFoundInFlight, id, m.duration_ms(), m.complete);
    // Reached only after the move succeeded, so the answered ids are takes that really are in the
    // cancelled store. Completed moves of cancelled or failed takes are not reported.
    adopted.push_back(id);
  } else {
    util::log::info(kTarget, kMoveCompleted, id, disposition_name(m.disposition), m.duration_ms(),
                    destination.string());
  }
}

// Handles a data file that has no meta beside it in flight: either the meta went ahead to a
// destination store, and the data now follows it, or there is no meta left to go by.
void adopt_in_flight_data(const Folders& f, const fs::path& data, const std::string& id) {
  if (mover_active_in(f.cancelled, id)) return;
  std::optional<MirrorMeta> published = destination_meta(f.cancelled, f.rescue, id);
  if (!published) {
    if (is_discarded(f.cancelled, id)) {
      (void)remove_file(data);
      (void)clear_discarded(f.cancelled, id);
      return;
    }
    auto size = size_of(data);
    if (!size || *size == 0) {
      (void)remove_file(data);
      return;
    }
    // Audio that has bytes but no meta is left where it is. It is not adopted, since channel count
    // and rate are unknown without the meta.
    util::log::warn(kTarget, kNoMetaKept, data.string(), *size);
    return;
  }
  if (is_discarded(f.cancelled, id)) {
    delete_at_launch(f, id);
    return;
  }
  MirrorMeta m = std::move(*published);
  m.frames = frames_of(size_of(data).value_or(0), m);
  const fs::path& destination = m.disposition == Disposition::Failed ? f.rescue : f.cancelled;
  if (auto moved = move_claimed(f, m, {f.in_flight, f.cancelled, f.rescue}, destination); !moved) {
    util::log::warn(kTarget, kDataMoveFailed, id, moved.error().message);
    return;
  }
  util::log::info(kTarget, kDataMoveCompleted, id);
}

// The cancelled store expires its takes, whereas a failed take belongs in the rescue store, so it
// is moved there with its disposition unchanged.
void move_failed_out_of_cancelled(const Folders& f, MirrorMeta m) {
  const std::string id = m.recording_id;
  if (mover_active_in(f.cancelled, id)) return;
  if (is_discarded(f.cancelled, id)) {
    delete_at_launch(f, id);
    return;
  }
  // The data may already be in the rescue store with only the meta left behind. When neither
  // folder gives a size, the meta's own frame count stands.
  for (const fs::path* folder : {&f.cancelled, &f.rescue}) {
    if (auto size = size_of(data_path(*folder, id))) {
      m.frames = frames_of(*size, m);
      break;
    }
  }
  if (auto moved = move_claimed(f, m, {f.cancelled}, f.rescue); !moved) {
    util::log::warn(kTarget, kFailedMoveFailed, id, moved.error().message);
    return;
  }
  util::log::info(kTarget, kFailedMoved, id);
}

// The later of the two times starts the period, and its last second already counts as past. With
// since 1,000,000, floor 2,000,000 and 30 days (2,592,000 s), a take expires from 4,592,000 on.
// The saturating sum keeps a huge time from wrapping into the past and expiring at once.
bool past_retention(int64_t now, int64_t since, int64_t floor) {
  return now >= saturating_add(std::max(since, floor), kRetentionSeconds);
}

// An unreadable modification time counts as now, which makes the file look new and postpones its
// removal to a later sweep.
int64_t modified_or(const fs::path& path, int64_t now) {
  auto t = modified_at(path);
  if (!t) return now;
  return int64_t(util::unix_seconds(*t));
}

// Pass 1 of the sweep for one meta of the cancelled store.
bool sweep_meta(const Folders& f, MirrorMeta meta, bool forever, int64_t floor, int64_t now) {
  const std::string& id = meta.recording_id;
  if (mover_active_in(f.cancelled, id)) return false;
  // Held until return, so the reader check and the delete after it happen under one hold of the
  // registry's lock.
  std::lock_guard readers_lock(readers().mu);
  if (readers().is_read_locked(f.cancelled, id)) {
    util::log::info(kTarget, kBeingRecovered, id);
    return false;
  }
  // Checked before disposition and retention, so a requested delete is finished for failed takes
  // too, and even when retention is forever.
  if (is_discarded(f.cancelled, id)) {
    auto deleted = delete_everywhere(f.spec(id));
    if (deleted) return true;
    util::log::warn(kTarget, kSweepDeleteFailed, id, deleted.error().message);
    return false;
  }
  if (meta.disposition == Disposition::Failed) return false;
  if (!meta.retained_at) {
    // A take without a time cannot be aged. It is stamped now, and its retention period starts
    // with this sweep.
    meta.retained_at = now;
    (void)write_meta(f.cancelled, meta);
    return false;
  }
  if (forever || !past_retention(now, *meta.retained_at, floor)) return false;
  auto removed = remove_pair(f.cancelled, id);
  if (removed) return true;
  util::log::warn(kTarget, kSweepExpireFailed, id, removed.error().message);
  return false;
}

// Looks for metas and data only, so a tombstone by itself does not count as a file of the take.
bool any_file_of(const Folders& f, const std::string& id) {
  for (const fs::path* folder : {&f.in_flight, &f.cancelled, &f.rescue}) {
    if (path_exists(meta_path(*folder, id)) || path_exists(data_path(*folder, id))) return true;
  }
  return false;
}

// Pass 2 of the sweep for one data file or tombstone of the cancelled store.
bool sweep_entry(const Folders& f, const fs::path& path, const std::string& id, bool forever, int64_t floor,
                 int64_t now) {
  if (mover_active_in(f.cancelled, id)) return false;
  std::lock_guard readers_lock(readers().mu);
  if (readers().is_read_locked(f.cancelled, id)) return false;
  if (path.extension() == fmt::format(".{}", kDataExtension)) {
    // A meta in another folder means a move is unfinished, and launch adoption still needs this
    // data. Only data with no meta in any of the three folders is an orphan.
    const bool has_meta = path_exists(meta_path(f.cancelled, id)) || path_exists(meta_path(f.in_flight, id)) ||
                          path_exists(meta_path(f.rescue, id));
    if (has_meta || forever) return false;
    if (!past_retention(now, modified_or(path, now), floor)) return false;
    util::log::warn(kTarget, kOrphanExpired, path.string());
    (void)remove_file(path);
    // Removing an orphan is logged but not counted, as the sweep's number covers takes deleted as
    // a whole.
    return false;
  }
  // From here on the entry is a tombstone. While any meta or data of its id remains, the delete is
  // unfinished and is tried again.
  if (any_file_of(f, id)) {
    auto deleted = delete_everywhere(f.spec(id));
    if (!deleted) {
      util::log::warn(kTarget, kSweepDeleteFailed, id, deleted.error().message);
      return false;
    }
    util::log::info(kTarget, kDeletedPairFound, id);
    return true;
  }
  // A tombstone with nothing left to delete ages by its own file time. Neither the retention floor
  // nor the forever setting applies, so tombstones do not pile up.
  if (now >= saturating_add(modified_or(path, now), kRetentionSeconds)) (void)remove_file(path);
  return false;
}

}  // namespace

Stores Stores::app() { return Stores{in_flight_dir(), cancelled_dir()}; }

std::vector<std::string> adopt_crash_leftovers(const util::Clock& clock) {
  return adopt_crash_leftovers_in(Stores::app(), clock);
}

std::vector<std::string> adopt_crash_leftovers_in(const Stores& stores, const util::Clock& clock) {
  const Folders f(stores);
  const int64_t now = unix_now(clock);
  std::vector<std::string> adopted;
  std::set<std::string> seen;

  // The order matters: ids with a meta go first and are remembered, so the data pass takes only
  // files without one. An id whose move just failed is thus not tried a second time. Failed takes
  // in the cancelled store come last.
  for (auto& [path, meta] : metas_in(f.in_flight)) {
    seen.insert(meta.recording_id);
    adopt_in_flight_meta(f, meta, now, adopted);
  }
  for (const auto& [path, id] : entries_with(f.in_flight, kDataExtension)) {
    if (seen.contains(id)) continue;
    adopt_in_flight_data(f, path, id);
  }
  for (auto& [path, meta] : metas_in(f.cancelled)) {
    if (meta.disposition != Disposition::Failed) continue;
    move_failed_out_of_cancelled(f, std::move(meta));
  }
  return adopted;
}

uint64_t sweep_cancelled(const util::Clock& clock) {
  // Forever stops expiry alone. The sweep still runs, because deferred deletes must be finished
  // under that setting too.
  const bool forever = core::secrets::load().privacy.archive_retention_days == core::secrets::kRetentionForever;
  return sweep_cancelled_in(Stores::app(), forever, clock);
}

uint64_t sweep_cancelled_in(const Stores& stores, bool retention_forever, const util::Clock& clock) {
  const Folders f(stores);
  const int64_t now = unix_now(clock);
  // With no floor stored, the smallest value loses every comparison in past_retention, and a
  // take's own time decides.
  const int64_t floor =
      history::pending::read_retention_floor_in(f.cancelled).value_or(std::numeric_limits<int64_t>::min());
  uint64_t count = 0;
  for (auto& [path, meta] : metas_in(f.cancelled)) {
    if (sweep_meta(f, std::move(meta), retention_forever, floor, now)) ++count;
  }
  // Listed after the first pass, so pairs it removed do not turn up again.
  auto entries = entries_with(f.cancelled, kDataExtension);
  auto tombstones = entries_with(f.cancelled, kTombstoneExtension);
  entries.insert(entries.end(), tombstones.begin(), tombstones.end());
  for (const auto& [path, id] : entries) {
    if (sweep_entry(f, path, id, retention_forever, floor, now)) ++count;
  }
  return count;
}

void announce_leftovers(const shell::AppHandle& app, const std::vector<std::string>& recording_ids) {
  if (recording_ids.empty()) return;
  app.emit(kLeftoversEvent, shell::Payload(util::Json(recording_ids)));
}

}  // namespace brindor::mirror
