/*
 * Carries out what the retry ladder asks for: engine swaps and restarts through the supervisor,
 * the kill of a hung sidecar, the transcription request, and the keeping and announcing of
 * results. The sidecar, supervisor and runtime must exist from the start, whereas the application
 * and the take context may be gone, and then events and transcripts for them are dropped.
 * keep_into must come before keep_transcript, and note_delivery before the keep_transcript that is
 * to use its receiver. That receiver is the one field here under a lock.
 */
#include "app/hosts/app_retry_host.h"

#include <fmt/format.h>

#include <utility>

#include "core/secrets_document.h"
#include "dictation/attempt_ladder.h"
#include "dictation/delivery.h"
#include "dictation/take_context.h"
#include "inference/inference_process.h"
#include "inference/sidecar_http.h"
#include "inference/supervisor.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::hosts {

namespace {

constexpr std::string_view kTarget = "brindor::dictation";  // the ladder's log lines keep their target

constexpr std::chrono::seconds kCatalogWait{5};
constexpr std::string_view kSwapReason = "swap_sidecar_engine";
constexpr std::string_view kRestartReason = "restart_sidecar";
constexpr std::string_view kSavedSelection = "saved selection";
constexpr std::string_view kModelKeyVariable = "MERLOW_MODEL_KEY";
constexpr std::string_view kBackendVariable = "MERLOW_BACKEND";
constexpr std::string_view kNoTakes = "retried transcript: no take context to keep it in";

constexpr std::string_view kLogSwapping = "inference: swapping engine for the ladder ({})";
constexpr std::string_view kLogRestarting = "inference: restarting the unresponsive sidecar in place for the ladder";
constexpr std::string_view kLogKillDuringDownloads =
    "inference: killing the hung sidecar with {} model download(s) in flight; they die with it (the model directory "
    "may need a re-download)";
constexpr std::string_view kLogKeepFailed = "session={} retried transcript: the history row failed: {}";

}  // namespace

AppRetryHost::AppRetryHost(shell::AppHandle app, std::shared_ptr<inference::InferenceProcess> sidecar,
                           std::shared_ptr<inference::Supervisor> supervisor, std::shared_ptr<util::Runtime> runtime)
    : app_(app), sidecar_(std::move(sidecar)), supervisor_(std::move(supervisor)), runtime_(std::move(runtime)) {
  // The methods use these three without a check, so a missing one stops the program here and not
  // in the middle of a retry.
  if (!sidecar_ || !supervisor_ || !runtime_) util::fatal("the retry host needs the sidecar, its supervisor and the runtime");
}

// Held weakly, so this host does not prolong the take context's life. Until this is called,
// keep_transcript can only log that it has nowhere to keep the text.
void AppRetryHost::keep_into(std::weak_ptr<dictation::TakeContext> takes) { takes_ = std::move(takes); }

std::expected<void, std::string> AppRetryHost::swap_engine(const std::optional<std::string>& model_key) {
  auto& deferral = supervisor_->deferral();
  // A swap to a named model is refused before restart_now_or_defer is reached, so it leaves no
  // deferred restart behind. Only a swap to the saved selection, which has no key, may leave one.
  if (deferral.active_downloads() != 0) {
    // Without a key the saved engine comes back with the restart the last
    // download makes; should that download have ended meanwhile, the mark is
    // ours and the swap goes on now.
    if (model_key || !deferral.restart_now_or_defer()) return std::unexpected(std::string(kDownloadInProgress));
  }
  util::log::info(kTarget, kLogSwapping, model_key ? *model_key : std::string(kSavedSelection));
  return supervisor_->respawn_on_engine_locked(model_key, kSwapReason);
}

std::expected<util::Json, std::string> AppRetryHost::fetch_catalog() {
  const auto& sidecar = *sidecar_;
  // The address is built anew on each call, so it follows the host and port the sidecar reports at
  // that moment.
  return inference::fetch_models_catalog_within(fmt::format("{}:{}", sidecar.host(), sidecar.port()), kCatalogWait);
}

bool AppRetryHost::respawn_hung_sidecar(std::string_view reason, uint64_t generation) {
  // Downloads only earn a warning here, whereas swap_engine and restart_in_place refuse while one
  // is running.
  if (const uint64_t downloads = supervisor_->deferral().active_downloads(); downloads != 0) {
    util::log::warn(kTarget, kLogKillDuringDownloads, downloads);
  }
  auto exit = sidecar_->kill_hung_child(generation, reason);
  // With no exit to recover from, the status stays as it is and no recovery is queued.
  if (!exit) return false;
  // Sent before the recovery is queued; sent later, it could overwrite the outcome that the worker
  // reports.
  supervisor_->emit_inference_status(inference::kStatusStarting);
  // Captures the shared pointers and a copy of the exit, not `this`, so the task may outlive the
  // host.
  auto recover = [sidecar = sidecar_, sup = supervisor_, exit = *exit] {
    const auto outcome = sidecar->recover_after_exit(exit);
    // OwnedElsewhere is the one outcome the supervisor is not told about.
    if (outcome.kind != inference::SupervisionOutcome::Kind::OwnedElsewhere) sup->report_supervision(outcome);
  };
  runtime_->spawn_blocking(std::move(recover));
  // True means that the child was killed and its recovery queued, not that the sidecar answers
  // again; wait_until_ready is for that.
  return true;
}

