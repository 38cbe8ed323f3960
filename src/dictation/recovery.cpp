/*
 * Turns a cancelled recording's saved audio into text segment by segment and brings the joined
 * text to one destination. recover waits for the saved take, claims the recorder, builds a host
 * and calls run, which reaches storage, engine and delivery through that host. The segments fill a
 * shared Tally in order; delivery happens once, after the last of them, and the tally then helps
 * decide which rescue clips go and whether the mirror may be removed. Apart from short silences,
 * audio is dropped only after the text is known to be stored, so the order of steps in run
 * matters.
 */
#include "dictation/recovery.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "core/events.h"
#include "core/secrets.h"
#include "dictation/clip_pipeline.h"
#include "dictation/take_context.h"
#include "mirror/readers.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/utf8.h"

namespace brindor::dictation::recovery {

namespace {

using namespace std::chrono_literals;
constexpr std::string_view kTarget = "brindor::dictation::recovery";
constexpr auto kSavedWait = 10s;
constexpr auto kReadyWait = 15s;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

std::string_view destination_name(Destination d) {
  switch (d.kind) {
    case Destination::Kind::Paste: return "Paste";
    case Destination::Kind::History: return "History";
    case Destination::Kind::Clipboard: return "Clipboard";
  }
  return "Paste";
}

// What the segments left behind, in segment order.
struct Tally {
  // Short silences count as transcribed, while gated segments count in neither number. One text,
  // one short silence and one gated segment give transcribed 2 and failed 0 out of 3.
  uint32_t transcribed = 0;
  uint32_t failed = 0;
  std::vector<std::string> texts;
  std::vector<std::pair<PendingClip, TranscribeOutcome>> successes;
  std::vector<PendingClip> silences;
};

bool gated_out(RecoveryHost& host, uint64_t ms, uint32_t peak) {
  // Pure silence is gated even when the host sets no floor; a peak equal to the floor passes.
  if (peak == 0 || ms < host.min_recording_ms()) return true;
  const auto floor = host.silence_floor();
  return floor && peak < *floor;
}

void judge_failure(RecoveryHost& host, Tally& tally, PendingClip clip, const ClientError& error) {
  ++tally.failed;
  util::log::warn(kTarget, "session={} recovered segment failed: {}", clip.session_id, error.display());
  clip.error_code = voice_error_code(error);
  host.mark_failed(clip);
}

void judge(RecoveryHost& host, const RunInput& input, Tally& tally, uint32_t number, PendingClip clip,
           std::expected<TranscribeOutcome, ClientError> answer) {
  if (!answer) return judge_failure(host, tally, std::move(clip), answer.error());
  // An empty answer is believed for a clip up to and including kShortSilenceMaxMs; on longer audio
  // it is treated as a failure, so the clip is kept.
  if (blank(answer->text)) {
    if (clip.duration_ms <= kShortSilenceMaxMs) {
      ++tally.transcribed;
      util::log::info(kTarget, "session={} recovered segment is a short silence ({}ms, no text)", clip.session_id,
                      clip.duration_ms);
      tally.silences.push_back(std::move(clip));
      return;
    }
    ++tally.failed;
    util::log::warn(kTarget, "session={} recovered segment came back empty on {}ms of audio; kept as a failure",
                    clip.session_id, clip.duration_ms);
    clip.error_code = "transcribe_failed";
    host.mark_failed(clip);
    return;
  }
  ++tally.transcribed;
  util::log::info(kTarget, "session={} recovered segment transcribed via {} in {:.0f}ms ({} chars)", clip.session_id,
                  answer->backend, answer->latency_ms, util::code_point_count(answer->text));
  // Paste runs write rows too, which lets is_stored accept them if the paste itself fails.
  // Clipboard runs write none.
  if (input.destination.kind != Destination::Kind::Clipboard) {
    host.write_row(clip, *answer, RowLink{input.key, number}, number == input.segments, input.segments);
  }
  tally.texts.push_back(answer->text);
  tally.successes.emplace_back(std::move(clip), std::move(*answer));
}

void run_segment(RecoveryHost& host, const RunInput& input, Tally& tally, uint32_t index) {
  // Replay counts from 0, while ids and row links count from 1.
  const uint32_t number = index + 1;
  const std::string session_id = segment_session_id(input.key, number);
  auto audio = host.replay(index);
  if (!audio) {
    util::log::warn(kTarget, "session={} recovery replay failed: {}", session_id, audio.error());
    // No clip exists yet, so the count is the only trace the run keeps, and it is enough to hold
    // back the mirror's removal.
    ++tally.failed;
    return;
  }
  const uint64_t ms = pcm_duration_ms(*audio);
  const uint32_t peak = pcm_peak(*audio);
  if (gated_out(host, ms, peak)) {
    util::log::info(kTarget, "session={} recovery segment gated out ({}ms, peak={})", session_id, ms, peak);
    return;
  }
  PendingClip clip;
  clip.session_id = session_id;
  clip.captured_at = input.started_at;
  clip.duration_ms = ms;
  // A sample of -32768 has magnitude 32768, which still fits in 16 unsigned bits.
  clip.peak = static_cast<uint16_t>(std::min<uint32_t>(peak, 0xFFFF));
  clip.language = input.language;
  clip.error_code = std::string(kInFlight);
  // The audio is saved with the in-flight code before the engine sees it, so an interrupted
  // attempt leaves a clip behind. A failed save is logged and the segment is still transcribed.
  if (auto saved = host.save_rescue(clip, *audio); !saved) {
    util::log::warn(kTarget, "session={} recovery rescue save failed: {}", session_id, saved.error());
  }
  auto answer = host.transcribe(clip, *audio);
  judge(host, input, tally, number, std::move(clip), std::move(answer));
}

bool rows_complete(RecoveryHost& host, const RunInput& input, const Tally& tally) {
  if (input.destination.kind == Destination::Kind::Clipboard) return false;
  std::vector<std::string> ids;
  for (const auto& [clip, outcome] : tally.successes) ids.push_back(clip.session_id);
  // Rows are counted back rather than assumed from write_row; 2 present for 3 texts is incomplete,
  // and no text at all is never complete.
  const size_t present = ids.empty() ? 0 : host.rows_present(ids);
  const bool complete = !ids.empty() && present == ids.size();
  if (!complete && !ids.empty()) {
    util::log::warn(kTarget, "session={} recovery History rows: {} of {} present", input.key, present, ids.size());
  }
  return complete;
}

bool is_stored(const RunInput& input, const RunResult& result, bool rows) {
  if (result.text.empty()) return false;
  switch (input.destination.kind) {
    // Either proof is enough for a paste: rows that hold the text, or a paste that went through.
    case Destination::Kind::Paste: return rows || result.pasted;
    case Destination::Kind::History: return rows;
    case Destination::Kind::Clipboard: return result.copied;
  }
  return false;
}

// Handles only segments that gave text or were short silences; failed clips are in neither list
// and keep the code set when they failed.
void settle_clips(RecoveryHost& host, const RunInput& input, const RunResult& result, Tally& tally) {
  if (!result.stored) {
    if (!tally.successes.empty()) {
      util::log::warn(kTarget,
                      "session={} recovered text reached no destination ({}, pasted={}, copied={}); mirror and {} "
                      "rescue pairs kept",
                      input.key, destination_name(input.destination), result.pasted, result.copied,
                      tally.successes.size());
    }
    for (auto& [clip, outcome] : tally.successes) {
      clip.error_code = std::string(kPasteFailedCode);
      host.mark_failed(clip);
    }
  } else if (input.destination.kind == Destination::Kind::Clipboard) {
    for (const auto& [clip, outcome] : tally.successes) host.delete_clip(clip.session_id);
  } else {
    for (const auto& [clip, outcome] : tally.successes) {
      if (auto released = host.release_pair(clip, outcome); !released) {
        util::log::warn(kTarget, "session={} recovered clip not released: {}", clip.session_id, released.error());
      }
    }
  }
  // Silences go whether or not the text was stored, as they hold no words to lose.
  for (const auto& clip : tally.silences) host.delete_clip(clip.session_id);
}

std::optional<std::string> notice_of(const RunInput& input, const RunResult& result) {
  // A removed mirror means there is nothing left to report. With 2 of 3 segments transcribed the
  // notice is the partial one; a complete clipboard copy gets none, though its mirror stays.
  if (result.mirror_removed) return std::nullopt;
  if (result.text.empty()) return std::string(kNoWordsNotice);
  if (result.transcribed < input.segments) return std::string(kPartialNotice);
  return std::nullopt;
}

std::string wait_error_text(const mirror::WaitError& error) {
  switch (error.kind) {
    case mirror::WaitError::Kind::Deleted: return std::string(kDeleted);
    case mirror::WaitError::Kind::StillSaving: return std::string(kStillSaving);
    case mirror::WaitError::Kind::NoFile: return std::string(kNoFile);
    case mirror::WaitError::Kind::UnusableMeta: return std::string(kUnusableMeta);
  }
  return std::string(kNoFile);
}

// The saved take's meta, waited for on the blocking pool.
std::expected<mirror::MirrorMeta, std::string> wait_for_take(util::Runtime& runtime, const std::string& recording_id) {
  // A placeholder error, replaced when the job answers; get() blocks this thread and rethrows what
  // the job threw, which becomes the error text below.
  std::expected<mirror::MirrorMeta, mirror::WaitError> waited = std::unexpected(mirror::WaitError{});
  try {
    waited = runtime.run_blocking([recording_id] { return mirror::wait_for_cancelled(recording_id, kSavedWait); }).get();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("recover task failed: {}", e.what()));
  }
  if (waited) return std::move(*waited);
  util::log::warn(kTarget, "session={} recovery cannot start: {}", recording_id, waited.error().display());
  return std::unexpected(wait_error_text(waited.error()));
}

// The recorder goes back to idle; a delivered text ends the session as a delivered one.
void end_retry(const CommandParts& parts, core::state::RecorderClaim& claim, const RunResult& result) {
  std::optional<core::state::PendingGuardFailure> report;
  if (result.pasted || result.copied) {
    report = claim.finish_session(core::state::SessionOutcome::delivered());
  } else {
    report = claim.finish(core::state::SessionOutcome::nothing());
  }
  if (report) parts.takes.services.telemetry->record_guard_failure(*report);
  parts.takes.services.gates->reconcile_paste_chord();
  core::events::emit_state(parts.app, *parts.takes.state);
}

}  // namespace

