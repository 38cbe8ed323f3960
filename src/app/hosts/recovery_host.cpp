/*
 * Carries out the steps of a cancelled take's recovery by passing each to the store, the history,
 * the transcript handler or the sidecar that does it. The order of the steps is the recovery's
 * own; a host keeps only its Parts and no progress between calls. Replay and rescue borrow the
 * take's runtime and block until the pool has finished. AppRecoveryHosts makes a host for one take
 * from the retry and turn objects it shares among them.
 */
#include "app/hosts/recovery_host.h"

#include <chrono>

#include "app/hosts/recovery_audio_steps.h"
#include "core/events.h"
#include "dictation/attempt_ladder.h"
#include "dictation/delivery.h"
#include "dictation/paste.h"
#include "dictation/take_context.h"
#include "dictation/transcript_handler.h"
#include "history/history.h"
#include "mirror/movers.h"
#include "mirror/store_layout.h"
#include "util/log.h"
#include "util/time.h"

namespace brindor::app::hosts {

namespace {

constexpr std::string_view kTarget = "brindor::app::recovery_host";
constexpr std::string_view kPasteFailedCode = "paste_failed";

int64_t now_unix() { return static_cast<int64_t>(util::unix_seconds(std::chrono::system_clock::now())); }

}  // namespace

// The event is sent whatever the save of the clip's details answers, so the pages still hear of
// the failed clip.
void AppRecoveryHost::mark_failed(const history::pending::PendingClip& clip) {
  (void)history::pending::save_meta(clip.session_id, clip);
  parts_.app.emit(dictation::kPendingClipEvent, clip.to_json());
}

std::expected<void, std::string> AppRecoveryHost::release_pair(
    const history::pending::PendingClip& clip, const std::optional<dictation::recovery::TranscribeOutcome>& transcript) {
  // Archiving must come before delete_clip, as the audio is loaded from the same store the clip is
  // deleted from. If it cannot be loaded, the transcript is archived with no audio. Without a
  // transcript the clip is simply deleted.
  if (transcript) {
    auto samples = history::pending::load_pcm(clip.session_id);
    std::optional<std::span<const uint8_t>> audio;
    // Only a view of `samples`, which therefore has to stay alive until the archive call returns.
    if (samples) audio = std::span<const uint8_t>(*samples);
    dictation::archive_retried_clip(parts_.app, clip, *transcript, audio, now_unix(),
                                    parts_.takes->services.engine->loaded_model_key());
  }
  history::pending::delete_clip(clip.session_id);
  return {};
}

size_t AppRecoveryHost::rows_present(const std::vector<std::string>& session_ids) {
  return parts_.takes->history->sessions_present(session_ids).size();
}

void AppRecoveryHost::remove_mirror() {
  const auto& id = parts_.meta.recording_id;
  // Both folders are tried, and a failure in the first is logged without sparing the second.
  for (const auto& folder : {mirror::cancelled_dir(), mirror::rescue_dir()}) {
    if (auto removed = mirror::remove_pair(folder, id); !removed) {
      util::log::warn(kTarget, "mirror: session={} could not remove the recovered pair: {}", id,
                      removed.error().message);
    }
  }
}

bool AppRecoveryHost::paste(const std::string& text) {
  auto& takes = *parts_.takes;
  auto delivered = takes.transcript_handler->handle_attributed(text);
  if (!delivered) core::events::emit_error(parts_.app, kPasteFailedCode, delivered.error().display());
  // Noted even when the paste failed, so the text is still on record as the last transcript. The
  // return value speaks of the paste alone.
  dictation::note_pasted_transcript(takes, *takes.services.gates, text);
  return delivered.has_value();
}

bool AppRecoveryHost::copy(const std::string& text) {
  auto& takes = *parts_.takes;
  auto handler = std::dynamic_pointer_cast<dictation::PasteIntoActiveApp>(takes.transcript_handler);
  // Without a paster nothing is copied and nothing is noted.
  if (!handler || !handler->paster()) return false;
  // The text is noted through the callback handed to the copy, not by this method itself.
  return dictation::paste::copy_to_clipboard_as_last_transcript(*handler->paster(), text, [&takes](const std::string& t) {
    dictation::note_pasted_transcript(takes, *takes.services.gates, t);
  });
}

void AppRecoveryHost::write_row(const history::pending::PendingClip& clip,
                                const dictation::recovery::TranscribeOutcome& transcript,
                                const dictation::recovery::RowLink& link, bool last, uint32_t segments) {
  dictation::TranscriptLink linked;
  linked.recording = std::make_pair(link.recording, static_cast<uint64_t>(link.segment));
  // Only the row written with `last` set carries the total: of three segments, the last row gets 3
  // and the other two leave the count empty.
  if (last) linked.final_segment_count = segments;
  auto written = dictation::apply_successful_transcript_linked(*parts_.takes, transcript, now_unix(), clip.duration_ms,
                                                               clip.session_id, std::nullopt, linked);
  // There are three answers: an error, false when no row was written because History is off, and
  // true for a written row. The transcript event below follows in each case, so the pages get the
  // text even without a row.
  if (!written) {
    util::log::warn(kTarget, "session={} recovery History row failed: {}", clip.session_id, written.error().message);
  } else if (!*written) {
    util::log::info(kTarget, "session={} recovery wrote no History row (History off)", clip.session_id);
  }
  dictation::emit_transcript(parts_.app, transcript, clip.duration_ms);
}

std::expected<dictation::recovery::TranscribeOutcome, core::error::ClientError> AppRecoveryHost::transcribe(
    const history::pending::PendingClip& clip, std::span<const uint8_t> pcm) {
  // Answered before the ladder is entered, so a sidecar that was not ready costs no attempt.
  if (!parts_.ready || !parts_.retry) {
    return std::unexpected(core::error::ClientError::engine_not_running(std::string(dictation::recovery::kNotReadyDetail)));
  }
  // The ladder takes a vector of its own, so the borrowed samples are copied.
  auto ladder = dictation::attempt_ladder::transcribe_first_attempt(std::vector<uint8_t>(pcm.begin(), pcm.end()),
                                                                   *parts_.retry, clip.session_id, clip.language,
                                                                   parts_.takes->config.server_url);
  // The explicit move is needed because a member of a local is not moved on return by itself. The
  // rest of the ladder's answer is dropped.
  return std::move(ladder.result);
}

std::expected<void, std::string> AppRecoveryHost::save_rescue(const history::pending::PendingClip& clip,
                                                              std::vector<uint8_t> pcm) {
  // Passing `pcm` as a view is sound because the step returns only after the pool task has ended.
  return hosts::recovery_audio_steps::save_rescue(*parts_.takes->runtime, clip, pcm);
}

std::expected<std::vector<uint8_t>, std::string> AppRecoveryHost::replay(uint32_t index) {
  return hosts::recovery_audio_steps::replay(*parts_.takes->runtime, parts_.meta.recording_id, parts_.meta, index);
}

void AppRecoveryHost::delete_clip(const std::string& session_id) { history::pending::delete_clip(session_id); }

uint64_t AppRecoveryHost::min_recording_ms() { return parts_.takes->config.min_recording_ms; }

std::optional<uint16_t> AppRecoveryHost::silence_floor() { return parts_.takes->config.silence_floor; }

std::optional<dictation::long_recording::RecordingStores> AppRecoveryHost::recording_stores() {
  if (!parts_.turns) return std::nullopt;
  return parts_.turns->stores.get();
}

// `takes` must already be owned by a shared_ptr, or shared_from_this throws. The host then shares
// that ownership and copies the meta, so neither can disappear during a recovery.
std::unique_ptr<dictation::recovery::RecoveryHost> AppRecoveryHosts::host_for(const shell::AppHandle& app,
                                                                             dictation::TakeContext& takes,
                                                                             const mirror::MirrorMeta& meta,
                                                                             bool ready) {
  return std::make_unique<AppRecoveryHost>(AppRecoveryHost::Parts{
      .app = app,
      .takes = takes.shared_from_this(),
      .meta = meta,
      .retry = retry_,
      .turns = turns_,
      .ready = ready,
  });
}

}  // namespace brindor::app::hosts
