/*
 * Removes recordings kept for recovery, on a sweep or on a full clear, and measures the space they
 * use. A sweep first applies the retention limit, then, if recent audio is switched off, drops
 * cancelled takes and after them failed groups. Each of its group and take removals runs inside
 * host.mutate_pending; a refused claim stops the sweep and marks the outcome as deferred. The
 * clear doesn't go through the host and carries on past failures, reporting the first.
 */
#include "app/recovery_sweep.h"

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

namespace brindor::app::recovery_sweep {

namespace {

constexpr std::string_view kTarget = "brindor::app::recovery_sweep";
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
    // The callback writes its result to swept, which is read only after the claim was granted.
    if (!host.mutate_pending(key, [&] { swept = pending::sweep_group(key, now, stores); })) {
      util::log::info(kTarget, "pending: retention sweep deferred, the recorder is busy");
      return false;
    }
    // Tests for an error, not for a false value: a group swept with the answer false logs nothing.
    if (!swept) util::log::warn(kTarget, "pending: retention sweep of {} incomplete: {}", key, swept.error().message);
  }
  return true;
}

// False when a refused claim stopped it.
bool drop_cancelled(SweepHost& host, int64_t off, const util::Clock& clock, uint64_t& dropped) {
  // Read once, so one pass judges all its takes by the same answer.
  const bool toast = host.toast_showing();
  for (const auto& take : mirror::list_cancelled()) {
    // Takes retained at or before the switch-off stay. With off = 1000, a take retained at 1000 is
    // kept and one at 1001 goes on to the next check.
    if (take.retained_at <= off) continue;
    // A take still held for undo is passed over, and a later sweep looks at it again.
    if (mirror::recovery_audio::held_for_undo(take.recording_id, toast, clock)) continue;
    std::expected<mirror::Discard, util::IoError> removed = mirror::Discard::Nothing;
    bool dropped_here = false;
    auto drop = [&] { removed = mirror::discard_cancelled(take.recording_id); };
    // Two guards are nested: the outer one is the claim, whose refusal ends the pass, and the
    // inner one can decline just this take.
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
    // Counts each discard that returned without an error, whichever of the three words it gave.
    ++dropped;
  }
  return true;
}

// The last session's recording while it still carries its guard-recovery record.
std::optional<std::string> protected_key(SweepHost& host) {
  auto last = host.last_session();
  // Protection applies when the last session ended in failure; otherwise no group is exempt.
  if (!last || !last->outcome.is_failure()) return std::nullopt;
  return history::pending::recording_key(last->session_id);
}

// False when a refused claim stopped it.
bool drop_failed(SweepHost& host, pending::MirrorStores& stores, int64_t off, int64_t now,
                 const std::optional<std::string>& kept, uint64_t& dropped) {
  for (const auto& key : pending::audio_off_groups(off, stores, now)) {
    // Skipped before the claim is asked for, so the protected recording can't defer the pass.
    if (kept && key == *kept) continue;
    std::expected<bool, util::IoError> removed = false;
    if (!host.mutate_pending(key, [&] { removed = pending::drop_audio_off_group(key, off, stores, now); })) {
      util::log::info(kTarget, "recovery audio off: drops deferred, the recorder is busy");
      return false;
    }
    // Three results are possible: an error is logged, true is counted, and false passes silently.
    // An error doesn't stop the loop.
    if (!removed) {
      util::log::warn(kTarget, "pending: drop of {} with recent audio off incomplete: {}", key,
                      removed.error().message);
    } else if (*removed) {
      ++dropped;
    }
  }
  return true;
}

// Records an error only while none is held, so the caller reports the earliest one, with its path
// in front of the message.
void keep_first(std::optional<util::IoError>& first, const std::error_code& ec, const std::filesystem::path& path) {
  if (!ec || first) return;
  first = util::IoError{ec.value(), fmt::format("{}: {}", path.string(), ec.message())};
}