std::string recording_key(std::string_view recording_id) { return fmt::format("{}-r", recording_id); }

// Number 3 under key "abc-r" gives "abc-r03"; numbers above 99 simply grow wider.
std::string segment_session_id(std::string_view key, uint32_t number) { return fmt::format("{}{:02}", key, number); }

// 16 two-byte samples make a millisecond, so 48000 bytes give 1500; a partial millisecond is
// dropped.
uint64_t pcm_duration_ms(std::span<const uint8_t> pcm) { return pcm.size() / 32; }

uint32_t pcm_peak(std::span<const uint8_t> pcm) {
  uint32_t peak = 0;
  // Samples are little-endian, so bytes 00 80 read as -32768. The bound skips an odd last byte,
  // and empty audio gives 0.
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>(pcm[i]) | (static_cast<uint16_t>(pcm[i + 1]) << 8));
    const uint32_t magnitude = sample < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(sample)) : static_cast<uint32_t>(sample);
    peak = std::max(peak, magnitude);
  }
  return peak;
}

void RecoveryHost::settle(const std::string& key, uint32_t segments) {
  if (auto stores = recording_stores()) stores->settle(key, segments);
}

RunResult run(RecoveryHost& host, const RunInput& input) {
  Tally tally;
  for (uint32_t index = 0; index < input.segments; ++index) run_segment(host, input, tally, index);

  RunResult result;
  result.text = dictation::long_recording::join_transcripts(tally.texts);
  result.transcribed = tally.transcribed;
  const auto kind = input.destination.kind;
  // At most one of pasted and copied can be true, and empty text reaches neither call.
  result.pasted = kind == Destination::Kind::Paste && !result.text.empty() && host.paste(result.text);
  result.copied = kind == Destination::Kind::Clipboard && !result.text.empty() && host.copy(result.text);
  const bool rows = rows_complete(host, input, tally);
  result.stored = is_stored(input, result, rows);
  settle_clips(host, input, result, tally);
  // The mirror goes only when each segment was transcribed, so one gated segment out of 3 keeps
  // it. A clipboard copy also keeps it, as the text is in no row.
  if (result.stored && kind != Destination::Kind::Clipboard && tally.transcribed == input.segments &&
      tally.failed == 0) {
    host.remove_mirror();
    result.mirror_removed = true;
  }
  host.settle(input.key, input.segments);
  // Has to come after the removal above, because notice_of reads mirror_removed.
  result.notice = notice_of(input, result);
  return result;
}

