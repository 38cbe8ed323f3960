#pragma once
// What happens to a transcript once it is known to be good, shared by the
// clip pipeline and the retry paths: remember it for the paste chord, count
// it for the statistics, append the history row; the events that tell the
// pages about transcripts, retry offers and progress; the archive copy of a
// clip transcribed on retry; and two filters for log lines that leave the
// machine in a diagnostic bundle.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/state.h"
#include "dictation/take_context.h"
#include "dictation/target_app.h"
#include "history/pending.h"
#include "inference/transport.h"
#include "shell/app.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::dictation {

inline constexpr std::string_view kTranscriptEvent = "transcript";
inline constexpr std::string_view kRetryOfferCode = "on_device_failed";
inline constexpr std::string_view kProgressEvent = "transcribe_progress";
inline constexpr std::string_view kPendingClipEvent = "pending_clip";

// The payload of "transcript".
struct TranscriptPayload {
  std::string text;
  std::string backend;
  double latency_ms = 0;
  std::optional<uint64_t> duration_ms;
  std::optional<uint32_t> word_count;

  static TranscriptPayload of(const inference::transport::TranscribeOutcome& transcript, std::optional<uint64_t> duration_ms);
  // Keys text, backend, latency_ms (null when not finite), duration_ms, word_count.
  util::OrderedJson to_json() const;
};

// The retry offer, sent as "voice_error".
struct RetryOfferPayload {
  std::string code{kRetryOfferCode};
  std::string message;       // the on-device stop's reason word
  std::string paste_hotkey;  // the chord that retries
  util::OrderedJson to_json() const;
};

// The payload of "transcribe_progress".
struct TranscribeProgressPayload {
  std::string session_id;
  std::optional<std::string> engine;
  std::optional<std::string> engine_key;
  std::optional<double> audio_s;
  std::optional<double> total_s;
  std::optional<uint32_t> chunk;
  std::optional<uint32_t> chunks;
  util::OrderedJson to_json() const;
};

// How a transcript belongs to a long dictation, and what was pasted.
struct TranscriptLink {
  std::optional<uint32_t> final_segment_count;
  std::optional<std::pair<std::string, uint64_t>> recording;  // recording id, segment number
  std::optional<std::string> paste_text;
  // The take's keep-history setting; read at the append when none is given.
  std::optional<bool> keep_history;
};

// Whether a history row was written; the history store's error when the append failed.
std::expected<bool, util::IoError> apply_successful_transcript_linked(
    TakeContext& ctx, const inference::transport::TranscribeOutcome& transcript,
    int64_t unix_seconds, std::optional<uint64_t> duration_ms, const std::optional<std::string>& session_id,
    const std::optional<dictation::target_app::TargetApp>& target, const TranscriptLink& link);
// The same for a clip outside any long dictation, pasted as it is.
std::expected<bool, util::IoError> apply_successful_transcript(
    TakeContext& ctx, const inference::transport::TranscribeOutcome& transcript,
    int64_t unix_seconds, std::optional<uint64_t> duration_ms, const std::optional<std::string>& session_id,
    const std::optional<dictation::target_app::TargetApp>& target);

// Makes `text` the last transcript and arms the paste chord.
void note_pasted_transcript(TakeContext& ctx, TakeGates& gates, const std::string& text);

void emit_transcript(const shell::AppHandle& app, const inference::transport::TranscribeOutcome& transcript,
                     std::optional<uint64_t> duration_ms);
void emit_retry_offer(const shell::AppHandle& app, core::state::GuardCause reason);

// Keeps a clip transcribed on retry in the archive, when recent audio is kept.
void archive_retried_clip(const shell::AppHandle& app, const history::pending::PendingClip& clip,
                          const inference::transport::TranscribeOutcome& transcript, std::optional<std::span<const uint8_t>> audio,
                          int64_t unix_seconds, const std::optional<std::string>& model_key);

// The value after the first "frontmost=" (up to white space) becomes "[redacted]".
std::string redact_frontmost_field(std::string_view line);
// A sidecar line with a transcript completed after the user let go loses its text.
std::string redact_transcript_line(std::string_view line);

}  // namespace brindor::dictation
