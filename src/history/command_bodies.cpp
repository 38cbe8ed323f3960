#include "history/command_bodies.h"

#include <variant>

#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "history/archive.h"
#include "history/pending.h"
#include "history/retention_floor.h"
#include "history/store_files.h"
#include "util/ids.h"

namespace brindor::history::bodies {

namespace {

template <class Rows>
util::OrderedJson json_array(const Rows& rows) {
  util::OrderedJson out = util::OrderedJson::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

int64_t unix_now(const util::Clock& clock) { return static_cast<int64_t>(util::unix_seconds(clock.now())); }

}  // namespace

util::OrderedJson list_history(const History& history, std::optional<int64_t> limit) {
  if (!limit) return json_array(history.list(static_cast<size_t>(kDefaultListLimit)));
  if (*limit < 0) return json_array(history.list(std::nullopt));  // a negative limit is no limit
  return json_array(history.list(static_cast<size_t>(*limit)));
}

util::OrderedJson list_pending(history::pending::MirrorStores& mirror, const util::Clock& clock) {
  return json_array(history::pending::rows(mirror, clock));
}

util::OrderedJson list_failed_recordings(history::pending::MirrorStores& mirror, const util::Clock& clock) {
  return json_array(history::pending::rescued_rows(mirror, clock));
}

std::expected<std::optional<state::PendingGuardFailure>, std::string> discard_pending(state::AppState& state,
                                                                                       const std::string& session_id) {
  if (!util::is_safe_record_id(session_id)) return std::unexpected(std::string(kInvalidId));
  auto claimed = state.try_claim_pending_mutation(session_id);
  auto* claim = std::get_if<state::PendingMutationClaim>(&claimed);
  if (!claim) return std::unexpected(std::string(kBusyWithClip));
  history::pending::delete_clip(session_id);
  claim->claim.release();
  return std::move(claim->pending);
}

util::OrderedJson list_archive() { return json_array(history::archive::list_in(history::archive::archive_dir())); }

std::expected<void, std::string> discard_archive(const std::string& session_id) {
  if (!util::is_safe_record_id(session_id)) return std::unexpected(std::string(kInvalidId));
  history::archive::delete_in(history::archive::archive_dir(), session_id);
  return {};
}

std::expected<std::vector<uint8_t>, std::string> load_archive_audio(const std::string& session_id) {
  if (!util::is_safe_record_id(session_id)) return std::unexpected(std::string(kInvalidId));
  auto bytes = history::store_files::read_file(history::archive::archive_dir() / (session_id + ".wav"));
  if (!bytes) return std::unexpected(bytes.error().message);
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

uint64_t archive_disk_usage() { return history::archive::disk_usage_bytes(); }

uint32_t get_archive_retention_days() { return secrets::load().privacy.archive_retention_days; }

std::expected<void, std::string> set_archive_retention_days(uint64_t days, const util::Clock& clock) {
  auto saved = secrets::set_archive_retention_days(
      days, [&] { return history::pending::restart_retention_floors(paths::app_data_dir(), unix_now(clock)); });
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

}  // namespace brindor::history::bodies
