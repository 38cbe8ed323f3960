#pragma once
// The bodies of the history and retained-audio commands that the pages call.
// Each answers its reply as JSON or its error as the text the page shows; the
// command table (app/commands/history_commands.cpp) adds the rows, emits the
// events and supplies the shared services.
//
// Ids from pages pass util::is_safe_record_id before any path is built; an id
// that does not is refused with kInvalidId.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "history/history.h"
#include "history/pending_groups.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::history::bodies {

inline constexpr uint64_t kDefaultListLimit = 500;
inline constexpr std::string_view kBusyWithClip = "Brindor is busy with this clip; try again in a moment.";
inline constexpr std::string_view kInvalidId = "invalid session id";

// list_history: the newest rows, at most `limit` (500 when none, every row when
// negative), each as its line.
util::OrderedJson list_history(const History& history, std::optional<int64_t> limit);

// list_pending and list_failed_recordings, after the caller's sweep of the recovery stores.
util::OrderedJson list_pending(history::pending::MirrorStores& mirror, const util::Clock& clock = util::system_clock());
util::OrderedJson list_failed_recordings(history::pending::MirrorStores& mirror,
                                         const util::Clock& clock = util::system_clock());

// discard_pending: deletes the failed clip inside the recorder's pending-mutation
// claim; refused with kBusyWithClip while a take is recorded, transcribed or
// retried. Answers the guard failure the claim consumed, for the statistics.
std::expected<std::optional<state::PendingGuardFailure>, std::string> discard_pending(state::AppState& state,
                                                                                       const std::string& session_id);

// list_archive: every clip's sidecar, newest capture first.
util::OrderedJson list_archive();
// discard_archive: removes the clip's files (problems are only logged); the
// caller then emits "archive_changed".
std::expected<void, std::string> discard_archive(const std::string& session_id);
// load_archive_audio: the whole WAV file, header included.
std::expected<std::vector<uint8_t>, std::string> load_archive_audio(const std::string& session_id);
uint64_t archive_disk_usage();

uint32_t get_archive_retention_days();
// 30 or 4294967295 (forever); leaving forever restarts the retention clocks first.
std::expected<void, std::string> set_archive_retention_days(uint64_t days,
                                                            const util::Clock& clock = util::system_clock());

}  // namespace brindor::history::bodies
