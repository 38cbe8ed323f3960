#pragma once
// Spoken descriptions for the report form: a take starts on the shared
// microphone (never beside a dictation, a calibration or another owner),
// stops into one transcription by the sidecar, and its audio joins the
// description's WAV file. A take nobody stops is cancelled after 135 s; one
// whose window closes is cancelled at once.
//
// start() and stop() block (the audio thread, the sidecar): call them on a
// blocking worker. cancel(), on_window_gone() and the discards never block
// for long and may run on any thread.
//
// feedback/: takes (the one-take registry over the shared microphone claim), description (the kept PCM and
// its WAV, write_wav), recorder (the take commands' bodies). wire() builds the feedback::Recorder (managed
// state); the dictation's gate asks it whether a take runs, and start-up's window handler hands it every
// close request and destruction first.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/description.h"
#include "feedback/takes.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::audio {
class AudioController;
}

namespace brindor::feedback {

inline constexpr std::chrono::seconds kTakeExpiry{135};

// The answer of a stopped take; keys in the order the form reads them.
struct Take {
  std::string text;
  std::optional<std::string> audio_path;
  uint64_t duration_ms = 0;
  util::OrderedJson to_json() const;  // {"text", "audioPath", "durationMs"}
};

struct Deps {
  std::shared_ptr<audio::AudioController> audio;
  std::function<bool()> recorder_idle;
  std::function<bool()> calibration_active;
  // One plain transcription of the take: its text, or the failure's text.
  std::function<std::expected<std::string, std::string>(const std::string& session, std::span<const uint8_t> pcm)>
      transcribe;
  std::filesystem::path reports_dir;
  std::string description_name;  // this run's description file name
  // Runs the job once after the delay (the runtime's timer; tests keep the job and fire it).
  std::function<void(std::chrono::seconds, std::function<void()>)> run_after;
  std::function<util::SystemTime()> now = [] { return std::chrono::system_clock::now(); };
};

// Built with std::make_shared: the expiry timer holds it weakly.
class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  explicit Recorder(Deps deps);

  // Answers once the microphone is open.
  std::expected<void, RecordError> start(std::optional<std::string> window);
  std::expected<Take, RecordError> stop();
  void cancel();
  void discard_audio();
  // Removes the given report working files, only those directly in the reports folder.
  void discard_files(const std::vector<std::string>& paths);
  // A window's close request or its end.
  void on_window_gone(std::string_view window);
  // A take is begun or running: a dictation must not start.
  bool recording() const { return takes_.busy(); }

  DescriptionAudio& description() { return description_; }

 private:
  void expire(uint64_t id);
  Takes::CancelCapture cancel_capture() const;

  Deps deps_;
  Takes takes_;
  DescriptionAudio description_;
};

// (bytes / 2) x 1000 / 16,000, rounded down.
uint64_t duration_ms_of(size_t pcm_bytes);

}  // namespace brindor::feedback
