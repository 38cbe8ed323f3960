#pragma once
// The microphone through a PulseAudio server (PipeWire desktops serve the
// same protocol through pipewire-pulse), on libpulse's asynchronous API with
// its threaded main loop.
//
// Devices are the server's sources without the monitors of its sinks; a
// device id is the source's index, valid while the source exists. A record
// stream takes the source's own rate and channel count, as 32-bit floats, in
// fragments of about 10 ms. The stream is pinned to its source: when the
// source goes away the stream fails with kSourceGone instead of moving to
// another one, and when the server goes away every stream fails with a text
// that names the server.
//
// Every call waits at most `wait` for the server. After the server went away
// the next call connects anew, so a restarted server serves the next take.
// Threads: the data, error and device-change callbacks run on the main loop's
// thread, one at a time, with the loop's lock held; they must not call the
// host. The read callback hands the server's own memory to the data callback,
// without allocating or waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_host.h"
#include "platform/mic_volume.h"
#include "platform/output_route.h"
#include "platform/system_audio.h"

namespace brindor::platform::posix {

struct PulseSource {
  AudioDeviceId id = 0;     // the server's source index
  std::string name;         // the server's stable name, "alsa_input.usb-..."
  std::string description;  // what a person sees, "USB Microphone Mono"
  StreamConfig config;      // native rate and channels, as F32
  std::optional<uint32_t> transport;
  bool is_monitor = false;
};

// Counts over the host's life, for benchmarks and logs.
struct PulseCaptureStats {
  uint64_t blocks = 0;
  uint64_t samples = 0;       // delivered, all channels
  uint64_t samples_lost = 0;  // in holes the server reported (delivered as silence)
  uint64_t overflows = 0;     // times the server dropped data it could not hand over
};

class PulseAudioHost final : public AudioHost {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{3000};
  static constexpr std::chrono::milliseconds kFragment{10};
  static constexpr std::string_view kSourceGone = "the input device is no longer available";

  // Connects to the server libpulse would use (PULSE_SERVER, client.conf,
  // the user's runtime folder), never starting one; the error names it.
  static std::expected<std::unique_ptr<PulseAudioHost>, std::string> connect(
      std::chrono::milliseconds wait = kDefaultWait);
  ~PulseAudioHost() override;

  // Every source the server has, monitors included, in index order.
  std::expected<std::vector<PulseSource>, std::string> sources();
  PulseCaptureStats stats() const;
  // The input levels of this server's sources, on the same connection.
  std::unique_ptr<MicVolumeHal> mic_volume();
  // Meeting audio and the output route of this server, on the same connection.
  std::unique_ptr<SystemAudio> system_audio();
  std::unique_ptr<OutputRoute> output_route();

  // AudioHost
  std::vector<AudioDeviceId> input_devices() override;
  std::optional<AudioDeviceId> default_input_device() override;
  std::optional<std::string> device_name(AudioDeviceId device) override;
  std::optional<uint32_t> transport_type(AudioDeviceId device) override;
  std::expected<StreamConfig, std::string> default_input_config(AudioDeviceId device) override;
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(AudioDeviceId device,
                                                                              const StreamConfig& config,
                                                                              InputDataCallback on_data,
                                                                              InputErrorCallback on_error) override;
  std::optional<uint64_t> add_device_listener(DeviceChangeListener listener) override;
  void remove_device_listener(uint64_t token) override;

  struct Core;

 private:
  explicit PulseAudioHost(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace brindor::platform::posix
