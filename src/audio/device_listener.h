#pragma once
// Tells the rest of the application that input devices came or went: the
// host's notices wake the "audio-devices-listener" thread, which handles a
// burst of them once ("audio_devices_changed" to every window, the tray
// menu), and registers again after the sound service restarted.
//
// The host's callback only ORs a bit and offers the channel (of 4) a wake-up
// without waiting; a full channel already has one pending.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/audio_host.h"
#include "util/channel.h"
#include "util/thread.h"

namespace brindor::audio {

inline constexpr std::string_view kDevicesChangedEvent = "audio_devices_changed";
inline constexpr size_t kDeviceChangeSlots = 4;

struct DeviceListenerHooks {
  // Emits "audio_devices_changed" with a null payload to every window.
  std::function<void()> emit_changed;
  // The drained notice bits (1 device list, 2 default input, 4 restart, 8 other).
  std::function<void(uint32_t)> trace_notices;
  std::function<void()> meeting_devices_changed;
  std::function<bool()> meeting_running;
  // During a meeting the tray refresh is owed, else done now.
  std::function<void()> owe_tray_refresh;
  std::function<void()> refresh_tray_menu;
};

class DeviceListener {
 public:
  DeviceListener(platform::AudioHost& host, DeviceListenerHooks hooks);
  ~DeviceListener();  // unregisters and ends the thread
  DeviceListener(const DeviceListener&) = delete;
  DeviceListener& operator=(const DeviceListener&) = delete;

  // Registers and starts the thread once; a second call only logs.
  void start();
  // How many of the three notice kinds are registered (0 or 3: one host
  // registration carries all of them).
  int register_listeners();
  // The notice bits since the last call, cleared.
  uint32_t take_notices_fired();
  // Rounds of handling done so far.
  uint64_t rounds() const { return rounds_.load(); }

 private:
  void on_change(platform::DeviceChange change);
  void run();
  void handle_round();

  platform::AudioHost& host_;
  DeviceListenerHooks hooks_;
  std::shared_ptr<util::BoundedChannel<std::monostate>> chan_;
  std::atomic<uint32_t> notices_fired_{0};
  std::atomic<bool> restart_pending_{false};
  std::atomic<uint64_t> rounds_{0};
  std::mutex mu_;
  std::optional<uint64_t> token_;
  bool started_ = false;
  std::optional<util::JoinHandle> thread_;
};

}  // namespace brindor::audio
