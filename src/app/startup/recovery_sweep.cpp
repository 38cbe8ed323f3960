/*
 * Removes recordings kept for recovery, either by rule or all at once, and measures how much they
 * take up. sweep first lets the mirror sweep itself, then works through expired groups, cancelled
 * takes and failed groups, asking the host for a claim before each removal. The first refused
 * claim ends that run and marks it deferred, while a removal that fails is logged and the next one
 * is still tried. clear_audio_pile asks for no claim itself and relies on its caller to hold one.
 */
#include "app/startup/recovery_sweep.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/secrets.h"
#include "history/archive.h"
#include "history/recording_key.h"
#include "mirror/adoption.h"
#include "mirror/movers.h"
#include "mirror/readers.h"
#include "mirror/recovery_audio.h"
#include "mirror/store_layout.h"
#include "util/log.h"

namespace brindor::app::startup::recovery_sweep {

namespace {

constexpr std::string_view kTarget = "brindor::app::recovery_sweep";
constexpr std::string_view kArchiveNotRemoved = "the archive folder could not be removed";
namespace pending = history::pending;

std::string_view discard_word(mirror::Discard d) {
  switch (d) {
    case mirror::Discard::Deleted: return "Deleted";
    case mirror::Discard::Deferred: return "Deferred";
    case mirror::Discard::Nothing: return "Nothing";
  }
  return "Nothing";
}

// False when a refused claim stopped it.
bool sweep_retention(SweepHost& host, pending::MirrorStores& stores, const std::vector<std::string>& keys,
                     int64_t now) {
  for (const auto& key : keys) {
    std::expected<bool, util::IoError> swept = false;
    // Two kinds of failure are kept apart here. A false from mutate_pending means the claim was
    // refused and sweep_group never ran, so the loop ends; an error in swept concerns this key
    // alone, and the next key still gets its turn.
    if (!host.mutate_pending(key, [&] { swept = pending::sweep_group(key, now, stores); })) {
      util::log::info(kTarget, "pending: retention sweep deferred, the recorder is busy");
      return false;
    }
    if (!swept) util::log::warn(kTarget, "pending: retention sweep of {} incomplete: {}", key, swept.error().message);
  }
  return true;
}

// False when a refused claim stopped it.
bool drop_cancelled(SweepHost& host, int64_t off, const util::Clock& clock, uint64_t& dropped) {
  // Read once before the loop, so each take in this run is judged against the same toast state.
  const bool toast = host.toast_showing();
  for (const auto& take : mirror::list_cancelled()) {
    // Only takes retained after the switch went off are candidates. With off at 1000, a take
    // retained at 1000 stays and one retained at 1001 goes on to the next check.
    if (take.retained_at <= off) continue;
    if (mirror::recovery_audio::held_for_undo(take.recording_id, toast, clock)) continue;
    std::expected<mirror::Discard, util::IoError> removed = mirror::Discard::Nothing;
    bool dropped_here = false;
    auto drop = [&] { removed = mirror::discard_cancelled(take.recording_id); };
    // The recovery check runs inside the claim, and each layer has its own answer. An outer false
    // is a refused claim and ends the pass; a granted claim with dropped_here still false means
    // the take is being recovered, so it is left alone and the loop moves on.
    if (!host.mutate_pending(take.recording_id,
                             [&] { dropped_here = host.unless_recovering(take.recording_id, drop); })) {
      return false;
    }
    if (!dropped_here) continue;
    if (!removed) {
      util::log::warn(kTarget, "session={} drop with recent audio off failed: {}", take.recording_id,
                      removed.error().message);
      continue;
    }
    util::log::info(kTarget, "session={}: ended while recent audio was off; its recording dropped ({})",
                    take.recording_id, discard_word(*removed));
    ++dropped;
  }
  return true;
}

// The last session's recording while it still carries its guard-recovery record.
std::optional<std::string> protected_key(SweepHost& host) {
  // Without a last session, or when that session did not end in failure, no key is protected and
  // drop_failed skips nothing.
  auto last = host.last_session();
  if (!last || !last->outcome.is_failure()) return std::nullopt;
  return history::pending::recording_key(last->session_id);
}

// False when a refused claim stopped it.
bool drop_failed(SweepHost& host, pending::MirrorStores& stores, int64_t off, int64_t now,
                 const std::optional<std::string>& kept, uint64_t& dropped) {
  for (const auto& key : pending::audio_off_groups(off, stores, now)) {
    if (kept && key == *kept) continue;
    std::expected<bool, util::IoError> removed = false;
    if (!host.mutate_pending(key, [&] { removed = pending::drop_audio_off_group(key, off, stores, now); })) {
      util::log::info(kTarget, "recovery audio off: drops deferred, the recorder is busy");
      return false;
    }
    if (!removed) {
      util::log::warn(kTarget, "pending: drop of {} with recent audio off incomplete: {}", key,
                      removed.error().message);
    } else if (*removed) {
      // A result of false is no error: that group is simply not counted, so dropped grows only for
      // groups reported as removed.
      ++dropped;
    }
  }
  return true;
}

// Removes what the folder holds and keeps the folder; a failure is logged.
void empty_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    // A folder that does not exist is already empty, so only other errors are worth a warning.
    if (ec != std::errc::no_such_file_or_directory) {
      util::log::warn(kTarget, "trash: clearing {} failed: {}", dir.string(), ec.message());
    }
    return;
  }
  for (const auto& entry : it) {
    // Each entry gets its own error code, so one that cannot be removed is logged and the
    // remaining entries are still tried.
    std::error_code rm;
    std::filesystem::remove_all(entry.path(), rm);
    if (rm) util::log::warn(kTarget, "trash: clearing {} failed: {}", entry.path().string(), rm.message());
  }
}

