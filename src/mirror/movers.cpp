/*
 * Tracks who is working on a pair's files and moves or deletes them across the in-flight,
 * cancelled and rescue stores. A user delete leaves a tombstone, then removes the files under the
 * registry mutex or, when a claim exists, marks the entry so that the last release removes them.
 * land_cancelled looks for such a delete before and after its move, and settled_pair_in asks the
 * registry, then the tombstone, then the disk. The mutex is not recursive, so nothing called while
 * it is held may lock it again.
 */
#include "mirror/movers.h"

#include <fmt/format.h>

#include <thread>

#include "mirror/readers.h"
#include "mirror/tuning.h"
#include "util/log.h"

namespace brindor::mirror {

namespace {

constexpr std::string_view kTarget = "brindor::mirror";
constexpr std::string_view kRemovedAtSettle = "mirror: session={} deleted by the user while its move ran; removed at settle";
constexpr std::string_view kSettleDeleteFailed =
    "mirror: session={} deferred delete failed at settle: {}; the tombstone stays for the sweep";
constexpr std::string_view kRemoveFailed = "mirror: remove {} failed: {}";
constexpr std::string_view kTombstoneRemovalFailed = "mirror: session={} tombstone removal failed: {}";
constexpr std::string_view kNoAudioToMove = "mirror: session={} has no audio to move; nothing published";
constexpr std::string_view kDeleteDeferred = "mirror: session={} delete deferred to its mover ({})";
constexpr std::string_view kDeletedByUser = "mirror: session={} deleted by the user (pair present: {})";
constexpr std::string_view kCancelledAndDeleted = "mirror: session={} cancelled and already deleted; discarded";
constexpr std::string_view kDeletedWhileLanding = "mirror: session={} deleted while its cancel was landing; discarded";
constexpr std::string_view kCancelledKept = "mirror: session={} cancelled; {} ms kept in cancelled/ for {} days";

// Trailing separators and dot components do not make another folder.
fs::path folder_key(const fs::path& folder) { return (folder / "").lexically_normal(); }

// Compares spelling only, without resolving links: "/s/cancelled" and "/s/./cancelled/" both
// become "/s/cancelled/" and match.
bool same_folder(const fs::path& a, const fs::path& b) { return folder_key(a).compare(folder_key(b)) == 0; }


void notify_all() { movers().changed.notify_all(); }

void pause_between_move_steps() {
  const auto pause = mirror_tuning().move_step_pause;
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

}  // namespace

bool MoverKey::operator<(const MoverKey& other) const {
  if (int c = folder.compare(other.folder); c != 0) return c < 0;
  return recording_id < other.recording_id;
}

bool MoverKey::operator==(const MoverKey& other) const {
  return folder.compare(other.folder) == 0 && recording_id == other.recording_id;
}

// Normalizing here lets these spellings of a folder reach the same entry; with the raw path, a
// claim made under one would be invisible to a delete using another.
MoverKey mover_key(const fs::path& cancelled, std::string_view recording_id) {
  return MoverKey{folder_key(cancelled), std::string(recording_id)};
}

std::string_view mover_state_name(MoverState s) { return s == MoverState::Writing ? "Writing" : "Moving"; }

MoverRegistry& movers() {
  // Never destroyed: detached flushers and writers may still claim and
  // release while the process runs its static destructors.
  static MoverRegistry* const registry = new MoverRegistry;
  return *registry;
}

// The source gives up live_, so its destructor releases nothing and the claim is counted off once.
MoverGuard::MoverGuard(MoverGuard&& other) noexcept
    : spec_(std::move(other.spec_)), key_(std::move(other.key_)), live_(std::exchange(other.live_, false)) {}

MoverGuard& MoverGuard::operator=(MoverGuard&& other) noexcept {
  if (this != &other) {
    // Drops this guard's own claim while spec_ and key_ still describe it; that may run a deferred
    // delete.
    release();
    spec_ = std::move(other.spec_);
    key_ = std::move(other.key_);
    live_ = std::exchange(other.live_, false);
  }
  return *this;
}

// The tombstone check also catches a delete that was marked before this claim existed, when no
// entry could carry the flag.
bool MoverGuard::discard_requested() const {
  {
    std::lock_guard lock(movers().mu);
    auto it = movers().entries.find(key_);
    if (it != movers().entries.end() && it->second.delete_requested) return true;
  }
  return is_discarded(spec_.cancelled, spec_.recording_id);
}

void MoverGuard::set_state(MoverState state) const {
  {
    std::lock_guard lock(movers().mu);
    auto it = movers().entries.find(key_);
    if (it != movers().entries.end()) it->second.state = state;
  }
  notify_all();
}

void MoverGuard::release() {
  if (!live_) return;
  live_ = false;
  {
    std::lock_guard lock(movers().mu);
    auto& entries = movers().entries;
    auto it = entries.find(key_);
    if (it != entries.end()) {
      if (it->second.claims >= 2) {
        --it->second.claims;
      } else {
        const bool delete_requested = it->second.delete_requested;
        entries.erase(it);
        if (delete_requested) {
          // Runs with the mutex held, so no new claim on this take can start until the delete has
          // finished. The entry is already erased, so a failed delete is not repeated here.
          if (auto deleted = delete_everywhere(spec_); deleted) {
            util::log::info(kTarget, kRemovedAtSettle, spec_.recording_id);
          } else {
            util::log::warn(kTarget, kSettleDeleteFailed, spec_.recording_id, deleted.error().message);
          }
        }
      }
    }
  }
  notify_all();
}

MoverGuard claim_mover(const StoreLayout& spec, MoverState state) {
  MoverKey key = mover_key(spec.cancelled, spec.recording_id);
  {
    std::lock_guard lock(movers().mu);
    // A new entry starts at 0 and the increment below makes it 1. An existing entry keeps its
    // count and its delete_requested, so 1 becomes 2 and only the state is replaced.
    auto [it, inserted] = movers().entries.try_emplace(key, MoverEntry{0, state, false});
    it->second.state = state;
    ++it->second.claims;
  }
  notify_all();
  return MoverGuard(spec, std::move(key));
}

bool mover_active_in(const fs::path& cancelled, std::string_view recording_id) {
  std::lock_guard lock(movers().mu);
  return movers().entries.contains(mover_key(cancelled, recording_id));
}

bool is_discarded(const fs::path& cancelled, std::string_view recording_id) {
  if (!id_accepted(recording_id)) return false;
  return path_exists(tombstone_path(cancelled, recording_id));
}

std::expected<void, IoError> clear_discarded(const fs::path& cancelled, std::string_view recording_id) {
  if (!id_accepted(recording_id)) return std::unexpected(refused_id(recording_id));
  auto removed = remove_file(tombstone_path(cancelled, recording_id));
  if (!removed) {
    util::log::warn(kTarget, kTombstoneRemovalFailed, recording_id, removed.error().message);
    return std::unexpected(removed.error());
  }
  return {};
}

// Both files are tried even if the first fails, so an error can mean that one of them is already
// gone.
std::expected<bool, IoError> remove_pair(const fs::path& folder, std::string_view recording_id) {
  if (!id_accepted(recording_id)) return std::unexpected(refused_id(recording_id));
  bool present = false;
  std::optional<IoError> first;
  // Data goes before meta: if only the first removal happens, what is left is a meta without
  // audio, which settled_pair_in does not serve.
  for (const fs::path& path : {data_path(folder, recording_id), meta_path(folder, recording_id)}) {
    auto removed = remove_file(path);
    if (removed) {
      present = present || *removed;
      continue;
    }
    util::log::warn(kTarget, kRemoveFailed, path.string(), removed.error().message);
    if (!first) first = removed.error();
  }
  if (first) return std::unexpected(*first);
  return present;
}

std::expected<bool, IoError> delete_everywhere(const StoreLayout& spec) {
  if (!id_accepted(spec.recording_id)) return std::unexpected(refused_id(spec.recording_id));
  bool present = false;
  std::optional<IoError> first;
  for (const fs::path* folder : {&spec.in_flight, &spec.cancelled, &spec.rescue}) {
    auto removed = remove_pair(*folder, spec.recording_id);
    if (removed) {
      present = present || *removed;
    } else if (!first) {
      first = removed.error();
    }
  }
  if (first) return std::unexpected(*first);
  // Reached only when the removals in all three stores succeeded, so after a partial failure the
  // mark stays and the take still counts as deleted.
  if (auto cleared = clear_discarded(spec.cancelled, spec.recording_id); !cleared) {
    return std::unexpected(cleared.error());
  }
  return present;
}

std::expected<void, IoError> move_pair_from(const std::vector<fs::path>& sources, const fs::path& destination,
                                            const MirrorMeta& meta) {
  const std::string& id = meta.recording_id;
  if (!id_accepted(id)) return std::unexpected(refused_id(id));
  // Audio already at the destination counts too, so a move that stopped after its rename can be
  // run again. Testing before any write means a take without audio leaves no meta there.
  bool any_data = path_exists(data_path(destination, id));
  for (const auto& source : sources) any_data = any_data || path_exists(data_path(source, id));
  if (!any_data) return std::unexpected(IoError{ENOENT, fmt::format(kNoAudioToMove, id)});

  if (auto made = util::make_private_dirs(destination); !made) return std::unexpected(made.error());
  // Written before the rename so that audio does not arrive at the destination without a meta; a
  // stop in between leaves the audio at its source.
  if (auto written = write_meta(destination, meta); !written) return std::unexpected(written.error());
  pause_between_move_steps();

  // The first source in the given order that holds the data file supplies it.
  for (const auto& source : sources) {
    if (same_folder(source, destination)) continue;
    const fs::path from = data_path(source, id);
    if (!path_exists(from)) continue;
    if (auto renamed = rename_file(from, data_path(destination, id)); !renamed) {
      return std::unexpected(renamed.error());
    }
    break;
  }
  pause_between_move_steps();
  for (const auto& source : sources) {
    // Without this skip, a source that is also the destination would lose the meta just published.
    if (same_folder(source, destination)) continue;
    if (auto removed = remove_file(meta_path(source, id)); !removed) return std::unexpected(removed.error());
  }
  return {};
}

std::optional<MirrorMeta> destination_meta(const fs::path& first, const fs::path& second,
                                           std::string_view recording_id) {
  if (!id_accepted(recording_id)) return std::nullopt;
  for (const fs::path* folder : {&first, &second}) {
    if (auto meta = read_meta(meta_path(*folder, recording_id))) return std::move(*meta);
  }
  return std::nullopt;
}

std::expected<Discard, IoError> discard_cancelled_in(const fs::path& in_flight, const fs::path& cancelled,
                                                     std::string_view recording_id) {
  if (!id_accepted(recording_id)) return std::unexpected(refused_id(recording_id));
  if (auto made = util::make_private_dirs(cancelled); !made) return std::unexpected(made.error());
  // Read before touch_private creates the mark, because it decides below whether the mark is kept.
  // When no file is found, a mark new in this call is cleared and one from an earlier delete
  // stays; when files are found and removed, it is cleared either way.
  const bool marked_before = is_discarded(cancelled, recording_id);
  // The mark goes down before any file is removed, so a stop partway still leaves a record of the
  // delete.
  if (auto marked = touch_private(tombstone_path(cancelled, recording_id)); !marked) {
    return std::unexpected(marked.error());
  }

  bool present = false;
  {
    // Held through the removals and the clearing, so claim_mover cannot add a claim between the
    // lookup and the end of the delete.
    std::lock_guard lock(movers().mu);
    auto it = movers().entries.find(mover_key(cancelled, recording_id));
    if (it != movers().entries.end()) {
      it->second.delete_requested = true;
      util::log::info(kTarget, kDeleteDeferred, recording_id, mover_state_name(it->second.state));
      return Discard::Deferred;
    }
    const StoreLayout spec = StoreLayout::in_dirs(std::string(recording_id), in_flight, cancelled);
    std::optional<IoError> first;
    for (const fs::path* folder : {&spec.cancelled, &spec.in_flight, &spec.rescue}) {
      auto removed = remove_pair(*folder, recording_id);
      if (removed) {
        present = present || *removed;
      } else if (!first) {
        first = removed.error();
      }
    }
    if (first) return std::unexpected(*first);
    // A take that never existed leaves nothing behind, not even the mark.
    if (present || !marked_before) {
      if (auto cleared = clear_discarded(cancelled, recording_id); !cleared) return std::unexpected(cleared.error());
    }
  }
  util::log::info(kTarget, kDeletedByUser, recording_id, present);
  return present ? Discard::Deleted : Discard::Nothing;
}

std::expected<Discard, IoError> discard_cancelled(std::string_view recording_id) {
  return discard_cancelled_in(in_flight_dir(), cancelled_dir(), recording_id);
}

// The registry is asked first because a pair being moved can be split between two stores, so its
// files say nothing settled yet.
PairLookup settled_pair_in(const fs::path& cancelled, std::string_view recording_id) {
  if (!id_accepted(recording_id)) return PairMissing{};
  {
    std::lock_guard lock(movers().mu);
    auto it = movers().entries.find(mover_key(cancelled, recording_id));
    if (it != movers().entries.end()) {
      if (it->second.delete_requested) return PairDeleted{};
      return PairBusy{};
    }
  }
  if (is_discarded(cancelled, recording_id)) return PairDeleted{};

  fs::path folder = cancelled;
  auto meta = cancelled_meta_in(folder, recording_id);
  // Only a not-found error leads on to the rescue store; any other error in the cancelled store is
  // answered as PairUnreadable.
  if (!meta && is_not_found(meta.error())) {
    folder = rescue_dir_for(cancelled);
    meta = cancelled_meta_in(folder, recording_id);
    if (!meta && is_not_found(meta.error())) return PairMissing{};
  }
  if (!meta) return PairUnreadable{meta.error().message};
  // folder is the store that gave the meta, so both halves come from the same one. A meta without
  // audio counts as missing.
  fs::path data = data_path(folder, recording_id);
  if (!path_exists(data)) return PairMissing{};
  return PairFound{std::move(data), std::move(*meta)};
}

// The claim must stay live for the whole call: a delete arriving meanwhile then finds the entry
// and is deferred instead of removing files in mid-move.
std::expected<void, IoError> land_cancelled(const MoverGuard& claim, MirrorMeta& meta) {
  const StoreLayout& spec = claim.spec();
  claim.set_state(MoverState::Moving);
  if (claim.discard_requested()) {
    if (auto deleted = delete_everywhere(spec); !deleted) return std::unexpected(deleted.error());
    util::log::info(kTarget, kCancelledAndDeleted, spec.recording_id);
    meta.retained_at.reset();
    return {};
  }
  if (auto moved = move_pair_from({spec.in_flight}, spec.cancelled, meta); !moved) {
    return std::unexpected(moved.error());
  }
  // A delete during the move could only set the flag, so it is looked for again. One that comes
  // after this check is carried out when the last claim is released.
  if (claim.discard_requested()) {
    if (auto deleted = delete_everywhere(spec); !deleted) return std::unexpected(deleted.error());
    util::log::info(kTarget, kDeletedWhileLanding, spec.recording_id);
    return {};
  }
  util::log::info(kTarget, kCancelledKept, spec.recording_id, meta.duration_ms(), kRetentionDaysShown);
  return {};
}

}  // namespace brindor::mirror
