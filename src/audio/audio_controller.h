#pragma once
// The handle of the audio thread "merlow-audio", the only owner of the
// microphone stream and of the captured audio. Every operation may be called
// from any thread; the thread serves commands one at a time, in arrival
// order. Operations that wait (wait, stop, probe_pause) wait without a time
// limit: callers on the main thread or in asynchronous tasks run them on a
// blocking worker.
//
// Errors are ClientError values of the audio kind ("audio device error: …"),
// or the no-microphone error when no device can be chosen.
//
//   auto audio = audio::AudioController::spawn(*platform.audio_host);
//   auto handle = audio->start_async(level_tx, silent_tx, mirror);
//   if (auto t = handle.transport.wait()) decide_waiting_cue(*t);
//   if (auto ok = std::move(handle).wait(); !ok) report(ok.error());
//   auto out = audio->stop();   // 16 kHz mono s16le in out->pcm
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture_buf.h"
#include "audio/capture_hooks.h"
#include "audio/mic_rule.h"
#include "audio/mirror_port.h"
#include "core/error.h"
#include "platform/audio_host.h"
#include "util/channel.h"
#include "util/json.h"

namespace brindor::audio {

using core::error::ClientError;

struct StreamDeath {
  std::string error;  // the first error the stream reported
  std::optional<std::string> device;
};

// The audio of one stopped take or of one cut head, 16 kHz mono s16le.
struct CaptureOutput {
  std::optional<uint64_t> take_samples;  // stop: every sample of the take; cut head: none
  std::vector<uint8_t> pcm;
  std::optional<StreamDeath> stream_death;
  std::optional<std::string> device;
  std::optional<std::string> fallback_from;
  std::unique_ptr<FinishedMirror> mirror;
  uint64_t samples = 0;  // device-rate samples (all channels) this pcm was made from
  uint16_t peak = 0;     // the largest absolute sample of pcm (-32768 counts as 32768)
  bool went_silent = false;
  bool lid_closed = false;
  bool bluetooth = false;
  bool continuity = false;
};

// The audio before a cut point, still at the device rate.
struct CutHead {
  Runs chunks;
  std::optional<std::string> device;
  std::optional<std::string> fallback_from;
  std::optional<float> window_rms;
  uint64_t window_offset = 0;
  uint64_t head_samples = 0;
  uint64_t tail_samples = 0;
  uint32_t rate = 0;
  uint16_t channels = 0;

  // Converts on the caller's thread, so the audio thread's reply stays short.
  std::expected<CaptureOutput, ClientError> into_output() &&;
};

struct PauseProbe {
  std::optional<float> quietest_rms;  // quietest 300 ms of the last 3 s
  float rms = 0.0f;                   // over the last 3 s
};

struct CaptureFormat {
  std::string device;         // "?" when the name cannot be read
  std::string sample_format;  // "F32", "I16" or "U16"
  uint32_t sample_rate = 0;
  uint16_t channels = 0;

  // {"device", "sample_rate", "channels", "sample_format"}, in this order.
  util::OrderedJson to_json() const;
  bool operator==(const CaptureFormat&) const = default;
};

// The format of the last successful device capture, process-wide; the fake
// input never sets it.
struct LastCaptureFormat {
  std::mutex mu;
  std::optional<CaptureFormat> value;
};
extern LastCaptureFormat LAST_CAPTURE_FORMAT;
std::optional<CaptureFormat> last_capture_format();
void record_capture_format(CaptureFormat format);

using Ack = std::expected<void, ClientError>;
template <class T>
using Reply = util::OneshotSender<std::expected<T, ClientError>>;

struct AudioCommand {
  struct Start {
    util::OneshotSender<audio::mic_rule::Transport> transport;
    util::OneshotSender<Ack> ack;
    LevelSender level;
    SilentSender silent;
    std::string device;  // the preferred device when the start was sent
    std::shared_ptr<MirrorStart> mirror;
  };
  struct Stop {
    Reply<CaptureOutput> reply;
  };
  struct Cut {
    Reply<CutHead> reply;
  };
  struct Probe {
    Reply<PauseProbe> reply;
  };
  struct Cancel {};
  struct Shutdown {};

  std::variant<Start, Stop, Cut, Probe, Cancel, Shutdown> body;
};

// The unbounded FIFO to the audio thread. Sends fail once the thread ended.
class CommandChannel {
 public:
  // Nothing when queued; the command back when the receiving thread has ended.
  std::optional<AudioCommand> send(AudioCommand command);
  // The next command, waiting at most `wait` (forever when unset); nothing
  // on timeout or when the channel is done (see done()).
  std::optional<AudioCommand> recv(std::optional<std::chrono::milliseconds> wait);
  bool done() const;
  // The receiving thread ends: later sends fail, queued commands are dropped.
  void close_receiver();
  // No command will be sent any more.
  void close_senders();

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<AudioCommand> queue_;
  bool receiver_gone_ = false;
  bool senders_gone_ = false;
};

struct StartHandle {
  util::OneshotReceiver<Ack> ack;
  // One value once the device is chosen; closed without one when no device
  // was chosen, a capture was already running, or the fake input is used.
  util::OneshotReceiver<audio::mic_rule::Transport> transport;

  Ack wait() &&;
};

struct CutHandle {
  util::OneshotReceiver<std::expected<CutHead, ClientError>> reply;
  std::expected<CutHead, ClientError> wait() &&;
};

class AudioController {
 public:
  // Starts the detached thread "merlow-audio" over this host, which must
  // outlive it. A thread that cannot start is fatal.
  static std::shared_ptr<AudioController> spawn(platform::AudioHost& host, CaptureHooks hooks = {});
  // Sends Shutdown: the thread cancels a running capture and ends.
  ~AudioController();
  AudioController(const AudioController&) = delete;
  AudioController& operator=(const AudioController&) = delete;

  // Affects the next start only.
  void set_preferred_device(std::string name);
  std::string preferred_device() const;

  // Does not block.
  StartHandle start_async(LevelSender level = {}, SilentSender silent = {},
                          std::shared_ptr<MirrorStart> mirror = nullptr);
  std::expected<CaptureOutput, ClientError> stop();
  // Returns at once; nothing is reported.
  void cancel();
  std::expected<PauseProbe, ClientError> probe_pause();
  // Does not block.
  CutHandle request_cut();

 private:
  AudioController(std::shared_ptr<CommandChannel> channel, std::function<void(const std::string&)> trace_pick);

  std::shared_ptr<CommandChannel> channel_;
  std::function<void(const std::string&)> trace_pick_;
  mutable std::mutex preferred_mu_;
  std::string preferred_;
};

}  // namespace brindor::audio
