/*
 * Takes one recorded dictation clip from the stopped capture to pasted text, a history row and an
 * archive entry, or to a drop or a failure. spawn_clip_pipeline puts a ClipJob on a worker, where
 * ClipRun::run gets the audio, applies drop_check, waits for the engine, transcribes, and hands
 * over to deliver or fail. The audio is saved to a failed-clip store in the background before
 * transcription, and later steps join that save before they touch its files. Clips of a long
 * recording also take turns by segment: a cut holds its text, and the final clip joins the held
 * texts and pastes them together. When a run ends, its trace is finalized, the take is ended for
 * press clips, and the audio mirror is disposed of.
 */
#include "dictation/clip_pipeline.h"

#include <fmt/format.h>

#include <chrono>

#include "core/events.h"
#include "core/secrets.h"
#include "core/system_state.h"
#include "dictation/delivery.h"
#include "dictation/feedback.h"
#include "dictation/long_recording.h"
#include "dictation/transcript_handler.h"
#include "audio/input_devices.h"
#include "audio/resample.h"
#include "history/archive.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/time.h"
#include "util/text.h"
#include "util/thread.h"
#include "util/utf8.h"

namespace brindor::dictation {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::clip_pipeline";

// The words a trace is finalized with. drop_check also uses the silent_audio and silence_floor
// words as failure-sound reasons, so changing their text changes what play_failure_sound is asked
// for.
constexpr std::string_view kWordOk = "ok";
constexpr std::string_view kWordOkEmpty = "ok_empty";
constexpr std::string_view kWordMinDuration = "cancelled:min_duration";
constexpr std::string_view kWordSilentAudio = "cancelled:silent_audio";
constexpr std::string_view kWordSilenceFloor = "cancelled:silence_floor";
constexpr std::string_view kWordEmptyAudio = "cancelled:empty_audio";
constexpr std::string_view kWordMicDisconnected = "cancelled:mic_disconnected";
constexpr std::string_view kWordAudioStopFailed = "error:audio_stop_failed";

// Reasons handed to play_failure_sound. kSoundEmptyAudio has the same text as kCodeEmptyAudio
// below, but one selects a sound and the other goes out in an error event.
constexpr std::string_view kSoundMicStop = "mic_stop";
constexpr std::string_view kSoundEmptyAudio = "empty_audio";
constexpr std::string_view kSoundPasteFailed = "paste_failed";
constexpr std::string_view kSoundMicDeathEmpty = "mic_death_empty";

constexpr std::string_view kCodeEmptyAudio = "empty_audio";
constexpr std::string_view kMessageNoAudio = "no audio captured";
constexpr std::string_view kCodeAudioStopFailed = "audio_stop_failed";
constexpr std::string_view kCodePasteFailed = "paste_failed";
constexpr std::string_view kCodeAccessibilityDenied = "accessibility_denied";
constexpr std::string_view kCodeHistoryFailed = "history_failed";
constexpr std::string_view kNotReadyText = "engine did not become ready before transcribe";
constexpr std::string_view kActiveModelKey = "active_model_key";
constexpr std::string_view kSnippetKind = "snippet";

// Turns a byte count of captured audio into milliseconds in clip_duration_ms; 64000 bytes give
// 2000 ms.
constexpr uint64_t kBytesPerMs = 32;

// For the log line about the silence floor: 120 prints as Some(120), and no floor prints as None.
std::string optional_text(const std::optional<uint16_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

std::string trimmed(std::string_view text) { return std::string(util::trim(text)); }

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Disposes of the take's mirror when the clip ends.
struct MirrorCleanup {
  // Set at the start of run. The destructor touches it only when finished is set, and run sets
  // that later, so a ClipRun that never ran leaves it null without harm.
  std::shared_ptr<TakeMirror> mirror;
  std::string session_id;
  std::unique_ptr<audio::FinishedMirror> finished;
  // Starts false, so a run that leaves early, by an exception for instance, keeps the mirror.
  // Paths that have dealt with the audio or decided to discard it set it to true.
  bool stored = false;
  // Set on a recording's final clip when an earlier cut could not be stored. It overrides stored:
  // the mirror is then kept even if the final clip itself was delivered.
  bool unstored_segment = false;

  ~MirrorCleanup() {
    if (!finished) return;
    const bool keep = !stored || unstored_segment;
    if (keep) {
      util::log::warn(kTarget, "session={} a segment is stored nowhere else; keeping the mirror in the rescue store",
                      session_id);
    }
    mirror->dispose(session_id, std::move(finished), keep);
  }
};

// One clip's run: the values the stages share.
class ClipRun {
 public:
  // The initializers lean on the order of the fields below: job_ comes first because ctx_ refers
  // into it, and services_, trace_, platform_ and runtime_ are then read through those two. Moving
  // a field up can make it read one that is not built yet.
  explicit ClipRun(ClipJob job)
      : job_(std::move(job)),
        ctx_(*job_.ctx),
        services_(ctx_.services),
        trace_(job_.segment_trace ? job_.segment_trace : active_clip_trace(services_.trace)),
        platform_(*ctx_.platform),
        runtime_(*ctx_.runtime),
        press_(job_.role.is_press_clip()),
        settings_(job_.settings ? *job_.settings : read_take_settings(ctx_.config)) {}

  void run();
  // Public because spawn_clip_pipeline calls it on a run that never started. It must therefore
  // work with held_, language_ and cleanup_ still at their defaults.
  void audio_stop_failed(const ClientError& error);

 private:
  std::expected<audio::CaptureOutput, ClientError> obtain_audio();
  void drop(const ClipDrop& drop, const audio::CaptureOutput& out);
  void end_take(core::state::SessionOutcome outcome);
  std::pair<std::string_view, core::state::SessionOutcome> deliver(inference::transport::TranscribeOutcome transcript,
                                                             const audio::CaptureOutput& out);
  std::pair<std::string, core::state::SessionOutcome> fail(const ClientError& error, const LadderOutcome& ladder,
                                                     uint64_t start_gen, uint64_t end_gen);
  void archive_delivered(const inference::transport::TranscribeOutcome& transcript);
  void keep_unrecorded(const std::string& text);
  void end(std::string_view word, core::state::SessionOutcome outcome, const std::vector<std::string>& unconsumed);
  void failure_sound(std::string_view reason);
  PerfSample sample(uint64_t chars, const inference::transport::TranscribeOutcome* transcript) const;
  std::optional<std::string> failed_engine(const ClientError& error) const;
  // The built-in microphone a note suggests: none with the lid closed or without one.
  std::optional<std::string> builtin_suggestion() const {
    // Without system facts the lid state is passed on as unknown rather than as open.
    if (!platform_.audio_host) return std::nullopt;
    const auto lid = platform_.system_facts ? platform_.system_facts->lid_closed() : std::nullopt;
    return audio::note_suggestion(*platform_.audio_host, lid);
  }

  ClipJob job_;
  TakeContext& ctx_;
  const TakeServices& services_;
  std::shared_ptr<ClipTrace> trace_;
  platform::Platform& platform_;
  util::Runtime& runtime_;
  // Gates what belongs to the user's own stop of a take: the paste, failure sounds, notes, the
  // retry offer and the end_take callback. Other clips only hold their text.
  const bool press_;
  const TakeSettings settings_;

  std::string language_;
  uint64_t duration_ms_ = 0;
  uint16_t peak_ = 0;
  // Starts as an empty buffer, not null, so size and empty checks need no null test. It is shared
  // so that the background save and the transcriber can use the same bytes without a copy.
  ClipBytes pcm_ = std::make_shared<const std::vector<uint8_t>>();
  std::optional<RescueRecord> rescue_;
  // The segment turn, held until this object is destroyed. Members are destroyed in reverse order,
  // so cleanup_ disposes of the mirror before the next segment of the recording may go on.
  std::shared_ptr<void> turn_;
  // Texts of earlier segments, filled for a final clip only. They must end up in the joined text
  // or be passed to settle_held, or the user loses them.
  std::vector<std::string> held_;
  std::string memory_pressure_ = "unknown";
  MirrorCleanup cleanup_;
  bool stream_death_ = false;
};

std::expected<audio::CaptureOutput, ClientError> ClipRun::obtain_audio() {
  // A cut brings its audio along, so the recorder is not stopped for it. Other clips end the live
  // capture here.
  if (!job_.cut_head) return ctx_.audio->stop();
  try {
    // Exceptions from the cut's processing become a ClientError, so run has a single failure path
    // for both sources.
    return std::move(*job_.cut_head).into_output();
  } catch (const std::exception& e) {
    return std::unexpected(ClientError::audio(fmt::format("cut dsp task failed: {}", e.what())));
  }
}

void ClipRun::failure_sound(std::string_view reason) {
  if (!platform_.system_tools) return;
  play_failure_sound(*platform_.system_tools, services_.failure_sound, reason);
}

void ClipRun::end_take(core::state::SessionOutcome outcome) {
  // The callback may be absent, and clips that are not press clips do not end the take.
  if (press_ && job_.end_take) job_.end_take(std::move(outcome));
}

// Without a transcript, as on failures, the model state, latency, snippet and dictionary fields
// keep their defaults.
PerfSample ClipRun::sample(uint64_t chars, const inference::transport::TranscribeOutcome* transcript) const {
  PerfSample s;
  s.stop_latency_ms = trace_->stop_latency_ms();
  s.duration_ms = duration_ms_;
  s.chars = chars;
  s.memory_pressure = memory_pressure_;
  s.language = language_;
  if (transcript) {
    s.model_state = transcript->model_state;
    s.latency_ms = transcript->latency_ms;
    uint64_t snippets = 0;
    // The comparison adds 1 for a match and 0 otherwise: two snippet corrections among five
    // corrections give 2. The sum is capped below before it is narrowed to 32 bits.
    for (const auto& c : transcript->corrections) snippets += c.kind == kSnippetKind;
    s.snippet_expansions = static_cast<uint32_t>(std::min<uint64_t>(snippets, UINT32_MAX));
    s.dictionary_words = services_.telemetry->dictionary_words();
  }
  return s;
}

void ClipRun::run() {
  cleanup_.mirror = services_.mirror;
  cleanup_.session_id = job_.session_id;
  if (platform_.system_facts) memory_pressure_ = core::system_state::memory_pressure_category(*platform_.system_facts);

  // The capture.
  auto captured = obtain_audio();
  // Set before the result of the capture is checked, because audio_stop_failed reports the
  // language too.
  language_ = settings_.language;
  ClipFacts facts;
  facts.min_recording_ms = ctx_.config.min_recording_ms;
  facts.silence_floor = ctx_.config.silence_floor;
  if (captured) {
    pcm_ = std::make_shared<const std::vector<uint8_t>>(std::move(captured->pcm));
    duration_ms_ = clip_duration_ms(job_.role, job_.listen_ms, pcm_->size());
    peak_ = captured->peak;
    stream_death_ = captured->stream_death.has_value();
    facts.bytes = pcm_->size();
    facts.duration_ms = duration_ms_;
    facts.peak = peak_;
    facts.stream_death = stream_death_;
    // A dead stream takes precedence over silence: a microphone that vanished also stops giving
    // sound, and the user should be told about the disconnection.
    facts.silence_verdict = captured->went_silent && !stream_death_;
    // The save starts before the turn is awaited, so a segment queued behind slow earlier ones
    // already has its audio on the way to disk.
    if (early_rescue_due(facts)) {
      rescue_ = spawn_rescue_save(runtime_, job_.session_id, pcm_, duration_ms_, peak_, language_);
    }
  }
  // Segments of a recording go on in order from here. While this clip holds its turn, earlier
  // segments have already held their text or noted a failure, which the two reads of recording
  // state below depend on.
  if (job_.role.kind != ClipRole::Kind::Press) {
    turn_ = services_.segments->wait_turn(job_.role.recording_id, job_.role.segment,
                                          job_.role.kind == ClipRole::Kind::Final);
  }
  // Taken before the capture error is handled, so that a final clip whose audio is lost can still
  // settle the text of its earlier segments.
  if (job_.role.kind == ClipRole::Kind::Final) held_ = services_.segments->take_held(job_.role.recording_id);

  if (!captured) {
    audio_stop_failed(captured.error());
    return;
  }
  auto& out = *captured;
  cleanup_.finished = std::move(out.mirror);
  // Reads the mark that fail leaves for a cut with no complete rescue pair. The recording's mirror
  // is then the remaining source for that segment.
  if (job_.role.kind == ClipRole::Kind::Final && ctx_.unstored_segments->take(job_.role.recording_id)) {
    cleanup_.unstored_segment = true;
  }
  trace_->span("audio_stopped");
  if (job_.role.kind != ClipRole::Kind::Press) {
    util::log::info(kTarget, "session={} long recording {} segment {} ({}): {}ms, {} raw samples", job_.session_id,
                    job_.role.recording_id, job_.role.segment,
                    job_.role.kind == ClipRole::Kind::Cut ? "cut" : "final", duration_ms_, out.samples);
  }

  // The checks.
  if (!pcm_->empty()) util::log::info(kTarget, "session={} pre-transmit: {}ms, peak={}", job_.session_id, duration_ms_, peak_);
  if (auto dropped = drop_check(facts)) {
    drop(*dropped, out);
    return;
  }

  // The engine wait.
  if (stream_death_) emit_mic_death_cue(job_.app, out.stream_death->device, true);
  const std::string ws_address = ctx_.config.server_url;
  // A clip that passed the checks must have a rescue save before the engine is used. Normally the
  // early save has made one; this covers the case where the two conditions differ.
  if (!rescue_) rescue_ = spawn_rescue_save(runtime_, job_.session_id, pcm_, duration_ms_, peak_, language_);
  trace_->span("ready_wait_started");
  const auto& engine = services_.engine;
  // The generation is read before the wait and again after the transcription, so a failure report
  // carries the engine generations on both sides of the attempt.
  const uint64_t start_gen = engine->generation();
  const bool ready = engine->wait_until_ready(kReadyWait);
  trace_->span("ready_wait_finished");

  // The transcription.
  LadderOutcome ladder;
  if (!ready) {
    ladder.result = std::unexpected(ClientError::engine_not_running(std::string(kNotReadyText)));
    // No attempt was made, so none filled this in. fail passes it to supervise_hung as the
    // generation concerned.
    ladder.attempt_generation = start_gen;
  } else {
    trace_->span("transcribe_started");
    ladder = services_.transcriber->transcribe_first(
        ClipRequest{job_.session_id, pcm_, language_, ws_address});
    trace_->span("transcribe_finished");
  }
  trace_->span("outcome_ready");
  const uint64_t end_gen = engine->generation();

  if (ladder.result) {
    auto [word, outcome] = deliver(std::move(*ladder.result), out);
    // Nothing is left to settle on this path, because deliver has already joined the held texts
    // into its own. The failure path below passes held_ instead, so those texts still reach the
    // user.
    end(word, std::move(outcome), {});
    return;
  }
  auto [word, outcome] = fail(ladder.result.error(), ladder, start_gen, end_gen);
  end(word, std::move(outcome), held_);
}

// Drops a clip before the engine is involved. No rescue save exists at this point, since
// early_rescue_due is false whenever drop_check gives a drop.
void ClipRun::drop(const ClipDrop& dropped, const audio::CaptureOutput& out) {
  if (dropped.word == kWordMinDuration) {
    util::log::info(kTarget, "session={} skipped: {}ms < min {}ms", job_.session_id, duration_ms_,
                    ctx_.config.min_recording_ms);
  } else if (!pcm_->empty()) {
    util::log::warn(kTarget, "session={} skipped: peak {} ({}, floor {})", job_.session_id, peak_, dropped.word,
                    optional_text(ctx_.config.silence_floor));
  }
  switch (dropped.cue) {
    // stream_death can be dereferenced here because drop_check gives this cue only when the facts
    // say the stream died.
    case DropCue::MicDisconnected: emit_mic_death_cue(job_.app, out.stream_death->device, false); break;
    case DropCue::Silent: emit_silent_cue(job_.app, out.lid_closed); break;
    case DropCue::None: break;
  }
  if (dropped.empty_audio_error) core::events::emit_error(job_.app, kCodeEmptyAudio, kMessageNoAudio);
  if (press_ && dropped.sound) failure_sound(*dropped.sound);

  // A dropped clip has nothing worth keeping, so its mirror may go, unless an earlier segment of
  // the recording still needs it.
  cleanup_.stored = true;
  // The last clip may be dropped while earlier segments have text. If that text is settled, the
  // take counts as delivered although this clip gave nothing.
  const bool settled = services_.segments->settle_held(job_.app, job_.session_id, *trace_, held_);
  trace_->finalize(dropped.word);
  end_take(settled ? core::state::SessionOutcome::delivered() : core::state::SessionOutcome::nothing());
  services_.telemetry->record_dictation_outcome(DictationOutcome::Skipped, std::nullopt, std::nullopt);
}

void ClipRun::audio_stop_failed(const ClientError& error) {
  core::events::emit_error(job_.app, kCodeAudioStopFailed, error.display());
  trace_->span("outcome_ready");
  // There is no audio to measure, so the listening time stands in. It must be set before sample
  // reads it.
  duration_ms_ = job_.listen_ms;
  services_.telemetry->record_dictation_outcome(DictationOutcome::Failed, std::nullopt, sample(0, nullptr));
  services_.telemetry->record_error(kCodeAudioStopFailed, std::nullopt);
  const bool settled = services_.segments->settle_held(job_.app, job_.session_id, *trace_, held_);
  trace_->finalize(kWordAudioStopFailed);
  end_take(settled ? core::state::SessionOutcome::delivered() : core::state::SessionOutcome::nothing());
}

std::pair<std::string_view, core::state::SessionOutcome> ClipRun::deliver(inference::transport::TranscribeOutcome transcript,
                                                                    const audio::CaptureOutput& out) {
  const auto arrived = std::chrono::steady_clock::now();
  trace_->span("transcript_received");
  util::log::info(kTarget, "session={} transcribed via {} in {:.0f}ms ({} chars)", job_.session_id,
                  transcript.backend, transcript.latency_ms, util::code_point_count(transcript.text));
  const auto& role = job_.role;
  // The emptiness test below uses the joined text, so a final clip with no words of its own still
  // pastes what earlier segments held.
  std::string joined = role.kind == ClipRole::Kind::Final ? services_.segments->join(held_, transcript.text)
                                                          : transcript.text;
  if (joined.empty()) {
    // Wait for the background save before deleting, or it could write the clip again after the
    // deletion.
    if (rescue_) join_rescue_save(*rescue_);
    history::pending::delete_clip(job_.session_id);
    emit_transcript(job_.app, transcript, duration_ms_);
    services_.telemetry->record_dictation_outcome(DictationOutcome::Empty, transcript.backend, sample(0, &transcript));
    if (press_ && stream_death_) failure_sound(kSoundMicDeathEmpty);
    cleanup_.stored = true;
    return {kWordOkEmpty, core::state::SessionOutcome::nothing()};
  }

  const int64_t unix_now = static_cast<int64_t>(util::unix_seconds(std::chrono::system_clock::now()));
  // Without an accessibility service this is false, and the clip is then counted as failed in
  // telemetry even when the handler reported no error.
  const bool trusted = platform_.accessibility && platform_.accessibility->is_trusted();
  // Two versions from here on: delivered carries the joined text for the interface, while
  // transcript keeps this clip's own text for its history row, archive entry and telemetry.
  inference::transport::TranscribeOutcome delivered = transcript;
  delivered.text = joined;

  // The paste comes before every piece of bookkeeping.
  std::optional<dictation::target_app::Delivery> delivery;
  std::optional<ClientError> handler_error;
  if (press_) {
    auto handled = ctx_.transcript_handler->handle_attributed(joined);
    if (!handled) {
      handler_error = handled.error();
    } else {
      delivery = std::move(*handled);
    }
  } else {
    // Holds this segment's own text under its number, for the final clip to collect. An empty
    // segment has returned above and holds nothing.
    services_.segments->hold(role.recording_id, role.segment, transcript.text);
  }
  const bool handled_ok = !handler_error;
  // press_target is consulted only when the handler named no app. For clips other than cuts it
  // takes the value out of the shared slot, so it should be called once per clip.
  std::optional<dictation::target_app::TargetApp> target =
      delivery && delivery->app ? delivery->app : role.press_target(ctx_);

  const uint64_t joined_chars = util::code_point_count(joined);
  if (!job_.segment_trace) services_.trace->note_delivery(joined_chars, press_ && handled_ok);
  // A paste error does not end the run: the history row is still written below, so the text is not
  // lost with the paste.
  if (handler_error) {
    core::events::emit_error(job_.app, kCodePasteFailed, handler_error->display());
    if (press_) failure_sound(kSoundPasteFailed);
  } else if (press_) {
    trace_->span("paste_dispatched");
    const std::string merged =
        role.kind == ClipRole::Kind::Final ? fmt::format(", {} segments merged", role.segment) : std::string();
    util::log::info(kTarget, "session={} auto-paste dispatched {}ms after transcription ({} chars{})",
                    job_.session_id, ms_since(arrived), joined_chars, merged);
  } else {
    util::log::info(kTarget, "session={} segment text held for the recording's final paste ({} chars)",
                    job_.session_id, util::code_point_count(transcript.text));
  }

  TranscriptLink link;
  // For a final clip role.segment is the segment count, as final_clip stores it: a recording made
  // with a count of 3 gives 3 here and also 3 as the segment in the recording link.
  if (role.kind == ClipRole::Kind::Final) link.final_segment_count = static_cast<uint32_t>(role.segment);
  if (role.kind != ClipRole::Kind::Press) link.recording = std::make_pair(role.recording_id, role.segment);
  if (press_) link.paste_text = joined;
  link.keep_history = settings_.keep_history;
  auto recorded = apply_successful_transcript_linked(ctx_, transcript, unix_now, duration_ms_, job_.session_id,
                                                     target, link);
  if (!recorded) {
    util::log::warn(kTarget, "session={} history row failed: {}; the clip and its text stay in the failed-clip store",
                    job_.session_id, recorded.error().message);
  }
  emit_transcript(job_.app, delivered, duration_ms_);

  // Counts this clip's own characters, not the joined ones, because each cut reports its own. With
  // 100 characters held and 40 in the final clip, this sample says 40.
  const auto perf = sample(util::code_point_count(transcript.text), &transcript);
  if (trusted && handled_ok) {
    services_.telemetry->record_dictation_outcome(DictationOutcome::Delivered, transcript.backend, perf);
    if (press_) {
      // At most one note per clip, with Bluetooth first.
      if (bluetooth_note_due(out.bluetooth)) {
        emit_note(job_.app, kNoteBluetooth, builtin_suggestion());
      } else if (continuity_note_due(out.continuity)) {
        emit_note(job_.app, kNoteContinuity, builtin_suggestion());
      }
    }
  } else {
    services_.telemetry->record_dictation_outcome(DictationOutcome::Failed, transcript.backend, perf);
    // A missing permission is reported in preference to the paste error when both apply.
    services_.telemetry->record_error(trusted ? kCodePasteFailed : kCodeAccessibilityDenied, transcript.backend);
  }

  // Both branches below work on the files of the rescue save, so it must have finished: the
  // archive adopts the audio file, and keep_unrecorded rewrites the metadata that the save also
  // writes.
  if (rescue_) join_rescue_save(*rescue_);
  if (recorded) {
    archive_delivered(transcript);
  } else {
    keep_unrecorded(transcript.text);
  }
  cleanup_.stored = true;
  return {kWordOk, core::state::SessionOutcome::delivered()};
}

void ClipRun::archive_delivered(const inference::transport::TranscribeOutcome& transcript) {
  const auto settings = core::secrets::load();
  const bool forever = settings.privacy.archive_retention_days == core::secrets::kRetentionForever;
  // Copied into the background jobs below, so it captures the retention choice by value. With
  // unlimited retention it does nothing.
  auto sweep = [forever] {
    if (!forever) history::archive::enforce_retention(history::archive::kRetentionSecs);
  };
  // With recovery audio off, the clip is deleted instead of archived. The sweep still runs, so
  // older entries go on expiring.
  if (!settings.privacy.keep_recovery_audio) {
    auto app = job_.app;
    auto job = [sweep, app] {
      sweep();
      app.emit(history::archive::kArchiveChanged);
    };
    runtime_.spawn_blocking(job);
    history::pending::delete_clip(job_.session_id);
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  history::archive::ArchiveEntry entry;
  entry.session_id = job_.session_id;
  // The capture time comes from the rescue record, which was stamped when the save was started;
  // without one it is 0.
  entry.captured_at = rescue_ ? rescue_->clip.captured_at : 0;
  entry.duration_ms = duration_ms_;
  entry.peak = peak_;
  entry.language = language_;
  const int64_t transcribed_at = static_cast<int64_t>(util::unix_seconds(std::chrono::system_clock::now()));
  std::optional<std::string> model_key = services_.engine->loaded_model_key();
  // With history off the entry keeps the audio and the model details but an empty text.
  entry.versions.push_back({settings.privacy.keep_history ? transcript.text : std::string(), transcript.backend,
                            transcript.latency_ms, transcribed_at, std::move(model_key)});
  // Runs on this thread because the metadata may be deleted only once the result is known. The
  // sweep, which nothing here waits for, goes to a worker.
  auto adopted = history::archive::adopt_wav(history::pending::wav_path_for(job_.session_id), job_.session_id, entry);
  if (!adopted) util::log::warn(kTarget, "session={} archive adopt failed: {}", job_.session_id, adopted.error().message);
  const uint64_t adopt_ms = ms_since(began);
  auto app = job_.app;
  const std::string session = job_.session_id;
  // Everything is captured by value, since the job can outlive this run. The total logged is taken
  // when the job ends, so it also includes the time spent waiting for a worker.
  auto job = [sweep, app, session, began, adopt_ms] {
    const auto sweep_began = std::chrono::steady_clock::now();
    sweep();
    const uint64_t sweep_ms = ms_since(sweep_began);
    app.emit(history::archive::kArchiveChanged);
    util::log::info(kTarget,
                    "session={} archive bookkeeping took {}ms (off paste path), {}ms of it on the recorder path, "
                    "retention sweep {}ms",
                    session, ms_since(began), adopt_ms, sweep_ms);
  };
  runtime_.spawn_blocking(job);
  // A failed adopt leaves the failed-clip pair as the only copy of the audio: keep it.
  if (adopted) history::pending::delete_meta(job_.session_id);
}

// The history did not take the row: the failed-clip pair keeps the audio and
// the text, and the archive step, which would remove the pair, is skipped.
void ClipRun::keep_unrecorded(const std::string& text) {
  history::pending::PendingClip clip;
  // Start from the saved record, so that capture time, duration, peak and language survive the
  // rewrite; the error code replaces the in-flight mark.
  if (rescue_) clip = rescue_->clip;
  clip.session_id = job_.session_id;
  clip.error_code = std::string(kCodeHistoryFailed);
  clip.transcript = text;
  if (auto saved = history::pending::save_meta(job_.session_id, clip); !saved) {
    util::log::warn(kTarget, "session={} pending meta update failed: {}", job_.session_id, saved.error().message);
    return;
  }
  job_.app.emit(kPendingClipEvent, clip.to_json());
}

// Finds the engine key a retry offer must name, from the most direct source to the least: the
// error itself, the catalog's active model, then the key reported at readiness. Without a key,
// fail shows a plain error instead of the offer.
std::optional<std::string> ClipRun::failed_engine(const ClientError& error) const {
  if (error.engine) {
    if (auto named = trimmed(*error.engine); !named.empty()) return named;
  }
  auto catalog = services_.engine->fetch_catalog(kCatalogLimit);
  if (!catalog) {
    util::log::warn(kTarget, "retry offer: failed engine unknown and catalog unavailable: {}", catalog.error());
    // A hung sidecar has been killed by now and cannot answer; the key it
    // reported when it became ready names the engine that failed.
    return services_.engine->loaded_model_key();
  }
  if (!catalog->is_object()) return std::nullopt;
  auto it = catalog->find(kActiveModelKey);
  if (it == catalog->end() || !it->is_string()) return std::nullopt;
  auto key = trimmed(it->get<std::string>());
  if (key.empty()) return std::nullopt;
  return key;
}

std::pair<std::string, core::state::SessionOutcome> ClipRun::fail(const ClientError& error, const LadderOutcome& ladder,
                                                            uint64_t start_gen, uint64_t end_gen) {
  const std::string code = voice_error_code(error);
  // The interface may be given another code and message than the error's own. The failed-clip
  // record follows what is shown, while the trace word and the sound keep the first code.
  auto [shown_code, message] = services_.gates->model_ui(job_.app, code, error.display());
  // Read once, before supervise_hung may kill the engine, so the telemetry code and the suspicion
  // flag describe the state at the time of the failure and agree with each other.
  const bool exited = services_.engine->exited();
  const std::string tcode = telemetry_error_code(error, exited);
  const bool suspect = exit_suspect(error, exited);

  // Join before save_meta below, or the background save could put the in-flight mark back over the
  // error code.
  const bool saved = rescue_ && join_rescue_save(*rescue_);
  history::pending::PendingClip clip;
  if (rescue_) clip = rescue_->clip;
  clip.error_code = shown_code;
  bool meta_saved = false;
  if (auto rewritten = history::pending::save_meta(job_.session_id, clip); rewritten) {
    meta_saved = true;
  } else {
    util::log::warn(kTarget, "session={} pending meta update failed: {}", job_.session_id, rewritten.error().message);
  }
  job_.app.emit(kPendingClipEvent, clip.to_json());
  // Both halves are needed: audio without metadata, or metadata without audio, does not count as
  // stored, and the mirror is then kept.
  cleanup_.stored = saved && meta_saved;
  if (!cleanup_.stored && job_.role.kind == ClipRole::Kind::Cut) {
    util::log::warn(kTarget, "session={} segment failed with no rescue pair; the recording's mirror will be kept",
                    job_.session_id);
    // The recording's final clip collects this mark in run. It cannot miss it, because this clip
    // still holds its turn.
    ctx_.unstored_segments->note(job_.role.recording_id);
  }

  const auto verdict = services_.supervisor->supervise_hung(error, ladder.attempt_generation, 1);

  core::state::SessionOutcome outcome = core::state::SessionOutcome::nothing();
  bool offered = false;
  // A retry needs the saved audio, so the offer depends on cleanup_.stored as well as on the kind
  // of error. Either the offer or the error event goes out, not both.
  if (error.kind == ClientError::Kind::OnDeviceStopped && cleanup_.stored && press_) {
    if (auto engine_key = failed_engine(error)) {
      emit_retry_offer(job_.app, error.cause);
      // Failed1 once the supervisor says the budget is spent, Failed0 before that.
      const auto kind = verdict.budget_spent ? core::state::SessionOutcome::Kind::Failed1 : core::state::SessionOutcome::Kind::Failed0;
      outcome = core::state::SessionOutcome::failed(kind, verdict.generation, *engine_key, static_cast<uint8_t>(error.cause),
                                              core::state::PendingGuardFailure{*engine_key, error.cause});
      offered = true;
    }
  }
  if (!offered) core::events::emit_error(job_.app, shown_code, message);

  services_.telemetry->record_dictation_outcome(DictationOutcome::Failed, std::nullopt, sample(0, nullptr));

  FailureReport report;
  report.backend = settings_.backend;
  report.start_generation = start_gen;
  report.end_generation = end_gen;
  report.first_guard = ladder.first_guard;
  report.fallback = ladder.fallback;
  report.retry_offered = offered;
  report.telemetry_code = tcode;
  report.exit_suspect = suspect;
  // Copies of the supervisor, the app handle and the report go into the job, because this run may
  // be gone when it executes.
  auto supervisor = services_.supervisor;
  auto app = job_.app;
  auto supervise = [supervisor, app, report] { supervisor->after_failure(app, report); };
  runtime_.spawn_blocking(supervise);

  // With held texts the failure sound is left out, since end is about to settle them for the user.
  if (press_ && held_.empty()) failure_sound(code);
  // The code is built at run time, so it is returned as an owning string; deliver can return a
  // view because its words are constants.
  return {code, std::move(outcome)};
}

void ClipRun::end(std::string_view word, core::state::SessionOutcome outcome, const std::vector<std::string>& unconsumed) {
  const bool settled = services_.segments->settle_held(job_.app, job_.session_id, *trace_, unconsumed);
  trace_->finalize(word);
  // Only an outcome of Nothing is raised to delivered. A failed outcome stays, even if held text
  // was settled, because it carries the data for the retry.
  if (settled && outcome.kind == core::state::SessionOutcome::Kind::Nothing) outcome = core::state::SessionOutcome::delivered();
  end_take(std::move(outcome));
}

}  // namespace

ClipRole ClipRole::final_clip(std::string recording_id, uint32_t segment_count) {
  ClipRole r;
  r.kind = Kind::Final;
  r.recording_id = std::move(recording_id);
  r.segment = segment_count;
  return r;
}

ClipRole ClipRole::cut(std::string recording_id, uint64_t segment, std::optional<dictation::target_app::TargetApp> target) {
  ClipRole r;
  r.kind = Kind::Cut;
  r.recording_id = std::move(recording_id);
  r.segment = segment;
  r.segment_target = std::move(target);
  return r;
}

std::optional<dictation::target_app::TargetApp> to_target(const std::optional<FrontAtStart>& slot) {
  // An app without a usable bundle id is treated as no target at all, while a blank name merely
  // leaves the name unset.
  if (!slot || util::is_blank(slot->bundle_id)) return std::nullopt;
  dictation::target_app::TargetApp out;
  out.bundle_id = std::string(util::trim(slot->bundle_id));
  if (auto name = std::string(util::trim(slot->name)); !name.empty()) out.name = std::move(name);
  return out;
}

std::optional<dictation::target_app::TargetApp> ClipRole::press_target(TakeContext& ctx) const {
  // A cut uses the target recorded for its segment and leaves the shared slot alone, so the final
  // clip can still take it.
  if (kind == Kind::Cut) return segment_target;
  return to_target(ctx.target_app.take());
}

uint64_t clip_duration_ms(const ClipRole& role, uint64_t listen_ms, size_t audio_bytes) {
  // Only a plain press trusts the listening time. Cuts and final clips are measured by their own
  // audio: 96000 bytes are 3000 ms, and a remainder under 32 bytes is dropped.
  if (role.kind == ClipRole::Kind::Press) return listen_ms;
  return audio_bytes / kBytesPerMs;
}

uint16_t clip_peak(std::span<const uint8_t> pcm) { return audio::pcm16_peak(pcm); }

// Decides whether a clip is worth transcribing; nullopt means go on. The first matching rule wins,
// so a clip that is both too short and silent is reported as too short. The words and sounds are
// views of constants and stay valid in the result.
std::optional<ClipDrop> drop_check(const ClipFacts& f) {
  if (f.bytes == 0) {
    // With no bytes the cause is sought in the order disconnected, silent, unexplained. The
    // unexplained case alone asks for an error event.
    if (f.stream_death) return ClipDrop{kWordMicDisconnected, DropCue::MicDisconnected, kSoundMicStop, false};
    if (f.silence_verdict) return ClipDrop{kWordSilentAudio, DropCue::Silent, kWordSilentAudio, false};
    return ClipDrop{kWordEmptyAudio, DropCue::None, kSoundEmptyAudio, true};
  }
  const DropCue heard = f.stream_death ? DropCue::MicDisconnected : f.silence_verdict ? DropCue::Silent : DropCue::None;
  // A short clip from a working microphone is dropped without cue or sound: 250 ms against a
  // minimum of 300 is likely an accidental tap. A clip of exactly 300 ms passes.
  if (f.duration_ms < f.min_recording_ms) {
    std::optional<std::string_view> sound;
    if (heard != DropCue::None) sound = kSoundMicStop;
    return ClipDrop{kWordMinDuration, heard, sound, false};
  }
  if (f.silence_verdict || f.peak == 0) {
    const DropCue cue = f.stream_death ? DropCue::MicDisconnected : DropCue::Silent;
    return ClipDrop{kWordSilentAudio, cue, kWordSilentAudio, false};
  }
  // The comparison is strict: with a floor of 200, a peak of 199 is dropped and 200 passes.
  // Without a floor the check is skipped.
  if (f.silence_floor && f.peak < *f.silence_floor) {
    const DropCue cue = f.stream_death ? DropCue::MicDisconnected : DropCue::None;
    return ClipDrop{kWordSilenceFloor, cue, kWordSilenceFloor, false};
  }
  return std::nullopt;
}

bool early_rescue_due(const ClipFacts& f) {
  // True exactly when drop_check would let the clip through, and the two must be changed together.
  // If this were looser, a dropped clip would leave its audio in the failed-clip store, because
  // drop does not delete it.
  return f.peak > 0 && f.bytes > 0 && f.duration_ms >= f.min_recording_ms &&
         (!f.silence_floor || f.peak >= *f.silence_floor) && !f.silence_verdict;
}

std::string voice_error_code(const ClientError& error) {
  using K = ClientError::Kind;
  switch (error.kind) {
    case K::CloudSlow: return "cohere_unavailable";
    case K::OnDeviceStopped: return std::string(core::state::cause_word(error.cause));
    case K::ModelNotInstalled: return "model_not_installed";
    case K::EngineNotRunning: return "inference_not_ready";
    // Transport and backend errors both end up here; telemetry_error_code tells them apart.
    default: return "transcribe_failed";
  }
}

std::string telemetry_error_code(const ClientError& error, bool sidecar_exited) {
  using K = ClientError::Kind;
  switch (error.kind) {
    case K::Transport: return "transport_failed";
    case K::Backend: return "backend_error";
    case K::OnDeviceStopped: return std::string(core::state::cause_word(error.cause));
    // Telemetry separates an engine that has exited from one that is not ready yet, a difference
    // voice_error_code does not show.
    case K::EngineNotRunning: return sidecar_exited ? "sidecar_exited" : "inference_not_ready";
    default: return voice_error_code(error);
  }
}

bool exit_suspect(const ClientError& error, bool sidecar_exited) {
  // A transport error always raises the suspicion that the engine is going down. An engine that is
  // not running raises it only while no exit has been seen, since a known exit needs no suspicion.
  if (error.kind == ClientError::Kind::Transport) return true;
  return error.kind == ClientError::Kind::EngineNotRunning && !sidecar_exited;
}

// Returns at once; the write happens on a worker and join_rescue_save collects its result. The
// task holds the audio by shared pointer and a copy of the record, so it does not depend on the
// caller staying alive.
RescueRecord spawn_rescue_save(util::Runtime& runtime, const std::string& session_id, ClipBytes audio,
                               uint64_t duration_ms, uint16_t peak, const std::string& language) {
  RescueRecord record;
  record.clip.session_id = session_id;
  record.clip.captured_at = static_cast<int64_t>(util::unix_seconds(std::chrono::system_clock::now()));
  record.clip.duration_ms = duration_ms;
  record.clip.peak = peak;
  record.clip.language = language;
  record.clip.error_code = std::string(history::pending::kInFlight);
  // A packaged_task can only be moved. Holding it by shared pointer lets the lambda below be
  // copied, as a std::function requires.
  auto task = std::make_shared<std::packaged_task<std::expected<void, util::IoError>()>>(
      [clip = record.clip, samples = std::move(audio)] {
        return history::pending::save(clip.session_id, *samples, clip);
      });
  // A shared future makes the record copyable and lets its result be read more than once, also
  // through a const reference.
  record.task = task->get_future().share();
  runtime.spawn_blocking([task] { (*task)(); });
  return record;
}

bool join_rescue_save(const RescueRecord& record) {
  try {
    // Blocks until the save has finished and rethrows what it threw. A task destroyed without
    // running gives a broken promise, which the catch below turns into false as well.
    auto saved = record.task.get();
    if (saved) return true;
    util::log::warn(kTarget, "session={} pending save failed: {}", record.clip.session_id, saved.error().message);
  } catch (const std::exception& e) {
    util::log::warn(kTarget, "session={} pending save task failed: {}", record.clip.session_id, e.what());
  }
  return false;
}

// Runs the whole clip on the calling thread, including the engine wait. The temporary dies at the
// end of the statement, which disposes of the mirror and then passes the segment turn.
void run_clip_pipeline(ClipJob job) { ClipRun(std::move(job)).run(); }

namespace {

// A segment whose clip never ran still takes and passes its turn, on a thread
// of its own (the pool refused work): later segments and the recording's
// final clip must not wait for it forever.
void pass_unserved_turn(const ClipJob& job) {
  if (job.role.kind == ClipRole::Kind::Press) return;
  auto segments = job.ctx->services.segments;
  // The thread is detached, so it owns copies of what it needs. Discarding the result gives the
  // turn up as soon as it is granted.
  auto pass = [segments, id = job.role.recording_id, n = job.role.segment, final = job.role.kind == ClipRole::Kind::Final] {
    (void)segments->wait_turn(id, n, final);
  };
  if (auto thread = util::spawn_named("segment-turn", pass)) {
    thread->detach();
  } else {
    util::log::error(kTarget, "session={} segment {} turn could not be passed on", job.role.recording_id, job.role.segment);
  }
}

}  // namespace

void spawn_clip_pipeline(ClipJob job) {
  // Copied out first, because the job, and with it the context pointer, is moved into the call
  // below.
  auto runtime = job.ctx->runtime;
  spawn_clip_pipeline(std::move(job), [runtime](std::function<void()> body) { runtime->spawn_blocking(std::move(body)); });
}

void spawn_clip_pipeline(ClipJob job, const PipelineStarter& start) {
  // Shared so that the body can be copied and the job is still here if start throws. A starter
  // must therefore throw only before it runs the body, which moves the job out.
  auto shared = std::make_shared<ClipJob>(std::move(job));
  try {
    start([shared] { run_clip_pipeline(std::move(*shared)); });
  } catch (const std::exception& e) {
    util::log::error(kTarget, "session={} the clip pipeline could not start: {}", shared->session_id, e.what());
    // Without a cut the capture is still open and nobody else would end it. For a cut the recorder
    // is left alone.
    if (!shared->cut_head) shared->ctx->audio->cancel();
    // Must come before the next line, which moves the job away.
    pass_unserved_turn(*shared);
    // Reports the failure and ends the take, so a session whose worker never started does not stay
    // open.
    ClipRun(std::move(*shared)).audio_stop_failed(ClientError::audio(fmt::format("the clip could not be processed: {}", e.what())));
  }
}

}  // namespace brindor::dictation
