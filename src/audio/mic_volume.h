#pragma once
// The microphone's input level: what the pages read and set with the slider,
// the automatic control that steers speech towards -20 dBFS while takes run,
// and the change events that let the pages follow changes made elsewhere.
//
// One Service per process, built by the wiring over the platform's level
// facility. Its two threads: "mic-volume-auto" (the only writer of automatic
// levels, fed through a channel of 64 values) and "mic-volume-listener"
// (turns the facility's change wake-ups, a channel of 4, into one event per
// burst). Producers of live levels offer them without waiting; a full
// channel drops the value.
//
// The take offers its live levels to the service through TakeParts::level_feed; the commands reach it through
// app::commands::MicrophoneServices.
#include <atomic>
#include <chrono>
#include <cmath>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mic_volume.h"
#include "util/channel.h"
#include "util/json.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::audio::mic_volume {

inline constexpr std::string_view kChangedEvent = "mic_volume_changed";
inline constexpr std::string_view kNotAvailable = "input volume is not available";
inline constexpr std::string_view kNoInputDevice = "no input device";
inline constexpr std::string_view kNotANumber = "level is not a number";
inline constexpr std::string_view kNotSettable = "this microphone's level cannot be set";
inline constexpr std::string_view kWriteFailed = "the level write failed";

// What the pages are shown, and the payload of "mic_volume_changed".
struct MicVolume {
  std::optional<std::string> device;
  bool settable = false;
  std::optional<float> level;
  bool auto_on = false;  // automatic control on and the device settable

  // {"device","settable","level","auto"}, absent values as null.
  util::OrderedJson to_json() const;
  bool operator==(const MicVolume&) const = default;
};

// The device a capture would use for the requested name (or, without one,
// for the controller's preferred device); nothing when none is found.
using Resolver = std::function<std::optional<std::string>(const std::optional<std::string>& requested)>;
// Sends "mic_volume_changed" to every window.
using Emitter = std::function<void(const MicVolume&)>;

MicVolume snapshot(platform::MicVolumeHal& hal, const std::optional<std::string>& device, bool auto_on);
// Clamps to [0, 1] and writes; answers the level applied.
std::expected<float, std::string> set_level(platform::MicVolumeHal& hal, const std::optional<std::string>& device,
                                            double level);
// "0.50 (-20.0 dB)", or "0.50" without a translation.
std::string describe_level(platform::MicVolumeHal& hal, platform::VolumeDeviceId id, float level);

// Where live input levels (the RMS of each captured block) go.
class LevelFeed {
 public:
  virtual ~LevelFeed() = default;
  // Never waits; dropped unless automatic control is on.
  virtual void offer(float level) = 0;
};

// The automatic control's measurement and its step, fed one value at a
// time with the value's arrival instant. Owned by one thread.
class AutoControl {
 public:
  AutoControl(platform::MicVolumeHal& hal, Resolver resolver, const std::atomic<bool>& auto_on, Emitter emit);

  void on_value(float value, util::Instant now);
  // No value within a second: the next one starts a fresh measurement.
  void forget() { last_value_.reset(); }

  float peak_db() const { return peak_; }
  float floor_db() const { return floor_; }

 private:
  struct Window {
    double sum = 0;
    uint64_t count = 0;
    double elapsed = 0;
    void add(double x, double w) {
      sum += x * x;
      ++count;
      elapsed += w;
    }
    double rms() const { return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0; }
  };
  struct Device {
    std::string name;
    platform::VolumeDeviceId id = 0;
  };

  void reset();
  bool is_speech(float level_db) const;
  // The change in dB for a finished speech window, or 0.
  double step_for(double error_db, double window_seconds);
  void apply(double step_db);

  platform::MicVolumeHal& hal_;
  Resolver resolver_;
  const std::atomic<bool>& auto_on_;
  Emitter emit_;

  std::optional<Device> device_;
  std::optional<float> peak_margin_;
  std::optional<float> noise_margin_;
  float speech_gate_ = -40.0f;
  Window peak_window_, floor_window_, speech_window_;
  float peak_ = 0, floor_ = 0;
  int last_direction_ = 0;
  std::optional<util::Instant> last_value_;
};

class Service final : public LevelFeed {
 public:
  Service(platform::MicVolumeHal& hal, bool auto_on, Resolver resolver, Emitter emit,
          const util::Clock& clock = util::system_clock());
  // Stops both threads.
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the two threads; a second call logs "mic volume: already installed".
  void start();

  MicVolume get(const std::optional<std::string>& device);
  std::expected<MicVolume, std::string> set_volume(double level, const std::optional<std::string>& device,
                                                   bool release);
  // Saves the switch first; turning off restores the saved manual level.
  std::expected<MicVolume, std::string> set_auto(bool on, const std::optional<std::string>& device);
  // One line on the current input level, for the microphone test's log.
  std::string level_note();
  // Emits the watched device's state (the listener thread calls it).
  void notify_changed();

  void offer(float level) override;
  bool auto_on() const { return auto_on_.load(); }

 private:
  struct Watched {
    std::string name;
    platform::VolumeDeviceId id = 0;
  };
  struct SliderCache {
    std::optional<std::string> requested;
    std::optional<Watched> resolved;
  };

  MicVolume view(const std::optional<std::string>& device, bool auto_on);
  void run_auto(util::Receiver<float> levels);
  void run_listener(util::Receiver<int> wakes);

  platform::MicVolumeHal& hal_;
  Resolver resolver_;
  Emitter emit_;
  const util::Clock& clock_;
  std::atomic<bool> auto_on_;
  util::Sender<float> levels_tx_;
  util::Receiver<float> levels_rx_;
  std::mutex watch_mu_;
  std::optional<Watched> watched_;
  std::mutex slider_mu_;
  SliderCache slider_;
  std::atomic<bool> start_called_{false};
  util::JoinHandle auto_thread_;
  util::JoinHandle listener_thread_;
};

}  // namespace brindor::audio::mic_volume
