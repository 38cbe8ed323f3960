#pragma once
// Everything meeting capture asks of the machine: opening streams, the
// inputs, the clocks, free space, the route and the check ticker. The
// recorder reaches the machine only through this, so a fake drives it in
// tests. Every operation may be called from any thread.
//
// RealDevices (real_devices.h) answers over the system_audio reader, audio::meetings_inputs, CLOCK_MONOTONIC
// and CLOCK_BOOTTIME, and the sound settings; the check ticker is "recordings-tick". Tests use
// tests/recordings/fake_devices.h.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/live.h"
#include "recordings/system_audio/errors.h"
#include "recordings/system_audio/stager.h"

namespace brindor::recordings::capture {

using system_audio::AudioSink;
using system_audio::Lost;
using system_audio::OpenError;
using LossCallback = std::function<void(Lost)>;

// What `open` is asked: the input row (none: the default input) and the stream.
struct OpenRequest {
  std::optional<model::InputRow> target;
  model::LiveStream stream = model::LiveStream::Input;
};

// The system-audio permission probe; a microphone is always allowed.
struct Probe {
  bool allowed = true;
  std::string stage;
  int32_t status = 0;
  static Probe refused(std::string stage, int32_t status) { return {false, std::move(stage), status}; }
  bool operator==(const Probe&) const = default;
};

// A running stream: destroying the handle stops it and releases the device
// (this may block, so closers destroy it on a thread of their own).
struct Opened {
  std::optional<std::string> name;  // the microphone asked for by name
  Probe probe;
  std::shared_ptr<void> handle;
};

enum class Playing { Yes, No, Unknown };

// Dropping the handle stops the ticks: no call starts once the flag is seen.
class Ticker {
 public:
  explicit Ticker(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  ~Ticker() { stop_->store(true, std::memory_order_release); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Starts "recordings-tick": sleep one period, stop when the flag is set, call;
// the flag is read before and after each sleep. A thread that cannot start
// gives a handle without ticks.
std::unique_ptr<Ticker> start_ticker(uint64_t period_ms, std::function<void()> on_tick);

// A route watch; dropping it ends the watch.
struct RouteWatch {
  virtual ~RouteWatch() = default;
};

class Devices {
 public:
  virtual ~Devices() = default;

  virtual std::expected<Opened, OpenError> open(const OpenRequest& request, AudioSink on_audio,
                                                LossCallback on_lost) = 0;
  // The inputs offered for meetings, without the devices whose ids are left out.
  virtual std::vector<model::InputRow> list_inputs(const std::vector<uint32_t>& leave_out) = 0;
  // The recordings' input setting, else the dictation microphone; may be empty.
  virtual std::string preferred_input() = 0;
  virtual Playing others_playing() = 0;
  virtual model::OutputRoute route() = 0;
  virtual std::unique_ptr<RouteWatch> watch_route(std::function<void(model::OutputRoute)> on_change) = 0;
  // Monotonic ns that stand still in suspend.
  virtual uint64_t now_ns() = 0;
  // Monotonic ns that count on through suspend.
  virtual uint64_t continuous_ns() = 0;
  // None when unknown.
  virtual std::optional<uint64_t> free_bytes(const std::filesystem::path& path) = 0;
  virtual std::unique_ptr<Ticker> ticker(uint64_t period_ms, std::function<void()> on_tick) = 0;
  // Whether the sound settings' program was started; the address is for
  // systems whose settings open by address.
  virtual bool open_sound_settings(const std::string& url) = 0;
};

}  // namespace brindor::recordings::capture
