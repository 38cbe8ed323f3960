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
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "history/history.h"
#include "history/pending_groups.h"
#include "history/trash.h"
#include "history/vocab_hooks.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::history::bodies {

inline constexpr uint64_t kDefaultListLimit = 500;
inline constexpr std::string_view kBusyWithClip = "Brindor is busy with this clip; try again in a moment.";
inline constexpr std::string_view kInvalidId = "invalid session id";
inline constexpr std::string_view kBusyTranscribing = "Brindor is busy transcribing; try again in a moment.";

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
std::expected<std::optional<core::state::PendingGuardFailure>, std::string> discard_pending(core::state::AppState& state,
                                                                                       const std::string& session_id);

// list_archive: every clip's sidecar, newest capture first.
util::OrderedJson list_archive();
// discard_archive: removes the clip's files (problems are only logged); the
// caller then emits "archive_changed".
std::expected<void, std::string> discard_archive(const std::string& session_id);
uint64_t archive_disk_usage();

uint32_t get_archive_retention_days();
// 30 or 4294967295 (forever); leaving forever restarts the retention clocks first.
std::expected<void, std::string> set_archive_retention_days(uint64_t days,
                                                            const util::Clock& clock = util::system_clock());

// --------------------------------------------------- Recently deleted

// A change of the failed-clip store that ran inside the recorder's claim.
struct ClaimedChange {
  std::optional<core::state::PendingGuardFailure> consumed;  // the guard failure the claim took, for the statistics
  std::optional<std::string> error;                    // the change's own failure text
};

// clear_history: History::clear inside the pending-mutation claim; refused
// with kBusyTranscribing while a take is recorded or transcribed or a failed
// clip is retried (nothing changes then).
std::expected<ClaimedChange, std::string> clear_history(core::state::AppState& state, const History& history,
                                                        trash::TakeStores& takes);

// delete_history_entry: whether a row moved; the learner hears of it only then.
// An archive session that is no safe name moves the rows without their audio.
std::expected<bool, std::string> delete_history_entry(const History& history, int64_t ts,
                                                      const std::optional<std::string>& archive_session,
                                                      vocab_hooks::Learner& learner);

std::expected<bool, std::string> history_trash_restore(const History& history, const std::string& id);
std::expected<std::vector<std::string>, std::string> history_trash_restore_all(const History& history,
                                                                               const std::vector<std::string>& ids);
std::expected<bool, std::string> history_trash_purge(const History& history, const std::string& id);
std::expected<size_t, std::string> history_trash_purge_all(const History& history, const std::vector<std::string>& ids);

// history_trash_list: the settings read anew, the sweep with the archive's
// retention (none when it is forever), then the rows.
util::OrderedJson history_trash_list(const History& history);

// ---------------------------------------------------- the history switch

// keep_history of the settings file, read anew.
bool get_keep_history();

// What turning history keeping off scrubs besides the settings.
struct HistoryOffScrub {
  std::filesystem::path archive_dir;
  std::filesystem::path trash_audio_dir;
  vocab_hooks::Learner& learner;
  // Starts the sidecar restart after history went off, without waiting for it.
  std::function<void()> restart_sidecar;
};

// After History went from on to off: the transcripts of the archive and of
// the trash audio are redacted, the discovery artifacts go, and the sidecar
// restart starts when one is given.
void scrub_after_history_off(const HistoryOffScrub& scrub);

// set_keep_history: stores the value; from on to off, the transcripts of the
// archive and of the trash audio are redacted, the discovery artifacts go and
// the sidecar restart starts. A failed settings write scrubs nothing.
std::expected<void, std::string> set_keep_history(bool value, const HistoryOffScrub& scrub);

// Removes each file in order; a missing one is silent, any other failure is
// logged and the next is still tried.
void remove_history_text_files(const std::vector<std::filesystem::path>& paths);

}  // namespace brindor::history::bodies
