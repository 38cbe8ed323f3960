#pragma once
// The microphone test: a short take (at most 5 s) the settings page records
// to hear the microphone. It claims the microphone for the test, refuses
// while another user holds it or the recorder is busy, streams the live
// level to the window that started it ("mic_test_level"), and answers the
// take as a 16 kHz mono 16-bit WAV file. The window ends it early with
// stop, abandons it with cancel or by closing.
//
// The take registry here is the least the test needs of the spoken-feedback
// registry: one take at a time, its id, its window, whether its capture has
// started, a cancel asked for before that, and the microphone claim; the
// feedback recorder can take it over as its own registry's microphone-test
// instance.
//
// record() blocks its caller until the take ends; stop, cancel and
// window_gone may be called from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "dictation/capture_owner.h"
#include "util/channel.h"
#include "util/thread.h"

namespace brindor::audio {
class AudioController;
}

namespace brindor::dictation::mic_test {

inline constexpr std::string_view kLevelEvent = "mic_test_level";

enum class RecordError { Busy, Microphone, Empty, Cancelled };
std::string_view kind_word(RecordError error);  // "busy", "microphone", "empty", "cancelled"
// {"kind":"busy"}
std::string error_json(RecordError error);

// The 44-byte header and the samples (16 kHz mono s16le).
std::vector<uint8_t> wav_file(std::span<const uint8_t> pcm);
// "[82,73,70,...]": one number per byte, written in one pass into one buffer.
std::string bytes_json(std::span<const uint8_t> bytes);

enum class StopReason { Stop, Cancel, Ceiling };
std::string_view reason_word(StopReason reason);

// "mic test: take {} stopped by {} after {} ms, loudest sample {}, {}".
std::string stop_line(uint64_t id, StopReason reason, std::span<const uint8_t> pcm, std::string_view level_note);

// Why a test cannot start now. `claim_refused`: the claim itself failed, so
// only the owner is looked at.
std::string refusal(core::state::RecorderState recorder, bool calibration, dictation::capture_owner::Owner owner, bool claim_refused);

// The one pending stop signal: a value means stop, a dropped sender cancel.
class StopSlot {
 public:
  // Drops any older signal (its take sees a cancel).
  util::OneshotReceiver<bool> arm(uint64_t id);
  // Drops the stored signal when it belongs to `id`.
  void clear(uint64_t id);
  void drop_signal();
  // Sends the stop value to the waiting take; false when none waits.
  bool stop();

 private:
  std::mutex mu_;
  std::optional<std::pair<uint64_t, util::OneshotSender<bool>>> slot_;
};

struct Deps {
  std::shared_ptr<audio::AudioController> audio;
  std::shared_ptr<core::state::AppState> recorder;
  std::function<bool()> calibration_active;
  // The automatic input-level control's feed; it drops values itself while off.
  std::function<void(float)> offer_level;
  std::function<std::string()> level_note;
  // "mic_test_level" to the window that started the test; failures ignored.
  std::function<void(const std::string& window, float level)> emit_level;
  std::chrono::milliseconds ceiling{5000};
};

class MicTest {
 public:
  explicit MicTest(Deps deps);

  // The WAV file, or why there is none.
  std::expected<std::vector<uint8_t>, RecordError> record(const std::string& window);
  void stop();
  void cancel();
  // A closed or destroyed window cancels the take it started.
  void window_gone(const std::string& window);

 private:
  struct Take {
    uint64_t id = 0;
    std::string window;
    bool started = false;
    bool cancel_requested = false;
    std::optional<dictation::capture_owner::Lease> claim;
  };
  enum class Started { Go, Cancelled, Failed };

  std::expected<uint64_t, RecordError> begin(const std::string& window);
  Started report_start(uint64_t id, bool capture_started);
  // Removes the take for collection, keeping its claim; nothing when a cancel took it.
  std::optional<dictation::capture_owner::Lease> finish(uint64_t id);
  // Under mu_: ends the current take as cancelled; answers whether there was one.
  bool cancel_locked(std::optional<std::string_view> window);
  // Ends when the capture ends (the audio thread closes the channel).
  util::JoinHandle forward_levels(util::Receiver<float> levels, std::string window);
  std::expected<std::vector<uint8_t>, RecordError> collect(uint64_t id, StopReason reason);

  Deps deps_;
  StopSlot stop_;
  std::mutex mu_;
  std::optional<Take> take_;
  uint64_t next_id_ = 1;
};

}  // namespace brindor::dictation::mic_test