util::OrderedJson Reply::to_json() const {
  util::OrderedJson j;
  j["recording_id"] = recording_id;
  j["history_recording_id"] = history_recording_id;
  j["segments"] = segments;
  j["transcribed"] = transcribed;
  j["text_chars"] = text_chars;
  j["pasted"] = pasted;
  j["copied"] = copied;
  j["text"] = text;
  j["stored"] = stored;
  // An absent notice is written as null, so the key is present either way.
  j["notice"] = notice ? util::OrderedJson(*notice) : util::OrderedJson(nullptr);
  return j;
}

std::expected<Reply, std::string> recover(const CommandParts& parts, const std::string& recording_id,
                                          Destination destination) {
  // Held as a local until the reply is built, so it covers the wait as well as the run.
  auto reader = mirror::claim_reader(recording_id);
  // Waiting before the recorder is claimed lets a failure return without end_retry.
  auto meta = wait_for_take(*parts.takes.runtime, recording_id);
  if (!meta) return std::unexpected(std::move(meta.error()));

  const std::string key = recording_key(recording_id);
  auto claim = parts.takes.state->try_start_retry(key);
  if (!claim) return std::unexpected(std::string(kBusy));
  core::events::emit_state(parts.app, *parts.takes.state);

  // Boundaries lie between segments: 2 boundaries mean 3 segments, none means 1.
  const auto segments = static_cast<uint32_t>(meta->segment_boundaries.size() + 1);
  util::log::info(kTarget,
                  "session={} recovering a cancelled recording: {} ms, {} segments, complete={}, destination={}",
                  recording_id, meta->duration_ms(), segments, meta->complete, destination_name(destination));
  // A timeout does not end the recovery; the host is told and run still goes through the segments.
  const bool ready = parts.takes.services.engine->wait_until_ready(kReadyWait);

  RunResult result;
  {
    // The block ends the host's life before end_retry gives the recorder back.
    auto host = parts.hosts.host_for(parts.app, parts.takes, *meta, ready);
    result = run(*host, RunInput{.key = key,
                                 .segments = segments,
                                 .started_at = meta->started_at,
                                 .language = core::config::language(parts.takes.config),
                                 .destination = destination});
  }
  end_retry(parts, *claim, result);

  const auto chars = static_cast<uint32_t>(util::code_point_count(result.text));
  util::log::info(kTarget,
                  "session={} recovery done: {}/{} segments, {} chars, pasted={}, copied={}, stored={}, "
                  "mirror_removed={}",
                  recording_id, result.transcribed, segments, chars, result.pasted, result.copied, result.stored,
                  result.mirror_removed);
  if (result.notice) util::log::warn(kTarget, "session={} recovery kept the audio: {}", recording_id, *result.notice);
  return Reply{.recording_id = recording_id,
               .history_recording_id = key,
               .segments = segments,
               .transcribed = result.transcribed,
               .text_chars = chars,
               .pasted = result.pasted,
               .copied = result.copied,
               .text = result.text,
               .stored = result.stored,
               .notice = result.notice};
}

}  // namespace brindor::dictation::recovery
