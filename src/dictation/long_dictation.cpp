/*
 * Handles the parts of a long recording that fall outside an ordinary clip: its cancel, the
 * transcripts held back until the end, and the segments cut off while it runs. A cancel first
 * claims the session, then builds the reply, then stops the recording. For a cut, claim_cut
 * captures the trace and the paste target, and spawn_cut_pipeline later moves them with the audio
 * into a clip job.
 */
#include "dictation/long_dictation.h"

#include <filesystem>
#include <system_error>

#include "core/events.h"
#include "dictation/cancel.h"
#include "dictation/clip_pipeline.h"
#include "dictation/delivery.h"
#include "dictation/long_recording.h"
#include "dictation/transcript_handler.h"
#include "mirror/movers.h"
#include "mirror/store_layout.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brindor::dictation {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::long_dictation";
constexpr std::string_view kCodePasteFailed = "paste_failed";

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as absent.
  return std::filesystem::exists(path, ec);
}

bool mirror_retained(const std::string& recording_id) {
  // Checked first because the id becomes part of the file paths below.
  if (!util::is_safe_record_id(recording_id)) return false;
  const auto cancelled = mirror::cancelled_dir();
  // A mirror on its way to the cancelled folder counts through its active mover. The in-flight
  // folder is looked at before the cancelled one, so a file moved between the two looks is still
  // found; the other order could miss it.
  return mirror::mover_active_in(cancelled, recording_id) ||
         file_exists(mirror::data_path(mirror::in_flight_dir(), recording_id)) ||
         file_exists(mirror::data_path(cancelled, recording_id));
}

}  // namespace

util::OrderedJson CancelLongRecordingReply::to_json() const {
  util::OrderedJson j;
  j["recording_id"] = recording_id;
  j["retention_hours"] = retention_hours;
  j["undo_window_ms"] = undo_window_ms;
  j["retained"] = retained;
  return j;
}

CancelLongRecordingReply cancel_long_recording_reply(const std::string& recording_id) {
  CancelLongRecordingReply reply;
  reply.recording_id = recording_id;
  reply.retained = mirror_retained(recording_id);
  if (!reply.retained) util::log::warn(kTarget, "session={} cancelled with no mirror; nothing is kept", recording_id);
  return reply;
}

std::expected<CancelLongRecordingReply, std::string> cancel_long_recording(const shell::AppHandle& app,
                                                                          TakeContext& ctx,
                                                                          const std::string& recording_id) {
  // The claim decides between competing calls. A refused one returns before anything is changed.
  if (!ctx.state->try_claim_cancel_listening_session(recording_id)) {
    util::log::info(kTarget, "session={} cancel refused: not recording", recording_id);
    return std::unexpected(std::string(kNotRecording));
  }
  // Built before the cancel runs, so `retained` tells what was on disk at the claim, not what the
  // cancel made of it.
  auto reply = cancel_long_recording_reply(recording_id);
  cancel_claimed_recording(app, ctx, recording_id, true, CancelCause::Prompt);
  return reply;
}

HeldSettled settle_held_transcripts(const shell::AppHandle& app, TakeContext& ctx, ClipTrace& trace, bool final_clip,
                                    const std::string& session_id, const std::vector<std::string>& held) {
  if (!final_clip || held.empty()) return HeldSettled::Nothing;
  const std::string joined = dictation::long_recording::join_transcripts(held);
  if (joined.empty()) return HeldSettled::Nothing;
  // No transcription ran for the joined text, so the outcome is put together by hand and carries
  // kHeldSegmentsBackend as its backend.
  inference::transport::TranscribeOutcome outcome;
  outcome.text = joined;
  outcome.backend = std::string(kHeldSegmentsBackend);
  util::log::info(kTarget, "session={} final segment pasted nothing of its own; pasting the {} held chars", session_id,
                  util::code_point_count(joined));
  HeldSettled result = HeldSettled::Pasted;
  if (auto handled = ctx.transcript_handler->handle_attributed(joined); handled) {
    trace.span("paste_dispatched");
  } else {
    core::events::emit_error(app, kCodePasteFailed, handled.error().display());
    result = HeldSettled::PasteFailed;
  }
  // Reached after a failed paste too: the joined text is still noted and sent out, and only the
  // result differs.
  note_pasted_transcript(ctx, *ctx.services.gates, joined);
  emit_transcript(app, outcome, std::nullopt);
  return result;
}

dictation::long_recording::CutClaim claim_cut(TakeContext& ctx, const std::string& recording_id, uint32_t segment) {
  dictation::long_recording::CutClaim claim;
  // The trace and the target are taken at the cut, so a target that changes while the segment
  // waits does not redirect its text.
  claim.trace = ctx.services.trace->hand_over_at_cut(recording_id, segment);
  claim.target = to_target(ctx.target_app.get());
  return claim;
}

void spawn_cut_pipeline(const shell::AppHandle& app, TakeContext& ctx, dictation::long_recording::CutSegment segment) {
  // The job shares ownership of ctx and can outlive the caller. shared_from_this needs a ctx
  // already held by a shared_ptr and throws otherwise. segment is a by-value copy, so its audio
  // and claim can be moved out.
  ClipJob job{app,
              ctx.shared_from_this(),
              segment.session_id,
              0,
              std::move(segment.head),
              ClipRole::cut(segment.recording_id, segment.segment, std::move(segment.claim.target)),
              std::move(segment.claim.trace),
              {},
              ctx.take_settings.get()};
  spawn_clip_pipeline(std::move(job));
}

}  // namespace brindor::dictation
