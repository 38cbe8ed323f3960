/*
 * Turns device notices from the host into rounds of work on a thread of its own. The host's
 * callback leaves its news in atomics and offers a wake-up to the channel; the thread drains the
 * channel, registers again if a restart was noted, and then calls the hooks. The mutex guards the
 * registration token and the started flag, and is not held during calls into the host.
 */
#include "audio/device_listener.h"

#include <utility>

#include "util/log.h"

namespace brindor::audio {

namespace {
constexpr std::string_view kTarget = "brindor::audio::devices";
constexpr std::string_view kThreadName = "audio-devices-listener";
constexpr int kNoticeKinds = 3;
}  // namespace

DeviceListener::DeviceListener(platform::AudioHost& host, DeviceListenerHooks hooks)
    : host_(host), hooks_(std::move(hooks)), chan_(std::make_shared<util::BoundedChannel<std::monostate>>(kDeviceChangeSlots)) {}

DeviceListener::~DeviceListener() {
  std::optional<uint64_t> token;
  {
    std::lock_guard lock(mu_);
    token = std::exchange(token_, std::nullopt);
  }
  if (token) host_.remove_device_listener(*token);
  // Closing the channel is what ends the loop in run(), so it must come before the join. The join
  // in turn must finish before the members the thread uses are destroyed.
  chan_->close();
  if (thread_) thread_->join();
}

void DeviceListener::on_change(platform::DeviceChange change) {
  // Both atomics are written before the wake-up is offered, so the round it starts finds them set.
  if (change == platform::DeviceChange::ServiceRestart) restart_pending_ = true;
  notices_fired_.fetch_or(static_cast<uint32_t>(change));
  (void)chan_->try_send(std::monostate{});
}

int DeviceListener::register_listeners() {
  std::optional<uint64_t> old;
  {
    std::lock_guard lock(mu_);
    // The old token is given up first, so a repeated call replaces the registration instead of
    // adding a second. If adding fails, token_ stays empty and the destructor has nothing to
    // remove.
    old = std::exchange(token_, std::nullopt);
  }
  if (old) host_.remove_device_listener(*old);
  auto token = host_.add_device_listener([this](platform::DeviceChange change) { on_change(change); });
  if (!token) {
    util::log::warn(kTarget, "device listener: {} registration failed ({})", "device list",
                    "the sound host reports no device changes");
    return 0;
  }
  std::lock_guard lock(mu_);
  token_ = token;
  return kNoticeKinds;
}

uint32_t DeviceListener::take_notices_fired() { return notices_fired_.exchange(0); }

void DeviceListener::start() {
  {
    std::lock_guard lock(mu_);
    if (started_) {
      util::log::warn(kTarget, "device listener: already installed; second registration skipped");
      return;
    }
    // Set under the lock before registering, so of two concurrent calls just one goes on.
    started_ = true;
  }
  const int registered = register_listeners();
  if (registered == 0) {
    util::log::warn(kTarget, "device listener: no registrations; panel refresh falls back to activation");
    return;
  }
  util::log::info(kTarget, "device listener: registered for {} PulseAudio properties", registered);
  auto spawned = util::spawn_named(std::string(kThreadName), [this] { run(); });
  if (!spawned) {
    util::log::warn(kTarget, "device listener: notify thread failed to spawn: {}", spawned.error().message);
    return;
  }
  thread_ = std::move(*spawned);
}

void DeviceListener::run() {
  util::Receiver<std::monostate> rx(chan_);
  while (rx.recv()) {
    // Waiting wake-ups are swallowed here, so a burst costs one round. A notice that arrives after
    // this drain queues a new wake-up and gets its own round.
    while (rx.try_recv()) {
    }
    handle_round();
  }
}

void DeviceListener::handle_round() {
  if (restart_pending_.exchange(false)) {
    const int registered = register_listeners();
    util::log::info(kTarget, "device listener: re-registered {} PulseAudio properties after sound server restart",
                    registered);
  }
  const uint32_t bits = take_notices_fired();
  if (hooks_.trace_notices) hooks_.trace_notices(bits);
  util::log::info(kTarget, "audio devices changed (PulseAudio); notifying panels");
  if (hooks_.meeting_devices_changed) hooks_.meeting_devices_changed();
  if (hooks_.emit_changed) hooks_.emit_changed();
  // With no meeting_running hook this counts as no meeting, and the tray is refreshed at once.
  const bool meeting = hooks_.meeting_running && hooks_.meeting_running();
  if (meeting) {
    if (hooks_.owe_tray_refresh) hooks_.owe_tray_refresh();
  } else if (hooks_.refresh_tray_menu) {
    hooks_.refresh_tray_menu();
  }
  ++rounds_;
}

}  // namespace brindor::audio
