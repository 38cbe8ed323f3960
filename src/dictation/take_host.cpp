/*
 * Ties the take's interfaces to the sidecar and supplies the plain defaults: one transcription
 * attempt, and failure handling that only records telemetry. The engine forwards each question to
 * the shared inference process and caches nothing, so two calls in a row can see different sidecar
 * states. The guard cause that the transcriber lifts out of a failure has the same type as the one
 * by which the supervisor picks the telemetry record.
 */
#include "dictation/take_host.h"

#include "inference/inference_process.h"
#include "inference/sidecar_http.h"
#include "history/archive_fold.h"

namespace brindor::dictation {

std::expected<util::Json, std::string> Engine::fetch_catalog(std::chrono::milliseconds limit) const {
  return inference::fetch_models_catalog_within(http_address(), limit);
}

// A held child that is neither ready nor restarting still counts as up, so a sidecar with a pid
// but no readiness yet gives false.
bool SidecarEngine::is_down() const {
  return !sidecar_->is_restarting() && !sidecar_->is_ready() && !sidecar_->child_pid() && !sidecar_->is_respawning();
}

bool SidecarEngine::exited() const { return is_down(); }

std::string SidecarEngine::http_address() const { return sidecar_->address(); }

bool SidecarEngine::wait_until_ready(std::chrono::milliseconds limit) { return sidecar_->wait_until_ready(limit); }

uint64_t SidecarEngine::generation() const { return sidecar_->generation(); }

std::optional<std::string> SidecarEngine::loaded_model_key() const { return sidecar_->loaded_model_key(); }

LadderOutcome SingleAttemptTranscriber::transcribe_first(ClipRequest request) {
  LadderOutcome out;
  // Read before the blocking call, so it names the generation the attempt started on even if the
  // sidecar restarts meanwhile.
  out.attempt_generation = engine_->generation();
  auto result = inference::transport::transcribe(request.ws_address, request.session_id, request.language, *request.pcm);
  // The cause has to be copied here, because the next statement moves the result away.
  if (!result && result.error().kind == ClientError::Kind::OnDeviceStopped) out.first_guard = result.error().cause;
  out.result = std::move(result);
  return out;
}

HungVerdict FailureSupervisor::supervise_hung(const ClientError&, uint64_t, uint8_t) { return {}; }

void FailureSupervisor::after_failure(const shell::AppHandle&, const FailureReport& report) {
  if (!report.first_guard) {
    telemetry_->record_error(report.telemetry_code, report.backend);
    return;
  }
  // A guard failure with a retry on offer records nothing here, neither as an error nor as a guard
  // failure.
  if (!report.retry_offered) telemetry_->record_clip_guard_failure(*report.first_guard, report.backend, report.fallback);
}

namespace {

// Forwards at call time, so spans follow whichever trace the host has active then, not the one
// active at construction.
class ActiveClipTrace final : public ClipTrace {
 public:
  explicit ActiveClipTrace(std::shared_ptr<TraceHost> host) : host_(std::move(host)) {}
  void span(std::string_view name) override { host_->span(name); }
  void finalize(std::string_view outcome) override { host_->finalize(outcome); }
  std::optional<uint64_t> stop_latency_ms() override { return host_->stop_latency_ms(); }

 private:
  std::shared_ptr<TraceHost> host_;
};

}  // namespace

std::shared_ptr<ClipTrace> active_clip_trace(std::shared_ptr<TraceHost> host) {
  return std::make_shared<ActiveClipTrace>(std::move(host));
}

std::string join_segment_texts(const std::vector<std::string>& held, const std::string& own) {
  std::vector<std::string> all = held;
  all.push_back(own);
  return history::archive::join_transcripts(all);
}

}  // namespace brindor::dictation
