/*
 * Runs one retry of a stored clip from start to finish while holding the recorder claim.
 * retry_pending takes the claim, loads the clip, waits for the engine and makes the attempt, then
 * passes the answer to the history path or the clipboard path, which end the claim themselves.
 * Once the claim is taken, every exit first releases or finishes it and then calls settle, so the
 * emitted state shows the recorder after the retry. Work on the clip record, such as noting a
 * failure or deleting it, is done before the claim ends.
 */
#include "dictation/pending_retry.h"

#include <chrono>

#include <fmt/format.h>

#include "core/events.h"
#include "core/secrets.h"
#include "dictation/attempt_ladder.h"
#include "dictation/clip_pipeline.h"
#include "dictation/delivery.h"
#include "dictation/failure_supervision.h"
#include "dictation/take_context.h"
#include "history/pending.h"
#include "util/log.h"
#include "util/time.h"

namespace brindor::dictation::pending_retry {

namespace {

using namespace std::chrono_literals;
using inference::transport::TranscribeOutcome;

constexpr std::string_view kTarget = "brindor::dictation::pending_retry";
constexpr std::string_view kPasteRefused = R"(retry_pending takes destination "history" or "clipboard")";
constexpr std::string_view kNotReady = "engine did not become ready before retry";
constexpr auto kReadyWait = 15s;

int64_t now_unix() { return static_cast<int64_t>(util::unix_seconds(std::chrono::system_clock::now())); }

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Ends the claimed retry's bookkeeping: the chord follows the record, the pages the recorder.
void settle(const Parts& parts) {
  // The claim must have been released or finished before this, since the state sent out is read
  // here.
  parts.takes.services.gates->reconcile_paste_chord();
  core::events::emit_state(parts.app, *parts.takes.state);
}

void send_superseded(const Parts& parts, const std::optional<core::state::PendingGuardFailure>& report) {
  // finish hands back a report only in some cases, and without one there is nothing to record.
  if (report) parts.takes.services.telemetry->record_guard_failure(*report);
}

// The clip keeps its audio and takes the failure's code.
void note_failure(const Parts& parts, history::pending::PendingClip clip, std::string code) {
  // The clip is a copy, so the caller's keeps its old code. A failed save is dropped and the event
  // still goes out.
  clip.error_code = std::move(code);
  (void)parts.host.save_clip_meta(clip);
  parts.host.emit_pending_clip(clip);
}

struct Loaded {
  history::pending::PendingClip clip;
  std::vector<uint8_t> pcm;
};

std::expected<std::string, std::string> to_history(const Parts& parts, core::state::RecorderClaim& claim, Loaded& loaded,
                                                   const TranscribeOutcome& outcome,
                                                   const std::optional<std::vector<uint8_t>>& archive_audio) {
  const auto& clip = loaded.clip;
  util::log::info(kTarget, "session={} retry transcribed via {} in {:.0f}ms", clip.session_id, outcome.backend,
                  outcome.latency_ms);
  if (outcome.text.empty()) {
    // A 3000 ms clip with no text is taken as silence and deleted below, while one of 3001 ms is
    // kept, marked failed and answered as not finished.
    if (clip.duration_ms > kEmptyKeepsClipAfterMs) {
      note_failure(parts, clip, "transcribe_failed");
      claim.release();
      settle(parts);
      return std::unexpected(std::string(kNotFinished));
    }
    history::pending::delete_clip(clip.session_id);
    send_superseded(parts, claim.finish(core::state::SessionOutcome::nothing()));
    settle(parts);
    emit_transcript(parts.app, outcome, clip.duration_ms);
    return std::string("history");
  }
  const int64_t at = now_unix();
  auto written = apply_successful_transcript(parts.takes, outcome, at, clip.duration_ms, clip.session_id, std::nullopt);
  // Both an error and a false answer count as no row, so the clip stays and can be retried; only
  // the error has a message to log.
  if (!written || !*written) {
    // The clip is the only copy of the text until a row holds it.
    if (!written) util::log::warn(kTarget, "session={} retry's history row failed: {}", clip.session_id, written.error().message);
    claim.release();
    settle(parts);
    return std::unexpected(std::string(kNotFinished));
  }
  // Set only when the history and recovery audio settings were both on at the start of the retry.
  if (archive_audio) {
    archive_retried_clip(parts.app, clip, outcome, std::span<const uint8_t>(*archive_audio), at,
                         parts.takes.services.engine->loaded_model_key());
  }
  // Reached only once the row is confirmed, so a failed write can't cost the recording.
  history::pending::delete_clip(clip.session_id);
  send_superseded(parts, claim.finish(core::state::SessionOutcome::delivered()));
  settle(parts);
  emit_transcript(parts.app, outcome, clip.duration_ms);
  return std::string("history");
}

std::expected<std::string, std::string> to_clipboard(const Parts& parts, core::state::RecorderClaim& claim,
                                                     const std::string& session_id, const TranscribeOutcome& outcome,
                                                     bool history_asked) {
  if (history_asked) {
    util::log::info(kTarget, "session={} retry asked for History while storage is off; the clipboard takes it",
                    session_id);
  }
  // Blank text stops the test before the copy, so an empty answer leaves the clipboard as it was.
  const bool copied = !blank(outcome.text) && parts.copy_to_clipboard(outcome.text);
  util::log::info(kTarget, "session={} retry to the clipboard via {} in {:.0f}ms: copied={}, pair kept", session_id,
                  outcome.backend, outcome.latency_ms, copied);
  if (copied) {
    send_superseded(parts, claim.finish(core::state::SessionOutcome::delivered()));
  } else {
    claim.release();
  }
  settle(parts);
  if (!copied) return std::unexpected(std::string(kNotFinished));
  return std::string("clipboard");
}

std::expected<Loaded, std::string> load(const Parts& parts, const std::string& session_id) {
  auto found = parts.host.load_clip(session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  return Loaded{std::move(found->first), std::move(found->second)};
}

}  // namespace

std::expected<Destination, std::string> parse_destination(const std::optional<std::string>& word) {
  if (!word || *word == "history") return Destination::History;
  if (*word == "clipboard") return Destination::Clipboard;
  if (*word == "paste") return std::unexpected(std::string(kPasteRefused));
  return std::unexpected(
      fmt::format("unknown recovery destination \"{}\"; expected paste, history or clipboard", *word));
}

std::expected<std::string, std::string> retry_pending(const Parts& parts, const std::string& session_id,
                                                      Destination destination) {
  // Taking the claim before reading the clip means a refused retry has touched nothing and needs
  // no settle.
  auto claim = parts.takes.state->try_start_retry(session_id);
  if (!claim) return std::unexpected(std::string(kBusy));
  core::events::emit_state(parts.app, *parts.takes.state);

  // The page that asked shows the reply; the HUD's banner is the paste chord's.
  auto loaded = load(parts, session_id);
  if (!loaded) {
    util::log::warn(kTarget, "session={} retry: {}", session_id, loaded.error());
    claim->release();
    settle(parts);
    return std::unexpected(std::move(loaded.error()));
  }
  const auto settings = core::secrets::load();
  // With history storage off, a History request falls through to the clipboard path, which then
  // keeps the clip.
  const bool history = destination == Destination::History && settings.privacy.keep_history;
  std::optional<std::vector<uint8_t>> archive_audio;
  // This has to copy now: the audio is moved into the attempt below, and to_history needs it again
  // afterwards.
  if (history && settings.privacy.keep_recovery_audio) archive_audio = loaded->pcm;

  // Starts as the not-ready error, so a wait that runs out takes the same failure branch as a
  // failed attempt.
  std::expected<TranscribeOutcome, core::error::ClientError> result =
      std::unexpected(core::error::ClientError::engine_not_running(std::string(kNotReady)));
  // Read before the wait so there is a value even when no attempt is made; an attempt replaces it
  // with its own generation, and supervision gets that one.
  uint64_t generation = parts.host.sidecar_generation();
  if (parts.host.wait_until_ready(kReadyWait)) {
    auto ladder = attempt_ladder::transcribe_first_attempt(std::move(loaded->pcm), parts.host, session_id,
                                                           loaded->clip.language, parts.takes.config.server_url);
    result = std::move(ladder.result);
    generation = ladder.attempt_generation;
  }
  if (!result) {
    note_failure(parts, loaded->clip, voice_error_code(result.error()));
    (void)attempt_ladder::supervise_hung_sidecar(parts.host, result.error(), generation, 1);
    claim->release();
    settle(parts);
    return std::unexpected(result.error().display());
  }
  if (history) return to_history(parts, *claim, *loaded, *result, archive_audio);
  return to_clipboard(parts, *claim, session_id, *result, destination == Destination::History);
}

}  // namespace brindor::dictation::pending_retry
