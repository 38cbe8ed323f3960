/*
 * Ends a listening take without delivering its text, and deletes single cancelled recordings. A
 * cancel first claims the session, then closes the take step by step on the calling thread, and
 * leaves the slow part, waiting for the audio to settle and sweeping the stores, to other threads.
 * The recent-audio setting is read at once for a plain cancel, and after a delay for a take held
 * for undo. Deleting goes through a claim of its own and is refused while that claim is busy.
 */
#include "dictation/cancel.h"

#include <chrono>
#include <variant>

#include "audio/audio_controller.h"
#include "core/events.h"
#include "core/secrets.h"
#include "dictation/long_recording.h"
#include "dictation/recovery.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/thread.h"

namespace brindor::dictation {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::cancel";
// Used only in the log text of a cancel; changing it does not change how long audio is kept.
constexpr uint32_t kCancelledKeptDays = 30;
constexpr std::chrono::milliseconds kSettleWait{10'000};

}  // namespace

std::string_view cancel_trace_word(CancelCause cause) {
  switch (cause) {
    case CancelCause::Esc: return "cancelled:esc";
    case CancelCause::PillX: return "cancelled:pill_x";
    case CancelCause::Prompt: return "cancelled:prompt";
  }
  return "cancelled:esc";
}

EndedBy cancel_ended_by(CancelCause cause) {
  switch (cause) {
    case CancelCause::Esc: return EndedBy::Esc;
    case CancelCause::PillX: return EndedBy::PillX;
    case CancelCause::Prompt: return EndedBy::Prompt;
  }
  return EndedBy::Esc;
}

void cancel_listening(const shell::AppHandle& app, TakeContext& ctx, CancelCause cause) {
  // The claim comes before any side effect, so a caller that loses it leaves the take untouched.
  auto session = ctx.state->try_claim_cancel_listening_session(std::nullopt);
  if (!session) return;
  const auto& services = ctx.services;
  bool undo_hold = false;
  // The undo hold depends on whether the prompt is on screen, not on the cause: Esc pressed while
  // it shows gets the hold too.
  if (services.hud->prompt_showing()) {
    services.segments->emit_cancel_reply(app, *session);
    undo_hold = true;
  }
  cancel_claimed_recording(app, ctx, *session, undo_hold, cause);
}

bool keep_recent_audio_now() { return core::secrets::load().privacy.keep_recovery_audio; }

void schedule_undo_sweep(const UndoWait& wait, std::function<bool()> keep_recent_audio, std::function<void()> sweep) {
  // The setting is read inside the callback, not when the wait starts. If it is off at the cancel
  // and switched on 30 seconds later, keep() returns true when the 61 seconds are up and nothing
  // is swept.
  wait(kUndoSweepDelay, [keep = std::move(keep_recent_audio), sweep = std::move(sweep)] {
    if (!keep()) sweep();
  });
}

void cancel_claimed_recording(const shell::AppHandle& app, TakeContext& ctx, const std::string& session_id,
                              bool undo_hold, CancelCause cause) {
  const auto& services = ctx.services;
  services.gates->take_ended(session_id, static_cast<uint8_t>(cancel_ended_by(cause)), std::nullopt);
  // The mirror learns of the hold before the recorder is cancelled, so the take is already marked
  // when its audio is let go.
  if (undo_hold) services.mirror->hold_for_undo(session_id);
  ctx.audio->cancel();
  if (const size_t dropped = services.segments->discard_held(session_id); dropped > 0) {
    util::log::info(kTarget, "session={} cancel dropped {} held segment transcripts", session_id, dropped);
  }
  (void)ctx.unstored_segments->take(session_id);
  services.trace->finalize(cancel_trace_word(cause));
  end_session(app, ctx, core::state::SessionOutcome::nothing());
  services.hud->hide_record_standin(app);
  util::log::info(kTarget,
                  "session={} recording cancelled by user; audio kept in cancelled/ for {} days unless recent audio "
                  "is off when the take ends",
                  session_id, kCancelledKeptDays);

  // Runs after this function has returned, so it owns its copies and a shared reference to the
  // context; the context must therefore be owned by a shared_ptr.
  auto settle = [app, held = ctx.shared_from_this(), session_id] { end_cancelled_take(app, *held, session_id); };
  if (undo_hold) {
    // The sweep once the undo window is over drops the take when recent audio is off by then.
    auto runtime = ctx.runtime;
    // The timer callback only reads the setting and hands the sweep to a blocking worker, so store
    // work does not hold up the timer.
    schedule_undo_sweep(
        [runtime](std::chrono::seconds delay, std::function<void()> then) { runtime->run_after(delay, std::move(then)); },
        keep_recent_audio_now, [app, held = ctx.shared_from_this()] {
          held->runtime->spawn_blocking([app, held] { held->services.mirror->sweep_recovery_stores(app); });
        });
    // The settle of an undo hold waits out the hold on a thread of its own.
    if (auto thread = util::spawn_named("cancel-settle", settle)) {
      thread->detach();
    } else {
      // Only logged, since the delayed sweep is already scheduled.
      util::log::warn(kTarget, "session={} cancel settle could not start", session_id);
    }
  } else if (!core::secrets::load().privacy.keep_recovery_audio) {
    // May block for the whole settle wait, hence the blocking worker. With recent audio on, a
    // plain cancel starts no sweep at all.
    ctx.runtime->spawn_blocking(settle);
  }
  core::events::emit_state(app, *ctx.state);
  services.telemetry->record_dictation_outcome(DictationOutcome::Skipped, std::nullopt, std::nullopt);
}

void end_cancelled_take(const shell::AppHandle& app, TakeContext& ctx, const std::string& session_id) {
  const auto& services = ctx.services;
  // A timeout is only logged; the sweep below runs either way.
  if (auto settled = services.mirror->wait_for_cancelled(session_id, kSettleWait); !settled) {
    util::log::info(kTarget, "session={} canceled with recent audio off; not settled yet ({}), the next sweep drops it",
                    session_id, settled.error());
  }
  services.mirror->sweep_recovery_stores(app);
}

std::expected<void, std::string> discard_cancelled_recording(const std::string& recording_id,
                                                             const shell::AppHandle& /*app*/, TakeContext& ctx) {
  // The id names files in the mirror's stores.
  if (!util::is_safe_record_id(recording_id)) return std::unexpected(std::string(kInvalidRecordingId));
  const auto& services = ctx.services;
  auto claimed = ctx.state->try_claim_pending_mutation(recording_id);
  if (std::holds_alternative<core::state::Busy>(claimed)) return std::unexpected(std::string(kDiscardBusy));
  auto& claim = std::get<core::state::PendingMutationClaim>(claimed);
  // The result is checked only after the claim is released and the paste chord reconciled, so a
  // failed delete goes through those steps too and cannot leave the recording claimed.
  auto removed = services.mirror->discard_cancelled(recording_id);
  claim.claim.release();
  if (claim.pending) services.telemetry->record_guard_failure(*claim.pending);
  services.gates->reconcile_paste_chord();
  if (!removed) {
    util::log::warn(kTarget, "session={} delete of a cancelled recording failed: {}", recording_id, removed.error());
    return std::unexpected(std::string(kDiscardFailed));
  }
  // The mirror reports a missing recording as a success with this word; the user gets an error for
  // it.
  if (*removed == "Nothing") {
    util::log::info(kTarget, "session={} delete of a cancelled recording: no such recording", recording_id);
    return std::unexpected(std::string(recovery::kNoFile));
  }
  util::log::info(kTarget, "session={} cancelled recording deleted by the user: {}", recording_id, *removed);
  return {};
}

}  // namespace brindor::dictation
