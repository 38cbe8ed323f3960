/*
 * Transcribes a stored failed clip once more and closes the recorder claim that came with the
 * request. start moves the work to the blocking pool; run_hotkey_retry takes the sidecar lock,
 * loads the clip, runs the ladder and passes the result to deliver, deliver_empty or fail. These
 * end in retry_finished or retry_exhausted, which send the guard report, put the saved engine back
 * after a swap, close the claim and then settle. RetryLease owns the claim meanwhile and closes it
 * if an exception cuts the run short.
 */
#include "dictation/hotkey_retry.h"

#include <atomic>
#include <utility>

#include "core/events.h"
#include "core/secrets.h"
#include "dictation/attempt_ladder.h"
#include "dictation/clip_pipeline.h"
#include "dictation/delivery.h"
#include "dictation/failure_supervision.h"
#include "dictation/paste_chord.h"
#include "dictation/pending_retry.h"
#include "dictation/take_context.h"
#include "dictation/transcript_handler.h"
#include "history/pending.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/time.h"

namespace brindor::dictation::hotkey_retry {

namespace {

using inference::transport::TranscribeOutcome;

constexpr std::string_view kTarget = "brindor::dictation::hotkey_retry";
constexpr std::string_view kExhaustedCode = "on_device_failed_again";

int64_t now_unix() { return static_cast<int64_t>(util::unix_seconds(std::chrono::system_clock::now())); }

// Comes last in both closings, after the claim is closed, so that the chord and the emitted state
// are worked out from the recorder as the retry leaves it.
void settle(const RetryParts& parts) {
  parts.takes->services.gates->reconcile_paste_chord();
  core::events::emit_state(parts.app, *parts.takes->state);
}

void send_report(const RetryParts& parts, const std::optional<core::state::PendingGuardFailure>& report) {
  if (report) parts.takes->services.telemetry->record_guard_failure(*report);
}

// Puts the user's engine back after a swap; false leaves the sidecar down.
bool restore_saved_engine(const RetryParts& parts, const std::string& session_id) {
  // No engine key asks for the saved engine. Both closings go on after a false answer: the claim
  // is closed even with the sidecar down, or the recorder would stay claimed.
  auto restored = parts.host->swap_engine(std::nullopt);
  if (restored) return true;
  util::log::error(kTarget, "ladder: restoring the saved engine failed; sidecar down on the saved engine: {}",
                   restored.error());
  util::log::error(kTarget, "session={} saved engine not restored; released with the sidecar down", session_id);
  return false;
}

// The retried session's guard report, taken once out of the record.
void report_hotkey_retry(const RetryParts& parts, const std::string& session_id) {
  send_report(parts, parts.takes->state->take_pending_guard_failure(session_id));
}

// The order matters: the saved engine is back before claim.finish frees the recorder, so a take
// started right after does not meet the lighter engine. finish can hand out a guard report of its
// own, which is sent as well.
void retry_finished(const RetryParts& parts, core::state::RecorderClaim& claim, const std::string& session_id,
                    core::state::SessionOutcome outcome, bool swapped) {
  report_hotkey_retry(parts, session_id);
  if (swapped) restore_saved_engine(parts, session_id);
  send_report(parts, claim.finish(std::move(outcome)));
  settle(parts);
}

void retry_exhausted(const RetryParts& parts, core::state::RecorderClaim& claim, const std::string& session_id,
                     bool swapped) {
  auto cause = core::state::GuardCause::Timeout;
  // The banner is a plain number, so it is cast only up to the value of Timeout. A larger one, a
  // last session that did not fail, or no last session leaves Timeout as the cause shown.
  if (auto last = parts.takes->state->last_session(); last && last->outcome.is_failure() &&
                                                      last->outcome.banner <= static_cast<uint8_t>(core::state::GuardCause::Timeout)) {
    cause = static_cast<core::state::GuardCause>(last->outcome.banner);
  }
  core::events::emit_error(parts.app, kExhaustedCode, core::state::cause_word(cause));
  report_hotkey_retry(parts, session_id);
  if (swapped) restore_saved_engine(parts, session_id);
  claim.exhaust_and_release(session_id);
  settle(parts);
}

// Closes the retry as exhausted unless the run closed it.
class RetryLease {
 public:
  RetryLease(RetryParts parts, std::string session_id, core::state::RecorderClaim claim,
             std::shared_ptr<std::atomic<bool>> swapped)
      : parts_(std::move(parts)), session_id_(std::move(session_id)), claim_(std::move(claim)),
        swapped_(std::move(swapped)) {}
  RetryLease(const RetryLease&) = delete;
  RetryLease& operator=(const RetryLease&) = delete;
  ~RetryLease() {
    if (released_) return;
    util::log::error(kTarget, "session={} retry ended abnormally; closing the offer", session_id_);
    // The closure takes copies of the parts, the id and the swap flag because the lease is gone by
    // the time it runs. The claim is only ever moved, so it sits in a shared_ptr, which keeps the
    // closure copyable.
    auto close = [parts = parts_, session = session_id_, claim = std::make_shared<core::state::RecorderClaim>(std::move(claim_)),
                  swapped = swapped_->load(std::memory_order_acquire)] {
      std::unique_lock<std::mutex> op = parts.sidecar_op ? std::unique_lock(*parts.sidecar_op) : std::unique_lock<std::mutex>();
      retry_exhausted(parts, *claim, session, swapped);
    };
    // The run may still hold the sidecar lock while it unwinds: the close waits on a task of its own.
    parts_.takes->runtime->spawn_blocking(std::move(close));
  }