// Every recording the cancelled folder holds a file of, whatever state the
// pair is in: sorted, each once. A missing folder holds none.
std::expected<std::vector<std::string>, util::IoError> cancelled_stems(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
  std::vector<std::string> ids;
  // The explicit increment reports a read error through ec instead of throwing. The check after
  // the loop then tells a folder read to its end from one that broke off, and a broken-off list is
  // returned as an error rather than as a shorter list. An open error other than a missing folder
  // skips the loop and ends at the same check.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    const auto ext = path.extension();
    if (ext != ".f32" && ext != ".json") continue;
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    ids.push_back(path.stem().string());
  }
  if (ec) return std::unexpected(util::IoError{ec.value(), fmt::format("{}: {}", dir.string(), ec.message())});
  std::sort(ids.begin(), ids.end());
  // A take with both files pushes its stem twice: a.f32, b.json and a.json give a, b, a. Sorting
  // brings the equal names together, which unique needs, and a, b remains.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

uint64_t cancelled_store_bytes(const std::filesystem::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (const auto& entry : it) {
    const auto ext = entry.path().extension();
    // These are the two extensions cancelled_stems looks for, so the size shown and the takes a
    // clear goes after rest on the same files.
    if (ext != ".json" && ext != ".f32") continue;
    std::error_code meta;
    if (!entry.is_regular_file(meta) || meta) continue;
    const auto size = entry.file_size(meta);
    if (!meta) total += size;
  }
  return total;
}

}  // namespace

std::expected<uint64_t, util::IoError> clear_audio_pile(pending::MirrorStores& stores,
                                                        const std::filesystem::path& trash_audio,
                                                        const std::filesystem::path& trash_leftovers,
                                                        const util::Clock& clock) {
  const auto archive = history::archive::archive_dir();
  std::error_code ec;
  std::filesystem::remove_all(archive, ec);
  if (ec) util::log::warn(kTarget, "archive: clear_all {} failed: {}", archive.string(), ec.message());
  empty_folder(trash_audio);
  empty_folder(trash_leftovers);
  std::error_code probe;
  // Whether the archive is gone is decided by looking again, not by the error of remove_all. A
  // probe that fails counts as still there, so success is not reported for a folder whose state
  // could not be read.
  const bool archive_left = std::filesystem::exists(archive, probe) || probe;
  auto groups = pending::clear_failed(stores, clock);
  auto ids = cancelled_stems(mirror::cancelled_dir());
  if (!groups) return std::unexpected(groups.error());
  if (!ids) return std::unexpected(ids.error());
  std::optional<util::IoError> first;
  uint64_t takes = 0;
  for (const auto& id : *ids) {
    auto discarded = mirror::discard_cancelled_in(mirror::in_flight_dir(), mirror::cancelled_dir(), id);
    if (!discarded) {
      util::log::warn(kTarget, "mirror: session={} clear of the cancelled store failed: {}", id,
                      discarded.error().message);
      // Only the first error is kept for the answer; later ones appear in the log, and the loop
      // goes on to the remaining takes.
      if (!first) first = discarded.error();
    } else if (*discarded == mirror::Discard::Deleted) {
      ++takes;
    }
  }
  if (first) return std::unexpected(*first);
  if (archive_left) return std::unexpected(util::IoError{0, std::string(kArchiveNotRemoved)});
  // Takes count only when the discard answered Deleted. With 2 groups cleared and three takes
  // answering Deleted, Nothing and Deleted, the result is 4.
  return *groups + takes;
}

uint64_t usage_bytes(pending::MirrorStores& stores, const util::Clock& clock) {
  return history::archive::disk_usage_bytes() + cancelled_store_bytes(mirror::cancelled_dir()) +
         pending::usage(stores, clock).bytes;
}

Outcome sweep(SweepHost& host, pending::MirrorStores& stores, const util::Clock& clock) {
  (void)mirror::sweep_cancelled(clock);
  const auto now = static_cast<int64_t>(util::unix_seconds(clock.now()));
  const auto expired = pending::expired_groups(now, stores);
  const auto off = mirror::recovery_audio::off_since(core::secrets::load().privacy.keep_recovery_audio, now);
  Outcome out;
  // With nothing expired and no audio-off time, the sweep leaves before it asks for a claim.
  if (expired.empty() && !off) return out;
  if (!sweep_retention(host, stores, expired, now)) {
    out.deferred = true;
    return out;
  }
  if (!off) return out;
  const bool cancelled_done = drop_cancelled(host, *off, clock, out.dropped);
  // Looked up once for the whole failed-group pass, which compares each key with this one before
  // it asks for a claim.
  const auto kept = protected_key(host);
  if (!cancelled_done) {
    out.deferred = true;
    util::log::info(kTarget, "recovery audio off: drops deferred, the recorder is busy");
  } else {
    out.deferred = !drop_failed(host, stores, *off, now, kept, out.dropped);
  }
  // A deferred run may have removed something already. If two takes were dropped and the claim for
  // the third was refused, dropped is 2 and deferred is true, and the event is still emitted for
  // those two.
  if (out.dropped > 0) host.emit_cleared();
  return out;
}

}  // namespace brindor::app::startup::recovery_sweep
