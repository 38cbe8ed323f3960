#pragma once
// Device work that may hang (an audio server that stalls, a device being
// unplugged) done on threads of its own under deadlines, so a recording never
// hangs with it: one bounded open at a time through the open slot, and closes
// that the caller waits for only a bounded time. A device's callbacks stay
// disarmed until the recorder accepts it and are disarmed again before it is
// handed to a close, so audio of an abandoned device never reaches a recording.
//
// open_bounded runs one open at a time through the OpenSlot on "recordings-open", with a limit for the slot
// and again for the result; a late device is destroyed on that thread and a late callback runs. close_aside,
// close_later and close_bounded use "recordings-close". Every limit is a Limits field so tests use
// milliseconds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recordings/capture/devices.h"
#include "recordings/capture/session.h"
#include "recordings/mic_keeper/messages.h"

namespace brindor::recordings::capture {

using Armed = std::shared_ptr<std::atomic<bool>>;

inline Armed disarmed() { return std::make_shared<std::atomic<bool>>(false); }

// The time limits of device work; tests shorten them.
struct Limits {
  std::chrono::milliseconds open{5000};       // the slot wait, and again the wait for the result
  std::chrono::milliseconds close{5000};      // a recording's final close
  std::chrono::milliseconds close_one{5000};  // one device put aside
  std::chrono::milliseconds slow_tap{1000};   // a system-audio open this slow is done once more
  std::chrono::milliseconds ask_wait{5000};   // the system-audio ask's "still waiting" line
  std::chrono::milliseconds peak_trace{30000};
  std::chrono::milliseconds tick{250};        // the recording's checks
  OthersLimits others;                        // the system audio's silence while another app plays
};

// One open stream of a recording, as the keeper holds its trial devices too.
using Device = mic_keeper::Device;

// The two callbacks each open gets.
struct Sinks {
  AudioSink audio;
  LossCallback lost;
};

// Called on the open's own thread when an open whose waiter gave up returns.
using LateCallback = std::function<void()>;

// At most one bounded open runs at a time.
class OpenSlot {
 public:
  using Holds = std::shared_ptr<std::atomic<bool>>;
  // Waits up to `limit` for the slot; none when it is still busy.
  std::optional<Holds> take(std::chrono::milliseconds limit);
  // The waiter and the open thread may both release; the swap lets one do it.
  void release(const Holds& holds);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
};

// Opens on "recordings-open", waiting up to the limit for the slot and again
// for the result. A late result is destroyed on that thread and `late` called.
std::expected<Opened, OpenError> open_bounded(const std::shared_ptr<Devices>& devices,
                                              const std::shared_ptr<OpenSlot>& slot,
                                              const OpenRequest& request, Sinks sinks, LateCallback late,
                                              std::chrono::milliseconds limit);

// What a recording holds open; closed in this order.
struct Handles {
  std::optional<Device> mic;
  std::optional<Device> system;
  std::unique_ptr<RouteWatch> route;
  std::unique_ptr<Ticker> ticker;
};

// Destroys the handle on "recordings-close", waiting up to `limit`.
void close_aside(std::shared_ptr<void> handle, std::chrono::milliseconds limit);
void close_aside(std::optional<Device> device, std::chrono::milliseconds limit);
// Disarms the device and destroys it on "recordings-close" without waiting.
void close_later(std::optional<Device> device);
// Disarms both devices, then closes everything on "recordings-close", waiting up to `limit`.
void close_bounded(Handles handles, std::chrono::milliseconds limit);

void log_refused(const Probe& probe);

// "Input" or "Output", as the log lines name a stream.
std::string_view stream_name(model::LiveStream stream);
// "Deadline", "Busy", "Os { stage: \"open_thread\", status: 0 }", ...
std::string open_error_name(const OpenError& error);

}  // namespace brindor::recordings::capture
