#pragma once
// The one party at a time that may write or move a pair, the tombstones of
// user deletes, and the file primitives every store operation uses.
//
// MOVERS is one process-wide registry: a mutex over claims keyed by
// (cancelled folder, recording id), and a condition variable notified after
// every claim, release and state change (never while the mutex is held).
// A user delete and a claim on the same take are strictly ordered: the delete
// either runs before the claim exists, or is recorded on the claim and
// carried out when its last guard is released.
//
// The tombstone <id>.discarded in the cancelled store records a user delete:
// whoever finds any file of that take later deletes it instead of keeping it.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirror/meta.h"
#include "mirror/store_layout.h"

namespace brindor::mirror {

// Folders compare by path components, ids byte for byte.
struct MoverKey {
  fs::path folder;  // the cancelled store of the pair's set of folders
  std::string recording_id;

  bool operator<(const MoverKey& other) const;
  bool operator==(const MoverKey& other) const;
};

enum class MoverState { Writing, Moving };
std::string_view mover_state_name(MoverState s);  // "Writing", "Moving"

struct MoverEntry {
  uint32_t claims = 0;
  MoverState state = MoverState::Writing;
  bool delete_requested = false;
};

struct MoverRegistry {
  std::mutex mu;
  std::condition_variable changed;
  std::map<MoverKey, MoverEntry> entries;
};
// MOVERS, created on first use and never destroyed.
MoverRegistry& movers();

// A live claim. Dropping the last claim of a pair whose delete was requested
// deletes the pair everywhere.
class MoverGuard {
 public:
  MoverGuard() = default;
  MoverGuard(StoreLayout spec, MoverKey key) : spec_(std::move(spec)), key_(std::move(key)), live_(true) {}
  MoverGuard(MoverGuard&& other) noexcept;
  MoverGuard& operator=(MoverGuard&& other) noexcept;
  MoverGuard(const MoverGuard&) = delete;
  MoverGuard& operator=(const MoverGuard&) = delete;
  ~MoverGuard() { release(); }

  const StoreLayout& spec() const { return spec_; }
  const MoverKey& key() const { return key_; }
  // A delete was requested on the claim, or the tombstone exists.
  bool discard_requested() const;
  // The state of the pair's entry; waiters are notified.
  void set_state(MoverState state) const;
  void release();

 private:
  StoreLayout spec_;
  MoverKey key_;
  bool live_ = false;
};

// The registry key of a pair.
MoverKey mover_key(const fs::path& cancelled, std::string_view recording_id);

MoverGuard claim_mover(const StoreLayout& spec, MoverState state);
bool mover_active_in(const fs::path& cancelled, std::string_view recording_id);

bool is_discarded(const fs::path& cancelled, std::string_view recording_id);
std::expected<void, IoError> clear_discarded(const fs::path& cancelled, std::string_view recording_id);

// Removes <id>.f32 then <id>.json; answers whether either was there.
std::expected<bool, IoError> remove_pair(const fs::path& folder, std::string_view recording_id);
// remove_pair in the in-flight, cancelled and rescue stores, then the tombstone.
std::expected<bool, IoError> delete_everywhere(const StoreLayout& spec);
// The crash-safe move: the meta is published at the destination first, then
// the data file is renamed there, then the source metas are removed.
std::expected<void, IoError> move_pair_from(const std::vector<fs::path>& sources, const fs::path& destination,
                                            const MirrorMeta& meta);
// The meta in the first folder, else in the second; read errors count as none.
std::optional<MirrorMeta> destination_meta(const fs::path& first, const fs::path& second,
                                           std::string_view recording_id);

// The user's delete of a kept take.
enum class Discard { Deleted, Deferred, Nothing };
std::expected<Discard, IoError> discard_cancelled_in(const fs::path& in_flight, const fs::path& cancelled,
                                                     std::string_view recording_id);
std::expected<Discard, IoError> discard_cancelled(std::string_view recording_id);

// Where a kept take's audio can be served from, if anywhere.
struct PairFound {
  fs::path data;
  MirrorMeta meta;
};
struct PairBusy {};
struct PairDeleted {};
struct PairMissing {};
struct PairUnreadable {
  std::string error;
};
using PairLookup = std::variant<PairFound, PairBusy, PairDeleted, PairMissing, PairUnreadable>;
PairLookup settled_pair_in(const fs::path& cancelled, std::string_view recording_id);

// The landing of a cancelled take by its writer (whose claim is `claim`):
// into the cancelled store, unless a delete was requested. Clears
// retained_at when the take was deleted instead.
std::expected<void, IoError> land_cancelled(const MoverGuard& claim, MirrorMeta& meta);

}  // namespace brindor::mirror