bool AppRetryHost::wait_until_ready(std::chrono::milliseconds limit) {
  return sidecar_->wait_until_ready(limit);
}

void AppRetryHost::emit_progress(std::string_view session_id, const std::optional<std::string>& engine,
                                 const std::optional<inference::transport::ProgressRecord>& progress) {
  dictation::TranscribeProgressPayload payload;
  payload.session_id = std::string(session_id);
  payload.engine = engine;
  // Without a record the payload carries only the session and the caller's engine. With one,
  // engine_key comes from the record, so the two engine fields have different sources.
  if (progress) {
    payload.engine_key = progress->engine;
    payload.audio_s = progress->audio_s;
    payload.total_s = progress->total_s;
    payload.chunk = progress->chunk;
    payload.chunks = progress->chunks;
  }
  if (auto app = app_.lock()) app->emit(dictation::kProgressEvent, payload.to_json());
}

std::expected<void, std::string> AppRetryHost::save_clip_meta(const history::pending::PendingClip& clip) {
  auto saved = history::pending::save_meta(clip.session_id, clip);
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

void AppRetryHost::keep_transcript(const inference::transport::TranscribeOutcome& transcript, int64_t delivered_at,
                                   std::optional<uint64_t> duration_ms, const std::string& session_id) {
  std::optional<dictation::target_app::TargetApp> target;
  {
    std::lock_guard lock(delivery_mu_);
    // Taking the receiver empties the field, so it serves one transcript: a second keep without a
    // new note_delivery has no target. It is taken before the context check, so a transcript that
    // cannot be kept does not leave its receiver to the next one.
    target = std::exchange(delivery_, std::nullopt);
  }
  auto takes = takes_.lock();
  if (!takes) {
    util::log::warn(kTarget, kLogKeepFailed, session_id, kNoTakes);
    return;
  }
  auto kept = dictation::apply_successful_transcript(*takes, transcript, delivered_at, duration_ms, session_id, target);
  // The method returns nothing, so a failed history row shows only in the log.
  if (!kept) util::log::warn(kTarget, kLogKeepFailed, session_id, kept.error().message);
}

void AppRetryHost::note_delivery(std::optional<dictation::target_app::TargetApp> receiver) {
  std::lock_guard lock(delivery_mu_);
  // A later note replaces an earlier one that was not used yet, and none clears it.
  delivery_ = std::move(receiver);
}

void AppRetryHost::emit_pending_clip(const history::pending::PendingClip& clip) {
  if (auto app = app_.lock()) app->emit(dictation::kPendingClipEvent, clip.to_json());
}

bool AppRetryHost::sidecar_runs_engine(std::string_view model_key) {
  const auto key = sidecar_->env_value(kModelKeyVariable);
  const auto backend = sidecar_->env_value(kBackendVariable);
  // Both variables must be present and match: the right model key beside a backend other than the
  // local one answers false, and so does a missing variable.
  return key && *key == model_key && backend && *backend == core::secrets::kBackendLocal;
}

std::expected<history::pending::ListedClip, std::string> AppRetryHost::load_clip(const std::string& session_id) {
  return history::pending::load_listed(session_id);
}

std::expected<void, std::string> AppRetryHost::restart_in_place() {
  // Refuses without marking a deferral, so no restart follows from this call once the downloads
  // end.
  if (supervisor_->deferral().active_downloads() != 0) return std::unexpected(std::string(kDownloadInProgress));
  util::log::info(kTarget, kLogRestarting);
  return supervisor_->respawn_sidecar_locked(kRestartReason);
}

uint64_t AppRetryHost::sidecar_generation() {
  // Prefers the generation of the child and falls back to the sidecar's own number when there is
  // none.
  return sidecar_->child_generation().value_or(sidecar_->generation());
}

dictation::attempt_ladder::HungFacts AppRetryHost::hung_facts() {
  dictation::attempt_ladder::HungFacts facts;
  facts.no_live_child = sidecar_->child_state();
  facts.respawn_budget_spent = sidecar_->respawn_budget_spent();
  // Uses the same helper as the ladder's direct question, so both follow one fallback rule and the
  // number can be handed to respawn_hung_sidecar.
  facts.generation = sidecar_generation();
  return facts;
}

std::expected<inference::transport::TranscribeOutcome, ClientError> AppRetryHost::transcribe(
    const dictation::attempt_ladder::AttemptRequest& request, std::span<const uint8_t> audio,
    const inference::transport::ProgressCallback& on_progress) {
  // The server address comes from the request and not from sidecar_, so the attempt goes where the
  // ladder decided, even if the sidecar has moved since.
  return inference::transport::transcribe_within(request.server, request.session_id, request.language, audio, request.margin,
                                      request.fallback_ceiling, true, on_progress);
}

}  // namespace brindor::app::hosts
