#pragma once
// What the audio thread asks of its neighbours when it opens a microphone:
// which device to open, whether the lid is closed, the silence watch, and the
// trace of opens. Each hook has a plain default, so the thread runs with none
// of them wired; the modules that own these decisions replace the defaults
// when start-up builds the controller.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture_buf.h"
#include "audio/mic_rule.h"
#include "platform/audio_host.h"

namespace brindor::audio {

struct ChosenDevice {
  platform::AudioDeviceId id = 0;
  audio::mic_rule::Resolution resolution;
};

// Which device a take opens for the requested name; nothing when none can be chosen.
using DeviceChoice = std::function<std::optional<ChosenDevice>(platform::AudioHost&, const std::string& requested)>;

// The default choice: the host's capture devices with readable names, in
// enumeration order, their transports by name, and audio::mic_rule::resolve of the
// requested name. A missing requested device is logged and falls back to the
// system default.
std::optional<ChosenDevice> choose_by_rule(platform::AudioHost& host, const std::string& requested);

// The choice of a take: choose_by_rule with the first-run built-in rule, the
// settings read now (audio/input_devices.h).
std::optional<ChosenDevice> pick_device(platform::AudioHost& host, const std::string& requested);

// One traced open of an input. The outcome is set to "" once the stream
// plays, or to the start error's display text; left unset, the open returned
// early. The trace ends when the object is destroyed, before the start returns.
class OpenTrace {
 public:
  virtual ~OpenTrace() = default;
  virtual void set_outcome(std::string outcome) = 0;
  // What the stream's data callback also calls with each block, before and
  // after the open returned; empty when the trace does not watch blocks.
  virtual std::function<void(const platform::InputBlock&)> block_watch() const { return {}; }
};

struct OpenFacts {
  std::string device;
  audio::mic_rule::Transport transport = audio::mic_rule::Transport::Other;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::optional<bool> is_default;  // whether it is the system's default input, when known
};

struct CaptureHooks {
  DeviceChoice choose_device = pick_device;
  // Yes (closed), no, or unknown (nothing). Unset: unknown.
  std::function<std::optional<bool>()> lid_closed;
  // Unset: zero samples are only counted; no notices, no clock.
  std::shared_ptr<SilenceWatch> silence;
  // Unset: opens are not traced.
  std::function<std::unique_ptr<OpenTrace>(const OpenFacts&)> open_begun;
  // Called with every name handed to set_preferred_device. Unset: not traced.
  std::function<void(const std::string&)> trace_pick;
};

}  // namespace brindor::audio
