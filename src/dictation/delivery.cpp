/*
 * Carries a finished transcription to its receivers: the paste-last memory and its gates, the clip
 * statistics, the history, telemetry, the archive of retried clips and the application's events.
 * The bookkeeping runs in a fixed order inside one function, steered by a link that says which
 * parts apply to the clip. Payload types only build JSON, which the emit functions send. Two
 * separate helpers redact single lines of text.
 */
#include "dictation/delivery.h"

#include <cmath>

#include "core/events.h"
#include "core/secrets.h"
#include "history/archive.h"
#include "history/archive_fold.h"
#include "history/retranscribe.h"
#include "history/history.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::dictation {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::delivery";
constexpr std::string_view kFrontmostKey = "frontmost=";
constexpr std::string_view kRedacted = "[redacted]";
// Matched as an exact, case-sensitive substring, so redact_transcript_line no longer fires if the
// wording of those lines changes.
constexpr std::string_view kLateCompletion = "completed AFTER user release";
constexpr std::string_view kTextKey = "text=";
constexpr std::string_view kLateRedacted = "[redacted: late-completion transcript text]";

template <class T>
util::OrderedJson or_null(const std::optional<T>& value) {
  return value ? util::OrderedJson(*value) : util::OrderedJson(nullptr);
}

// JSON has no NaN or infinity, so both go out as null, like a missing value.
util::OrderedJson finite_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// The code point at `i` and its length; a broken byte reads as itself, one byte long.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  if (const auto cp = util::decode_code_point(s, i)) return {cp->value, cp->length};
  return {static_cast<unsigned char>(s[i]), 1};
}

}  // namespace

// The word count comes from the same call on the same fields as the history row's, so event and
// history agree.
TranscriptPayload TranscriptPayload::of(const inference::transport::TranscribeOutcome& t, std::optional<uint64_t> duration_ms) {
  return {t.text, t.backend, t.latency_ms, duration_ms, history::spoken_word_count(t.text, t.corrections)};
}

util::OrderedJson TranscriptPayload::to_json() const {
  util::OrderedJson j;
  j["text"] = text;
  j["backend"] = backend;
  j["latency_ms"] = finite_or_null(latency_ms);
  j["duration_ms"] = or_null(duration_ms);
  j["word_count"] = or_null(word_count);
  return j;
}

util::OrderedJson RetryOfferPayload::to_json() const {
  util::OrderedJson j;
  j["code"] = code;
  j["message"] = message;
  j["paste_hotkey"] = paste_hotkey;
  return j;
}

util::OrderedJson TranscribeProgressPayload::to_json() const {
  util::OrderedJson j;
  j["session_id"] = session_id;
  j["engine"] = or_null(engine);
  j["engine_key"] = or_null(engine_key);
  j["audio_s"] = finite_or_null(audio_s);
  j["total_s"] = finite_or_null(total_s);
  j["chunk"] = or_null(chunk);
  j["chunks"] = or_null(chunks);
  return j;
}

// The text is stored first, so that it is already there when the gates turn paste-last on.
void note_pasted_transcript(TakeContext& ctx, TakeGates& gates, const std::string& text) {
  ctx.last_pasted.set(text);
  gates.reconcile_paste_chord();
  gates.enable_paste_last();
}

// Answers true when a history row was written, false when history is off, and an error when the
// append failed. The pasted text, the count and telemetry are handled in all three cases, provided
// the link has a text and the clip a duration.
std::expected<bool, util::IoError> apply_successful_transcript_linked(
    TakeContext& ctx, const inference::transport::TranscribeOutcome& transcript,
    int64_t unix_seconds, std::optional<uint64_t> duration_ms, const std::optional<std::string>& session_id,
    const std::optional<dictation::target_app::TargetApp>& target, const TranscriptLink& link) {
  if (link.paste_text) note_pasted_transcript(ctx, *ctx.services.gates, *link.paste_text);
  const uint32_t words = history::spoken_word_count(transcript.text, transcript.corrections);
  std::optional<history::ClipCount> count;
  // Without a duration the clip is not counted and telemetry gets nothing. The keep-history choice
  // plays no part here, so counting goes on with history switched off.
  if (duration_ms ) {
    std::optional<std::string> recording;
    if (link.recording) recording = link.recording->first;
    count = ctx.history->count_clip(session_id, recording, link.final_segment_count.has_value(), words, *duration_ms);
  }
  std::expected<bool, util::IoError> written = false;
  // The link's own choice wins; the settings are loaded only when it has none.
  const bool keep_history = link.keep_history ? *link.keep_history : core::secrets::load().privacy.keep_history;
  if (keep_history) {
    history::HistoryEntry row;
    row.ts = unix_seconds;
    row.text = transcript.text;
    row.latency_ms = transcript.latency_ms;
    row.backend = transcript.backend;
    row.duration_ms = duration_ms;
    row.word_count = words;
    row.session_id = session_id;
    row.corrections = transcript.corrections;
    if (target) {
      row.target_app_bundle_id = target->bundle_id;
      row.target_app_name = target->name;
    }
    if (link.recording) {
      row.recording_id = link.recording->first;
      row.segment_index = static_cast<uint32_t>(link.recording->second);
    }
    row.segment_count = link.final_segment_count;
    auto appended = ctx.history->append(row);
    if (appended) {
      written = true;
    } else {
      written = std::unexpected(appended.error());
    }
  }
  // Comes after the append but does not depend on it: a failed history write still reports the
  // count.
  if (count) ctx.services.telemetry->record_count(*count, unix_seconds);
  return written;
}

