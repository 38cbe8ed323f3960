/*
 * Gives the attempt ladder and the failure supervisor one host through which they reach the
 * sidecar, the pending clips and the app's events. The inference supervisor is looked up afresh on
 * each use, while the context pointer is kept from construction. swap_engine and restart_in_place
 * give way to running downloads; respawn_hung_sidecar does not, and hands recovery to another
 * thread. note_delivery and keep_transcript share one mutex-guarded paste number that links a
 * transcript to the application that received it. install_ladder_defaults wires the host into a
 * TakeServices.
 */
#include "dictation/app_retry_host.h"

#include <fmt/format.h>

#include <utility>

#include "core/app_context.h"
#include "core/secrets_document.h"
#include "dictation/attempt_ladder.h"
#include "dictation/delivery.h"
#include "dictation/failure_supervision.h"
#include "dictation/transcript_handler.h"
#include "inference/inference_process.h"
#include "inference/sidecar_env.h"
#include "inference/sidecar_http.h"
#include "inference/supervisor.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/thread.h"

namespace brindor::dictation {

namespace {

constexpr std::string_view kTarget = "brindor::dictation";

constexpr std::chrono::seconds kCatalogWait{5};
constexpr std::string_view kSwapReason = "swap_sidecar_engine";
constexpr std::string_view kRestartReason = "restart_sidecar";
constexpr std::string_view kSavedSelection = "saved selection";
constexpr std::string_view kModelKeyVariable = "MERLOW_MODEL_KEY";
constexpr std::string_view kBackendVariable = "MERLOW_BACKEND";
constexpr std::string_view kRespawnThread = "sidecar-respawn";

constexpr std::string_view kNoSidecar = "the sidecar is not set up";
constexpr std::string_view kNoSupervisor = "the sidecar is not supervised yet";
constexpr std::string_view kNoSystemFacts = "the system facts are not available";

constexpr std::string_view kLogSwapping = "inference: swapping engine for the ladder ({})";
constexpr std::string_view kLogRestarting = "inference: restarting the unresponsive sidecar in place for the ladder";
constexpr std::string_view kLogKillDuringDownloads =
    "inference: killing the hung sidecar with {} model download(s) in flight; they die with it (the model directory "
    "may need a re-download)";
constexpr std::string_view kLogKeepFailed = "session={} retried transcript: the history row failed: {}";

// The receiving application of the paste made under `number`.
std::optional<target_app::TargetApp> delivered_to(const AppContext& ctx, uint64_t number) {
  auto* paste = dynamic_cast<PasteIntoActiveApp*>(ctx.transcript_handler.get());
  // With another handler type, or without a paster, the target stays unknown.
  if (!paste || !paste->paster()) return std::nullopt;
  auto where = paste->paster()->take_delivery(number);
  return where ? where->app : std::nullopt;
}

// The context as a pointer the host may keep: the managed one, or one that
// does not own `ctx`, whose owner outlives the services built from it.
std::shared_ptr<AppContext> keepable_context(const shell::AppHandle& app, const AppContext& ctx) {
  auto managed = app.try_state<AppContext>();
  // A managed context that is a different object is not used: the host must act on the one it was
  // given.
  if (managed && managed.get() == &ctx) return managed;
  // The aliasing constructor over an empty pointer gives a non-null pointer that counts no owners,
  // so destroying it never deletes ctx.
  return std::shared_ptr<AppContext>(std::shared_ptr<void>(), const_cast<AppContext*>(&ctx));
}

}  // namespace

AppRetryHost::AppRetryHost(shell::AppHandle app, std::shared_ptr<AppContext> ctx)
    : app_(std::move(app)), ctx_(std::move(ctx)) {}

std::shared_ptr<inference::Supervisor> AppRetryHost::supervisor() const {
  return app_.try_state<inference::Supervisor>();
}

// Without a supervisor a starting status goes out directly as an event, with a null message.
void AppRetryHost::emit_starting() const {
  if (auto sup = supervisor()) {
    sup->emit_inference_status(inference::kStatusStarting);
    return;
  }
  util::OrderedJson payload;
  payload["status"] = std::string(inference::kStatusStarting);
  payload["message"] = nullptr;
  app_.emit(inference::kInferenceStatusEvent, std::move(payload));
}

std::expected<void, std::string> AppRetryHost::swap_engine(const std::optional<std::string>& model_key) {
  auto sup = supervisor();
  if (!sup) return std::unexpected(std::string(kNoSupervisor));
  auto& deferral = sup->deferral();
  // A requested key is refused outright during a download: the || stops before
  // restart_now_or_defer, so nothing gets deferred for it.
  if (deferral.active_downloads() != 0) {
    // Without a key the saved engine comes back with the restart the last
    // download makes; should that download have ended meanwhile, the mark is
    // ours and the swap goes on now.
    if (model_key || !deferral.restart_now_or_defer()) return std::unexpected(std::string(kDownloadInProgress));
  }
  util::log::info(kTarget, kLogSwapping, model_key ? *model_key : std::string(kSavedSelection));
  auto platform = app_.try_state<platform::Platform>();
  if (!platform || !platform->system_facts) return std::unexpected(std::string(kNoSystemFacts));
  // The environment is set before the respawn so that the new process starts with the chosen
  // engine; the refusals above leave it untouched.
  sup->sidecar()->set_env(inference::inference_env_with_model(*platform->system_facts, model_key));
  return sup->respawn_sidecar_locked(kSwapReason);
}

std::expected<util::Json, std::string> AppRetryHost::fetch_catalog() {
  if (!ctx_->sidecar) return std::unexpected(std::string(kNoSidecar));
  const auto& sidecar = *ctx_->sidecar;
  return inference::fetch_models_catalog_within(fmt::format("{}:{}", sidecar.host(), sidecar.port()), kCatalogWait);
}

bool AppRetryHost::respawn_hung_sidecar(std::string_view reason, uint64_t generation) {
  auto sidecar = ctx_->sidecar;
  if (!sidecar) return false;
  auto sup = supervisor();
  if (sup) {
    // Downloads are logged here but do not stop the kill, unlike in swap_engine and
    // restart_in_place.
    if (const uint64_t downloads = sup->deferral().active_downloads(); downloads != 0) {
      util::log::warn(kTarget, kLogKillDuringDownloads, downloads);
    }
  }
  auto exit = sidecar->kill_hung_child(generation, reason);
  if (!exit) return false;
  emit_starting();
  // Captures shared pointers by value and not this, so the recovery can outlive the host.
  auto recover = [sidecar, sup, exit = *exit] {
    const auto outcome = sidecar->recover_after_exit(exit);
    if (outcome.kind != inference::SupervisionOutcome::Kind::OwnedElsewhere && sup) sup->report_supervision(outcome);
  };
  // Recovery goes through the runtime when there is one, else to a detached thread of its own. A
  // true result therefore does not mean that the sidecar is ready again; wait_until_ready answers
  // that.
  if (auto runtime = app_.try_state<util::Runtime>()) {
    runtime->spawn_blocking(std::move(recover));
  } else if (auto thread = util::spawn_named(std::string(kRespawnThread), std::move(recover))) {
    thread->detach();
  }
  return true;
}

bool AppRetryHost::wait_until_ready(std::chrono::milliseconds limit) {
  // Without a sidecar the answer is false at once, with no wait.
  return ctx_->sidecar && ctx_->sidecar->wait_until_ready(limit);
}

void AppRetryHost::emit_progress(std::string_view session_id, const std::optional<std::string>& engine,
                                 const std::optional<inference::transport::ProgressRecord>& progress) {
  TranscribeProgressPayload payload;
  payload.session_id = std::string(session_id);
  payload.engine = engine;
  // Without a progress record these fields keep the payload's defaults, and the event still
  // carries the session and engine.
  if (progress) {
    payload.engine_key = progress->engine;
    payload.audio_s = progress->audio_s;
    payload.total_s = progress->total_s;
    payload.chunk = progress->chunk;
    payload.chunks = progress->chunks;
  }
  app_.emit(kProgressEvent, payload.to_json());
}

std::expected<void, std::string> AppRetryHost::save_clip_meta(const history::pending::PendingClip& clip) {
  auto saved = history::pending::save_meta(clip.session_id, clip);
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

void AppRetryHost::keep_transcript(const inference::transport::TranscribeOutcome& transcript, int64_t delivered_at,
                                   std::optional<uint64_t> duration_ms, const std::string& session_id) {
  std::optional<target_app::TargetApp> target;
  {
    // The block ends the lock before the history work below, so note_delivery does not wait for
    // it.
    std::lock_guard lock(delivery_mu_);
    // Taking the number out clears it, so one paste is credited to one transcript at most; a later
    // transcript without a new number has no target.
    if (auto number = std::exchange(delivery_, std::nullopt)) target = delivered_to(*ctx_, *number);
  }
  const auto services = services_for(app_, *ctx_);
  auto kept = apply_successful_transcript(*ctx_, *services, transcript, delivered_at, duration_ms, session_id, target);
  if (!kept) util::log::warn(kTarget, kLogKeepFailed, session_id, kept.error().message);
}

void AppRetryHost::note_delivery(uint64_t number) {
  std::lock_guard lock(delivery_mu_);
  // Replaces a number that was never taken: after 7 and then 8, keep_transcript sees 8.
  delivery_ = number;
}

void AppRetryHost::emit_pending_clip(const history::pending::PendingClip& clip) { app_.emit(kPendingClipEvent, clip.to_json()); }

bool AppRetryHost::sidecar_runs_engine(std::string_view model_key) {
  if (!ctx_->sidecar) return false;
  const auto key = ctx_->sidecar->env_value(kModelKeyVariable);
  const auto backend = ctx_->sidecar->env_value(kBackendVariable);
  // Both values must match: the right key under a different backend, or either variable unset,
  // counts as not running.
  return key && *key == model_key && backend && *backend == secrets::kBackendLocal;
}

std::optional<std::pair<history::pending::PendingClip, std::vector<uint8_t>>> AppRetryHost::load_clip(
    const std::string& session_id) {
  for (auto& clip : history::pending::list()) {
    if (clip.session_id != session_id) continue;
    auto audio = history::pending::load_pcm(session_id);
    // A clip that is listed but whose audio cannot be loaded is treated as not found.
    if (!audio) return std::nullopt;
    return std::make_pair(std::move(clip), std::move(*audio));
  }
  return std::nullopt;
}

std::expected<void, std::string> AppRetryHost::restart_in_place() {
  auto sup = supervisor();
  if (!sup) return std::unexpected(std::string(kNoSupervisor));
  // Refuses during downloads and, unlike swap_engine without a key, leaves no restart deferred.
  if (sup->deferral().active_downloads() != 0) return std::unexpected(std::string(kDownloadInProgress));
  util::log::info(kTarget, kLogRestarting);
  return sup->respawn_sidecar_locked(kRestartReason);
}

uint64_t AppRetryHost::sidecar_generation() {
  // The child's generation is preferred, with the sidecar's own as the fallback when there is
  // none; 0 means no sidecar.
  if (!ctx_->sidecar) return 0;
  return ctx_->sidecar->child_generation().value_or(ctx_->sidecar->generation());
}

dictation::attempt_ladder::HungFacts AppRetryHost::hung_facts() {
  dictation::attempt_ladder::HungFacts facts;
  if (!ctx_->sidecar) return facts;
  facts.no_live_child = ctx_->sidecar->child_state();
  facts.respawn_budget_spent = ctx_->sidecar->respawn_budget_spent();
  facts.generation = sidecar_generation();
  return facts;
}

std::expected<inference::transport::TranscribeOutcome, ClientError> AppRetryHost::transcribe(
    const dictation::attempt_ladder::AttemptRequest& request, std::vector<uint8_t> audio,
    const inference::transport::ProgressCallback& on_progress) {
  return inference::transport::transcribe_within(request.server, request.session_id, request.language, audio, request.margin,
                                      request.fallback_ceiling, true, on_progress);
}

// Fills empty slots and keeps what the caller put in; with both the transcriber and the supervisor
// given, no host is built.
void install_ladder_defaults(TakeServices& services, const shell::AppHandle& app, const AppContext& ctx) {
  if (services.transcriber && services.supervisor) return;
  // When both services are created here they get this one host, and so share its paste number.
  auto host = std::make_shared<AppRetryHost>(app, keepable_context(app, ctx));
  if (!services.transcriber) services.transcriber = std::make_shared<dictation::attempt_ladder::LadderTranscriber>(host);
  // Telemetry must exist before the supervisor, which takes it in its constructor.
  if (!services.telemetry) services.telemetry = std::make_shared<TakeTelemetry>();
  if (!services.supervisor) {
    services.supervisor = std::make_shared<SidecarFailureSupervisor>(services.telemetry, host, ctx.sidecar);
  }
}

}  // namespace brindor::dictation
