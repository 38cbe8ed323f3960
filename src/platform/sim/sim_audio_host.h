#pragma once
// The in-process audio host: scripted input devices whose streams deliver,
// on the host's own input thread, exactly the blocks, errors and pauses a test
// queues, and record what was asked of them.
//
//   SimAudioHost host;
//   host.add_input({.id = 7, .name = "USB Mic", .transport = kTransportUsb,
//                   .config = StreamConfig{44100, 2, SampleFormat::I16}});
//   host.set_default_input(7);
//   host.feed(7, std::vector<int16_t>(882, 0));   // one 10 ms block of zeros
//   host.fail(7, "overrun");                      // the error callback
//   host.wait_drained(7, 2s);                     // every step handled
//
// Each device has one script, a FIFO of steps. The stream that played last on
// a device takes the steps, in order, as soon as they are queued; a stream
// that is not playing takes nothing, and steps wait for the next stream. A
// disconnect reports the error and ends delivery for that stream: later steps
// of its script are dropped unseen. A device with a live signal delivers it,
// paced in real time, whenever its script is empty.
//
// Device-change notices: add_input and remove_input tell the listeners
// DeviceList, set_default_input tells DefaultInput, and notify() sends any
// notice (a service restart). The sim calls listeners on the caller's thread,
// outside its lock. stall_listings(true) holds every input_devices() call
// until stall_listings(false), like a sound service that stopped answering.
//
// All members are thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace brindor::platform::sim {

struct SimInputDevice {
  AudioDeviceId id = 0;
  std::optional<std::string> name;                  // nothing: the name cannot be read
  std::optional<uint32_t> transport = kTransportBuiltIn;  // nothing: unreadable
  std::expected<StreamConfig, std::string> config = StreamConfig{48000, 1, SampleFormat::F32};
  std::optional<std::string> build_error;           // build_input_stream fails with it
  std::optional<std::string> play_error;            // play() fails with it
};

// A looping signal, interleaved floats in -1..1, delivered in blocks of
// block_frames frames at the stream's rate (converted to its sample format:
// F32, I16 and U16; other formats get no live signal).
struct SimLiveSignal {
  std::vector<float> loop;
  size_t block_frames = 480;
};

struct SimStreamRecord {
  AudioDeviceId device = 0;
  StreamConfig config;
  bool played = false;
  bool released = false;
  uint64_t blocks_delivered = 0;
  uint64_t errors_delivered = 0;
};

class SimAudioHost final : public AudioHost {
 public:
  static constexpr std::string_view kDisconnectText = "the input device is no longer available";

  SimAudioHost();
  ~SimAudioHost() override;

  // Devices. add_input replaces a device with the same id.
  void add_input(SimInputDevice device);
  // Removes the device; a stream playing on it gets the disconnect error.
  void remove_input(AudioDeviceId id);
  void set_default_input(std::optional<AudioDeviceId> id);
  void set_live_signal(AudioDeviceId id, std::optional<SimLiveSignal> signal);

  // Device-change notices.
  void notify(DeviceChange change);
  void stall_listings(bool stalled);
  // play() waits while stalled, like a device whose open does not return.
  void stall_play(bool stalled);
  // add_device_listener answers nothing while refused.
  void refuse_listeners(bool refused);
  size_t listener_count() const;
  // How many input_devices() calls were made.
  uint64_t listings() const;

  // The script of a device.
  void feed(AudioDeviceId id, std::vector<float> block);
  void feed(AudioDeviceId id, std::vector<int16_t> block);
  void feed(AudioDeviceId id, std::vector<uint16_t> block);
  // A block in any format: samples × sample_format_bytes(format) bytes.
  void feed_raw(AudioDeviceId id, SampleFormat format, std::vector<uint8_t> bytes);
  void fail(AudioDeviceId id, std::string error);
  void disconnect(AudioDeviceId id);
  void pause(AudioDeviceId id, std::chrono::milliseconds gap);

  // True once every step queued for the device so far has been handled;
  // false when the timeout passed first.
  bool wait_drained(AudioDeviceId id, std::chrono::milliseconds timeout);
  // True once a stream on the device is playing.
  bool wait_playing(AudioDeviceId id, std::chrono::milliseconds timeout);

  // What was asked: every stream built, in order.
  std::vector<SimStreamRecord> streams() const;
  // Streams built and not yet released.
  size_t open_streams() const;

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

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The host of Platform::make_sim(): one built-in microphone, "Sim Microphone"
// (id 1, 48 kHz mono F32, the default input), that delivers a quiet noise
// floor in 10 ms blocks whenever nothing is scripted.
std::unique_ptr<SimAudioHost> make_sim_audio_host();

}  // namespace brindor::platform::sim