std::expected<bool, util::IoError> apply_successful_transcript(
    TakeContext& ctx, const inference::transport::TranscribeOutcome& transcript,
    int64_t unix_seconds, std::optional<uint64_t> duration_ms, const std::optional<std::string>& session_id,
    const std::optional<dictation::target_app::TargetApp>& target) {
  // Only the pasted text is set, so the row names no recording and the settings decide about
  // history.
  TranscriptLink link;
  link.paste_text = transcript.text;
  return apply_successful_transcript_linked(ctx, transcript, unix_seconds, duration_ms, session_id, target,
                                            link);
}

void emit_transcript(const shell::AppHandle& app, const inference::transport::TranscribeOutcome& transcript,
                     std::optional<uint64_t> duration_ms) {
  app.emit(kTranscriptEvent, TranscriptPayload::of(transcript, duration_ms).to_json());
}

void emit_retry_offer(const shell::AppHandle& app, core::state::GuardCause reason) {
  // Set before the event goes out, so that a handler of the event already finds it true.
  core::events::HUD_SHADOW_BANNER_ACTIVE = true;
  RetryOfferPayload payload;
  payload.message = std::string(core::state::cause_word(reason));
  payload.paste_hotkey = std::string(core::secrets::load().hotkeys.paste_in_force());
  app.emit(core::events::kVoiceError, payload.to_json());
}

void archive_retried_clip(const shell::AppHandle& app, const history::pending::PendingClip& clip,
                          const inference::transport::TranscribeOutcome& transcript, std::optional<std::span<const uint8_t>> audio,
                          int64_t unix_seconds, const std::optional<std::string>& model_key) {
  const auto settings = core::secrets::load();
  // Without the setting or the audio nothing is archived, and the retention pass and the change
  // event are skipped too.
  if (!settings.privacy.keep_recovery_audio || !audio) return;
  const bool forever = settings.privacy.archive_retention_days == core::secrets::kRetentionForever;
  const uint64_t retention = forever ? history::archive::kRetentionForeverSecs : history::archive::kRetentionSecs;
  history::archive::ArchiveEntry entry;
  entry.session_id = clip.session_id;
  entry.captured_at = clip.captured_at;
  entry.duration_ms = clip.duration_ms;
  entry.peak = clip.peak;
  entry.language = clip.language;
  entry.versions.push_back(history::retranscribe::dictation_time_version(
      transcript.text, transcript.backend, transcript.latency_ms, unix_seconds, settings.privacy.keep_history, model_key));
  // A failed save is only logged; the retention pass and the event follow either way.
  if (auto saved = history::archive::save(clip.session_id, *audio, entry, history::archive::join_retried_take); !saved) {
    util::log::warn(kTarget, "session={} archive save (retry) failed: {}", clip.session_id, saved.error().message);
  }
  history::archive::enforce_retention(retention);
  app.emit(history::archive::kArchiveChanged);
}

// Replaces the value after the first `frontmost=`, up to the next white space or the end of the
// line: "a frontmost=com.x.y pid=3" becomes "a frontmost=[redacted] pid=3". An empty value gets
// the mark too, and a second pass changes nothing.
std::string redact_frontmost_field(std::string_view line) {
  const size_t key = line.find(kFrontmostKey);
  if (key == std::string_view::npos) return std::string(line);
  const size_t start = key + kFrontmostKey.size();
  size_t end = start;
  while (end < line.size()) {
    // Decodes whole code points so that white space outside ASCII also ends the value.
    auto [c, len] = decode_at(line, end);
    if (util::is_white_space(c)) break;
    end += len;
  }
  std::string out(line.substr(0, start));
  out += kRedacted;
  out += line.substr(end);
  return out;
}

std::string redact_transcript_line(std::string_view line) {
  // Both marks are needed. The whole line is replaced because a transcript can itself contain
  // spaces or further keys, which leaves no reliable end for its value. The replacement holds
  // neither mark, so a second pass leaves it as it is.
  if (line.find(kLateCompletion) != std::string_view::npos && line.find(kTextKey) != std::string_view::npos) {
    return std::string(kLateRedacted);
  }
  return std::string(line);
}

}  // namespace brindor::dictation
