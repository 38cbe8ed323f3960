#pragma once
// The sweep of the recovery stores: the take mirror's own sweep, the failed
// clips past their retention and, while recent audio is off, the recordings
// that ended after the switch went off and that nobody needs any more.
//
// Every removal runs inside the recorder's pending-mutation claim, one at a
// time; a refused claim (a take is recorded or transcribed) leaves the rest
// to the next sweep. Sweeps may run at once from several threads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/state.h"
#include "history/pending_groups.h"
#include "util/time.h"

namespace brindor::app::startup::recovery_sweep {

inline constexpr std::string_view kRecoveryAudioCleared = "recovery_audio_cleared";

// What a sweep needs beyond the stores on disk.
class SweepHost {
 public:
  virtual ~SweepHost() = default;
  // Runs `change` inside the pending-mutation claim for the id; false, without
  // running it, when the claim is refused.
  virtual bool mutate_pending(const std::optional<std::string>& session_id, const std::function<void()>& change) = 0;
  // The HUD shows its toast now.
  virtual bool toast_showing() = 0;
  virtual std::optional<core::state::LastSession> last_session() = 0;
  // Runs `drop` unless recovery of this cancelled take has been asked for and
  // is not over; no request can begin while it runs. False when skipped.
  virtual bool unless_recovering(const std::string& recording_id, const std::function<void()>& drop) = 0;
  // Emits "recovery_audio_cleared".
  virtual void emit_cleared() = 0;
};

struct Outcome {
  uint64_t dropped = 0;  // recordings removed because recent audio is off
  bool deferred = false;
};

Outcome sweep(SweepHost& host, history::pending::MirrorStores& stores, const util::Clock& clock = util::system_clock());

// Everything kept for recovery goes: the archive folder, the history trash's
// audio and leftovers, every failed-clip group with a countable member and
// every recording the cancelled folder holds a file of (failed, tombstoned,
// held, unreadable or data-only ones too). Answers how many recordings went
// (groups plus cancelled takes actually removed), or, after trying every
// part: the failed clips' error, else the cancelled folder's first error,
// else "the archive folder could not be removed" when it is still there.
// Run it inside the pending-mutation claim.
std::expected<uint64_t, util::IoError> clear_audio_pile(history::pending::MirrorStores& stores,
                                                        const std::filesystem::path& trash_audio,
                                                        const std::filesystem::path& trash_leftovers,
                                                        const util::Clock& clock = util::system_clock());

// Bytes of audio kept for recovery: the archive, the cancelled store's raw
// audio and metas, and the failed-clip store with the mirror's rescued
// recordings (in-flight clips not counted). Unreadable parts count 0.
uint64_t usage_bytes(history::pending::MirrorStores& stores, const util::Clock& clock = util::system_clock());

}  // namespace brindor::app::startup::recovery_sweep
