/*
 * Runs one spoken take from microphone to text. start claims a take in takes_, opens the capture
 * and sets an expiry timer; stop, cancel, the timer or a closing window ends it. stop then
 * transcribes the samples and offers them to description_, which may refuse the audio without
 * costing the caller the text.
 */
#include "feedback/recorder.h"

#include <fmt/format.h>

#include "audio/audio_controller.h"
#include "report_intake/working_files.h"
#include "util/fatal.h"
#include "util/log.h"

namespace brindor::feedback {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLog = "brindor::feedback";
constexpr std::string_view kSessionPrefix = "feedback-";
}  // namespace

util::OrderedJson Take::to_json() const {
  util::OrderedJson out;
  out["text"] = text;
  out["audioPath"] = audio_path ? util::OrderedJson(*audio_path) : util::OrderedJson(nullptr);
  out["durationMs"] = duration_ms;
  return out;
}

// Two bytes per sample at 16 kHz: 32,000 bytes are 16,000 samples, so 1000 ms.
uint64_t duration_ms_of(size_t pcm_bytes) { return static_cast<uint64_t>(pcm_bytes / 2) * 1000 / 16'000; }

Recorder::Recorder(Deps deps)
    : deps_(std::move(deps)),
      takes_(dictation::capture_owner::Owner::Feedback),
      description_(deps_.reports_dir / deps_.description_name) {
  if (!deps_.audio || !deps_.recorder_idle || !deps_.calibration_active || !deps_.transcribe || !deps_.run_after) {
    util::fatal("feedback: the recorder needs the audio, the recorder state, the calibration flag, a transcriber and a timer");
  }
}

Takes::CancelCapture Recorder::cancel_capture() const {
  // Captures the audio handle instead of this, so the callback does not depend on the Recorder's
  // lifetime.
  return [audio = deps_.audio] { audio->cancel(); };
}

// Blocks until the audio side answers. The take is claimed before the microphone opens, so a
// cancel can arrive during the wait; started sorts that case from a failed opening.
std::expected<void, RecordError> Recorder::start(std::optional<std::string> window) {
  auto id = takes_.begin(std::move(window), deps_.recorder_idle(), deps_.calibration_active());
  if (!id) return std::unexpected(id.error());
  auto ack = deps_.audio->start_async().wait();
  if (!ack) util::log::warn(kLog, "feedback: recording did not start: {}", ack.error().display());
  switch (takes_.started(*id, ack.has_value(), cancel_capture())) {
    case Started::Running:
      util::log::info(kLog, "feedback: recording a description take");
      // The timer holds only a weak reference and does nothing once the Recorder is gone.
      // weak_from_this needs the Recorder to be owned by a shared_ptr. The id ties the timer to
      // this take, as stop and cancel leave it running.
      deps_.run_after(kTakeExpiry, [weak = weak_from_this(), take = *id] {
        if (auto self = weak.lock()) self->expire(take);
      });
      return {};
    case Started::Cancelled:
      util::log::info(kLog, "feedback: take cancelled while its microphone opened");
      return std::unexpected(RecordError::Cancelled);
    case Started::Microphone:
      break;
  }
  return std::unexpected(RecordError::Microphone);
}

void Recorder::expire(uint64_t id) {
  if (takes_.expire(id, cancel_capture())) util::log::warn(kLog, "feedback: a take nobody stopped was cancelled");
}

std::expected<Take, RecordError> Recorder::stop() {
  auto lease = takes_.take_for_stop();
  if (!lease) return std::unexpected(RecordError::NotRecording);
  // Read before the transcription, which a discard may overtake: with 3 read here and 4 by the
  // time of keep, the take returns its text with no audio path.
  const uint64_t discards = description_.discards();
  auto out = deps_.audio->stop();
  lease.reset();  // the microphone is free once the capture has stopped
  if (!out) {
    util::log::warn(kLog, "feedback: take could not be collected: {}", out.error().display());
    return std::unexpected(RecordError::Microphone);
  }
  // No samples means a microphone error if the stream died, otherwise just an empty take.
  if (out->pcm.empty()) return std::unexpected(out->stream_death ? RecordError::Microphone : RecordError::Empty);
  Take take;
  take.duration_ms = duration_ms_of(out->pcm.size());
  const std::string session = std::string(kSessionPrefix) + util::session_id_at(deps_.now());
  auto text = deps_.transcribe(session, out->pcm);
  if (!text) {
    util::log::warn(kLog, "feedback: take was not transcribed: {}", text.error());
    return std::unexpected(RecordError::Transcribe);
  }
  take.text = std::move(*text);
  if (auto kept = description_.keep(out->pcm, discards)) take.audio_path = kept->string();
  util::log::info(kLog, "feedback: take transcribed ({}ms)", take.duration_ms);
  return take;
}

void Recorder::cancel() {
  if (takes_.cancel(cancel_capture())) util::log::info(kLog, "feedback: take cancelled");
}

void Recorder::on_window_gone(std::string_view window) {
  if (takes_.window_gone(window, cancel_capture())) util::log::info(kLog, "feedback: take cancelled, its window closed");
}

void Recorder::discard_audio() { description_.discard(); }

// Paths that is_working_file does not accept for the reports folder are skipped silently, and
// failed removals are ignored, so one bad entry does not stop the rest.
void Recorder::discard_files(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    const fs::path path(p);
    if (!report_intake::working_files::is_working_file(deps_.reports_dir, path)) continue;
    std::error_code ignored;
    fs::remove(path, ignored);  // a link itself, never its target
  }
}

}  // namespace brindor::feedback
