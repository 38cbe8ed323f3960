/*
 * Turns page requests into calls on the history, the archive, the pending store and the settings,
 * and turns the results into JSON or plain error text. Ids that reach the pending store or the
 * archive directly are checked first. Discarding a pending clip and clearing the history run
 * inside a claim taken from the app state, which is held until the change is done and also yields
 * a guard failure for the caller. Retention and the history switch are read from the settings at
 * each call, so nothing is cached here.
 */
#include "history/command_bodies.h"

#include <variant>

#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "history/archive.h"
#include "history/pending.h"
#include "history/redaction.h"
#include <fmt/format.h>
#include "history/retention_floor.h"
#include "history/store_files.h"
#include "util/ids.h"
#include "util/log.h"

namespace brindor::history::bodies {

namespace {

// Starts from an explicit array, so no rows give [] rather than null. Each row type has to offer
// to_json().
template <class Rows>
util::OrderedJson json_array(const Rows& rows) {
  util::OrderedJson out = util::OrderedJson::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

int64_t unix_now(const util::Clock& clock) { return static_cast<int64_t>(util::unix_seconds(clock.now())); }

constexpr std::string_view kTarget = "brindor::history";
// Goes through fmt::runtime, so the compiler does not match its two placeholders with the
// arguments; keep both in step.
constexpr std::string_view kTextFileNotRemoved = "vocab: could not remove {}: {}";
constexpr uint64_t kSecondsPerDay = 86'400;

// Only the message survives the conversion; the error's other details are dropped here.
template <class T>
std::expected<T, std::string> as_text(std::expected<T, util::IoError> result) {
  if (!result) return std::unexpected(result.error().message);
  return std::move(*result);
}

}  // namespace

util::OrderedJson list_history(const History& history, std::optional<int64_t> limit) {
  if (!limit) return json_array(history.list(static_cast<size_t>(kDefaultListLimit)));
  // This has to come before the cast below, which would turn -1 into a huge unsigned count. A
  // limit of 0 is passed on as 0.
  if (*limit < 0) return json_array(history.list(std::nullopt));  // a negative limit is no limit
  return json_array(history.list(static_cast<size_t>(*limit)));
}

util::OrderedJson list_pending(history::pending::MirrorStores& mirror, const util::Clock& clock) {
  return json_array(history::pending::rows(mirror, clock));
}

util::OrderedJson list_failed_recordings(history::pending::MirrorStores& mirror, const util::Clock& clock) {
  return json_array(history::pending::rescued_rows(mirror, clock));
}

std::expected<std::optional<core::state::PendingGuardFailure>, std::string> discard_pending(core::state::AppState& state,
                                                                                       const std::string& session_id) {
  // Checked before the claim, so a bad id neither builds a path nor consumes a guard failure.
  if (!util::is_safe_record_id(session_id)) return std::unexpected(std::string(kInvalidId));
  auto claimed = state.try_claim_pending_mutation(session_id);
  auto* claim = std::get_if<core::state::PendingMutationClaim>(&claimed);
  // The claim call answers a variant; whatever it holds other than a claim is reported as busy,
  // and the clip stays.
  if (!claim) return std::unexpected(std::string(kBusyWithClip));
  history::pending::delete_clip(session_id);
  // Released only after the deletion, so the clip's files go while the claim is still held.
  claim->claim.release();
  return std::move(claim->pending);
}

util::OrderedJson list_archive() { return json_array(history::archive::list_in(history::archive::archive_dir())); }

std::expected<void, std::string> discard_archive(const std::string& session_id) {
  if (!util::is_safe_record_id(session_id)) return std::unexpected(std::string(kInvalidId));
  history::archive::delete_in(history::archive::archive_dir(), session_id);
  return {};
}

uint64_t archive_disk_usage() { return history::archive::disk_usage_bytes(); }

uint32_t get_archive_retention_days() { return core::secrets::load().privacy.archive_retention_days; }

std::expected<void, std::string> set_archive_retention_days(uint64_t days, const util::Clock& clock) {
  // The restart of the floors is handed over as a callback, and the clock is read when that
  // callback runs, not when this function is entered.
  auto saved = core::secrets::set_archive_retention_days(
      days, [&] { return history::pending::restart_retention_floors(core::paths::app_data_dir(), unix_now(clock)); });
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

// The outer error means only that the claim was refused. A clear that fails still answers a
// ClaimedChange with its error set, because the claim has by then taken the guard failure and the
// caller must receive it.
std::expected<ClaimedChange, std::string> clear_history(core::state::AppState& state, const History& history,
                                                        trash::TakeStores& takes) {
  // No id is given, as the clear is not about one clip.
  auto claimed = state.try_claim_pending_mutation(std::nullopt);
  auto* claim = std::get_if<core::state::PendingMutationClaim>(&claimed);
  if (!claim) return std::unexpected(std::string(kBusyTranscribing));
  ClaimedChange change{std::move(claim->pending), std::nullopt};
  if (auto cleared = history.clear(takes); !cleared) change.error = cleared.error().message;
  claim->claim.release();
  return change;
}

std::expected<bool, std::string> delete_history_entry(const History& history, int64_t ts,
                                                      const std::optional<std::string>& archive_session,
                                                      vocab_hooks::Learner& learner) {
  auto moved = history.trash_by_ts(ts, archive_session);
  if (!moved) return std::unexpected(moved.error().message);
  // A timestamp that matches no row is not an error: the answer is false, and the learner is not
  // told.
  if (*moved == 0) return false;
  learner.on_history_rows_deleted({ts});
  return true;
}

std::expected<bool, std::string> history_trash_restore(const History& history, const std::string& id) {
  return as_text(history.trash_restore(id));
}

std::expected<std::vector<std::string>, std::string> history_trash_restore_all(const History& history,
                                                                               const std::vector<std::string>& ids) {
  return as_text(history.trash_restore_many(ids));
}

std::expected<bool, std::string> history_trash_purge(const History& history, const std::string& id) {
  return as_text(history.trash_purge(id));
}

std::expected<size_t, std::string> history_trash_purge_all(const History& history,
                                                           const std::vector<std::string>& ids) {
  return as_text(history.trash_purge_many(ids));
}

// Listing also changes the trash: the sweep runs first, so the rows are read after it. Its result
// is ignored, and the list is answered even when the sweep fails.
util::OrderedJson history_trash_list(const History& history) {
  const uint64_t days = core::secrets::load().privacy.archive_retention_days;
  std::optional<uint64_t> retention;
  // With 30 days the sweep gets 30 * 86400 = 2592000 seconds; "forever" leaves the value empty
  // instead of multiplying the sentinel.
  if (days != core::secrets::kRetentionForever) retention = days * kSecondsPerDay;
  (void)history.trash_sweep(retention);
  return json_array(history.trash_list());
}

bool get_keep_history() { return core::secrets::load().privacy.keep_history; }

// The setting is stored before the scrub. A writer that checks it under a clip's lock therefore
// either finished earlier, and its text is redacted, or already sees history switched off.
std::expected<void, std::string> set_keep_history(bool value, const HistoryOffScrub& scrub) {
  auto previous = core::secrets::set_keep_history(value);
  if (!previous) return std::unexpected(previous.error().message);
  // The settings call answers the value it replaced, so switching off twice scrubs once.
  if (value || !*previous) return {};
  scrub_after_history_off(scrub);
  return {};
}

// Both folders are needed, since clips in the trash keep transcripts of their own. An empty
// restart_sidecar is allowed and skips the restart.
void scrub_after_history_off(const HistoryOffScrub& scrub) {
  history::archive::redact_transcripts_in(scrub.archive_dir);
  history::archive::redact_transcripts_in(scrub.trash_audio_dir);
  scrub.learner.clear_vocab_discovery_artifacts();
  if (scrub.restart_sidecar) scrub.restart_sidecar();
}

void remove_history_text_files(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    if (auto removed = history::store_files::remove_file(path); !removed) {
      util::log::warn(kTarget, fmt::runtime(kTextFileNotRemoved), path.string(), removed.error().message);
    }
  }
}

}  // namespace brindor::history::bodies