// Removes what the folder holds and keeps the folder.
void empty_folder(const std::filesystem::path& dir, std::optional<util::IoError>& first) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    // A folder that doesn't exist is already empty and is no error.
    if (ec != std::errc::no_such_file_or_directory) keep_first(first, ec, dir);
    return;
  }
  for (const auto& entry : it) {
    // Each entry gets its own error code, so one that can't be removed doesn't keep the rest from
    // being tried.
    std::error_code rm;
    std::filesystem::remove_all(entry.path(), rm);
    keep_first(first, rm, entry.path());
  }
}

// Adds up the regular .json and .f32 files directly in the folder. A 200-byte .json, a 4000-byte
// .f32 and a 50-byte .tmp give 4200. Whatever can't be read counts as 0, so the result may fall
// short but never fails.
uint64_t cancelled_store_bytes(const std::filesystem::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (const auto& entry : it) {
    const auto ext = entry.path().extension();
    if (ext != ".json" && ext != ".f32") continue;
    std::error_code meta;
    if (!entry.is_regular_file(meta) || meta) continue;
    const auto size = entry.file_size(meta);
    if (!meta) total += size;
  }
  return total;
}

}  // namespace

// Every step is tried even after one fails, so a single stuck file doesn't keep the rest of the
// audio on disk.
std::expected<uint64_t, util::IoError> clear_audio_pile(pending::MirrorStores& stores,
                                                        const std::filesystem::path& trash_audio,
                                                        const std::filesystem::path& trash_leftovers,
                                                        const util::Clock& clock) {
  std::optional<util::IoError> first;
  std::error_code ec;
  const auto archive = history::archive::archive_dir();
  // The archive folder goes as a whole, while the two trash folders are emptied and stay.
  std::filesystem::remove_all(archive, ec);
  keep_first(first, ec, archive);
  empty_folder(trash_audio, first);
  empty_folder(trash_leftovers, first);
  // Counts failed groups and cancelled takes; archive and trash files are removed without being
  // counted.
  uint64_t removed = 0;
  if (auto groups = pending::clear_failed(stores, clock)) {
    removed += *groups;
  } else if (!first) {
    first = groups.error();
  }
  for (const auto& take : mirror::list_cancelled()) {
    auto discarded = mirror::discard_cancelled(take.recording_id);
    if (discarded) {
      ++removed;
    } else if (!first) {
      first = discarded.error();
    }
  }
  // One failure anywhere replaces the count, although other recordings may already be gone.
  if (first) return std::unexpected(*first);
  return removed;
}

uint64_t usage_bytes(pending::MirrorStores& stores, const util::Clock& clock) {
  return history::archive::disk_usage_bytes() + cancelled_store_bytes(mirror::cancelled_dir()) +
         pending::usage(stores, clock).bytes;
}

// The order matters: expired groups go first whatever the setting, and the drops follow only if
// that pass wasn't refused.
Outcome sweep(SweepHost& host, pending::MirrorStores& stores, const util::Clock& clock) {
  (void)mirror::sweep_cancelled(clock);
  const auto now = static_cast<int64_t>(util::unix_seconds(clock.now()));
  const auto expired = pending::expired_groups(now, stores);
  const auto off = mirror::recovery_audio::off_since(secrets::load().privacy.keep_recovery_audio, now);
  Outcome out;
  // Returns before any claim is asked for when nothing has expired and recent audio is kept.
  if (expired.empty() && !off) return out;
  if (!sweep_retention(host, stores, expired, now)) {
    out.deferred = true;
    return out;
  }
  if (!off) return out;
  // The count is passed by reference, so takes dropped before a refusal still show in the outcome.
  const bool cancelled_done = drop_cancelled(host, *off, clock, out.dropped);
  const auto kept = protected_key(host);
  // After a refusal the failed groups aren't tried, as the recorder would be busy for them too.
  if (!cancelled_done) {
    out.deferred = true;
    util::log::info(kTarget, "recovery audio off: drops deferred, the recorder is busy");
  } else {
    out.deferred = !drop_failed(host, stores, *off, now, kept, out.dropped);
  }
  // Sent for a deferred sweep as well, provided something was dropped before it stopped.
  if (out.dropped > 0) host.emit_cleared();
  return out;
}

}  // namespace brindor::app::recovery_sweep