  // A reference, so the lease keeps the claim until the closing is through and still has it if
  // something throws before that.
  core::state::RecorderClaim& claim() { return claim_; }
  void release() { released_ = true; }

 private:
  RetryParts parts_;
  std::string session_id_;
  core::state::RecorderClaim claim_;
  std::shared_ptr<std::atomic<bool>> swapped_;
  bool released_ = false;
};

// Whether the sidecar the failure hung on still runs and no longer answers.
bool hung_sidecar_unresponsive(const RetryParts& parts, const core::state::HotkeyAction& action) {
  if (action.kind != core::state::HotkeyAction::Kind::Retry1) return false;
  const uint64_t now = parts.host->sidecar_generation();
  // For a first retry, number holds the sidecar generation of the failure. A different generation
  // now means a new process, to which that hang says nothing.
  if (now != action.number) {
    util::log::info(kTarget, "session={} retry: the process the failure hung on (generation {}) was replaced; no probe",
                    action.session_id, action.number);
    return false;
  }
  // Without a probe function the sidecar counts as unresponsive, just as when the probe gets no
  // answer.
  if (parts.responsive && parts.responsive(kProbeLimit)) return false;
  util::log::warn(kTarget,
                  "session={} retry: the sidecar (generation {}) accepts connections but did not answer /ready within "
                  "2s; the pinned rung restarts it",
                  action.session_id, now);
  return true;
}

void deliver(const RetryParts& parts, RetryLease& lease, const history::pending::PendingClip& clip,
             const TranscribeOutcome& outcome, const std::optional<std::vector<uint8_t>>& archive_audio, bool swapped) {
  auto& takes = *parts.takes;
  util::log::info(kTarget, "session={} retry transcribed via {} in {:.0f}ms ({} chars)", clip.session_id,
                  outcome.backend, outcome.latency_ms, paste_chord::char_count(outcome.text));
  const int64_t at = now_unix();
  std::optional<dictation::target_app::TargetApp> target;
  bool pasted = false;
  if (auto delivered = takes.transcript_handler->handle_attributed(outcome.text)) {
    pasted = true;
    if (*delivered) target = (*delivered)->app;
  } else {
    util::log::error(kTarget, "session={} retry paste failed: {}", clip.session_id, delivered.error().display());
    core::events::emit_error(parts.app, "paste_failed", delivered.error().display());
  }
  auto kept = apply_successful_transcript(takes, outcome, at, clip.duration_ms, clip.session_id, target);
  // True only when the call succeeded and also answered true; a false without an error means no
  // row, and the clip is then kept unless the paste worked.
  const bool row = kept && *kept;
  if (!kept) util::log::warn(kTarget, "session={} retry's history row failed: {}", clip.session_id, kept.error().message);
  if (pasted || row) {
    history::pending::delete_clip(clip.session_id);
  } else {
    // Neither the front application nor the history holds the text: the clip is its only copy.
    auto kept_clip = clip;
    kept_clip.error_code = "paste_failed";
    (void)parts.host->save_clip_meta(kept_clip);
    parts.host->emit_pending_clip(kept_clip);
  }
  // Has to run before retry_finished: the loaded model key is read here while a swapped engine is
  // still loaded, and the restore would change it.
  archive_retried_clip(parts.app, clip, outcome,
                       archive_audio ? std::optional<std::span<const uint8_t>>(*archive_audio) : std::nullopt, at,
                       takes.services.engine->loaded_model_key());
  emit_transcript(parts.app, outcome, clip.duration_ms);
  retry_finished(parts, lease.claim(), clip.session_id, core::state::SessionOutcome::delivered(), swapped);
}

void deliver_empty(const RetryParts& parts, RetryLease& lease, const history::pending::PendingClip& clip,
                   const TranscribeOutcome& outcome, bool swapped) {
  // Strictly above the limit: a clip of exactly kEmptyKeepsClipAfterMs is dropped. A longer one is
  // kept under a failure code, since no words in a long clip may be a failed transcription rather
  // than silence.
  if (clip.duration_ms > pending_retry::kEmptyKeepsClipAfterMs) {
    util::log::info(kTarget, "session={} retry transcribed empty; the long clip stays", clip.session_id);
    auto kept = clip;
    kept.error_code = "transcribe_failed";
    (void)parts.host->save_clip_meta(kept);
    parts.host->emit_pending_clip(kept);
  } else {
    util::log::info(kTarget, "session={} retry transcribed empty; clip dropped", clip.session_id);
    history::pending::delete_clip(clip.session_id);
  }
  emit_transcript(parts.app, outcome, clip.duration_ms);
  retry_finished(parts, lease.claim(), clip.session_id, core::state::SessionOutcome::nothing(), swapped);
}

void fail(const RetryParts& parts, RetryLease& lease, history::pending::PendingClip clip,
          const attempt_ladder::LadderOutcome& ladder, bool swapped) {
  const auto& error = ladder.result.error();
  util::log::warn(kTarget, "session={} retry ladder exhausted: {}", clip.session_id, error.display());
  // A timeout that carries a sidecar deadline. On a swapped engine no supervision follows, because
  // retry_exhausted replaces the process anyway when it restores the saved engine; supervising
  // first would deal with the same process twice. Only a run without a swap goes to
  // supervise_hung_sidecar.
  const bool ceiling_timeout = error.kind == core::error::ClientError::Kind::OnDeviceStopped &&
                               error.cause == core::state::GuardCause::Timeout && error.sidecar_deadline.has_value();
  if (swapped && ceiling_timeout) {
    util::log::info(kTarget, "session={} supervision: the client ceiling fired on a swapped engine; the restore replaces the process",
                    clip.session_id);
  } else if (!swapped) {
    (void)attempt_ladder::supervise_hung_sidecar(*parts.host, error, ladder.attempt_generation,
                                                 static_cast<uint8_t>(ladder.attempts + 1));
  }
  // Set before the save and the event, so both carry the new code. A failed save is only logged,
  // and the retry still closes as exhausted.
  clip.error_code = voice_error_code(error);
  if (auto saved = parts.host->save_clip_meta(clip); !saved) {
    util::log::warn(kTarget, "session={} pending meta update failed: {}", clip.session_id, saved.error());
  }
  parts.host->emit_pending_clip(clip);
  retry_exhausted(parts, lease.claim(), clip.session_id, swapped);
}

}  // namespace

void run_hotkey_retry(const RetryParts& parts, core::state::HotkeyAction action, core::state::RecorderClaim claim) {
  auto swapped = std::make_shared<std::atomic<bool>>(false);
  // Declared before the lease on purpose: locals are destroyed in reverse, so on an exception the
  // lease's destructor runs with this lock still held. That is why it posts the closing to another
  // task; locking the same mutex on this thread would deadlock. A null sidecar_op gives an empty
  // lock and the run goes unguarded.
  std::unique_lock<std::mutex> op = parts.sidecar_op ? std::unique_lock(*parts.sidecar_op) : std::unique_lock<std::mutex>();
  RetryLease lease(parts, action.session_id, std::move(claim), swapped);

  auto loaded = parts.host->load_clip(action.session_id);
  if (!loaded) {
    util::log::warn(kTarget, "session={} retry: clip missing from pending", action.session_id);
    core::events::emit_error(parts.app, pending_retry::kPendingMissingCode, pending_retry::kClipMissing);
    retry_finished(parts, lease.claim(), action.session_id, core::state::SessionOutcome::nothing(), false);
    lease.release();
    return;
  }
  auto& [clip, pcm] = *loaded;
  std::optional<std::vector<uint8_t>> archive_audio;
  // Copied here because the ladder call below moves pcm away; without the setting, the archive
  // gets no audio.
  if (core::secrets::load().privacy.keep_recovery_audio) archive_audio = pcm;
  (void)parts.host->wait_until_ready(kReadyWait);
  // Asked after the wait, so a sidecar that was still starting has had its time. The wait's own
  // answer is not used.
  const bool unresponsive = hung_sidecar_unresponsive(parts, action);

  // *swapped goes in by reference and is shared with the lease, so a swap made before the ladder
  // throws is still undone by the lease's closing.
  auto ladder = attempt_ladder::transcribe_ladder(std::move(pcm), attempt_ladder::kHotkeyRetry, *parts.host,
                                                  action.session_id, clip.language, parts.takes->config.server_url,
                                                  *swapped, action.text, unresponsive);
  const bool was_swapped = swapped->load(std::memory_order_acquire) || ladder.engine_swapped;
  if (!ladder.result) {
    fail(parts, lease, clip, ladder, was_swapped);
  } else if (ladder.result->text.empty()) {
    deliver_empty(parts, lease, clip, *ladder.result, was_swapped);
  } else {
    deliver(parts, lease, clip, *ladder.result, archive_audio, was_swapped);
  }
  // Follows the closing in every branch; without it the destructor would close the same claim a
  // second time, as exhausted.
  lease.release();
}

void start(RetryParts parts, core::state::HotkeyAction action, core::state::RecorderClaim claim) {
  // Copied out first, since parts is moved into the task below.
  auto runtime = parts.takes->runtime;
  // The run moves action and the claim out of the closure, hence mutable, and hence the task can
  // run only once.
  auto task = [parts = std::move(parts), action = std::move(action),
               claim = std::make_shared<core::state::RecorderClaim>(std::move(claim))]() mutable {
    run_hotkey_retry(parts, std::move(action), std::move(*claim));
  };
  runtime->spawn_blocking(std::move(task));
}

}  // namespace brindor::dictation::hotkey_retry
