/*
 * Reads and sets the input level of a microphone, and can steer it automatically towards a target
 * loudness. Service owns two threads: one feeds offered levels to AutoControl, the other answers
 * device change wake-ups with a fresh snapshot. Slider moves, the automatic switch and page
 * queries come in through Service's methods, which resolve a device name to an id before touching
 * the hal. auto_on_ is the atomic switch shared by callers and the control thread, while watch_mu_
 * and slider_mu_ guard the watched device and the slider's remembered target.
 */
#include "audio/mic_volume.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "util/log.h"

namespace brindor::audio::mic_volume {

namespace {

constexpr std::string_view kTarget = "brindor::audio::mic_volume";
constexpr size_t kLevelCapacity = 64;
constexpr size_t kWakeCapacity = 4;
constexpr auto kValueGap = std::chrono::seconds(1);

constexpr float kTargetDb = -20.0f;
constexpr float kPeakMargin = 20.0f;
constexpr float kNoiseMargin = 15.0f;
constexpr double kPeakWindow = 0.3;
constexpr double kFloorWindow = 0.05;
constexpr double kSpeechWindow = 0.3;
constexpr double kMaxWeight = 0.1;
constexpr double kDeadBand = 2.0;
constexpr double kMaxStep = 6.0;
constexpr double kTauLowering = 2.0;
constexpr double kTauRaising = 6.0;
constexpr float kMinScalar = 0.1f;
constexpr float kMaxScalar = 1.0f;
constexpr float kSmallestWrite = 0.005f;

// Full scale 1.0 is 0 dB and 0.1 is -20 dB. Zero gives minus infinity, so callers pass only
// positive values.
float db_of(double linear) { return static_cast<float>(20.0 * std::log10(linear)); }

}  // namespace

util::OrderedJson MicVolume::to_json() const {
  util::OrderedJson j = util::OrderedJson::object();
  j["device"] = device ? util::OrderedJson(*device) : util::OrderedJson(nullptr);
  j["settable"] = settable;
  j["level"] = level ? util::OrderedJson(*level) : util::OrderedJson(nullptr);
  j["auto"] = auto_on;
  return j;
}

MicVolume snapshot(platform::MicVolumeHal& hal, const std::optional<std::string>& device, bool auto_on) {
  MicVolume v;
  v.device = device;
  if (device) {
    if (auto id = hal.device_id(*device)) {
      v.settable = hal.settable(*id);
      v.level = hal.read(*id);
    }
  }
  // Automatic control is reported as on only when the device's level can be set, even if the
  // switch itself is on.
  v.auto_on = auto_on && v.settable;
  return v;
}

std::expected<float, std::string> set_level(platform::MicVolumeHal& hal, const std::optional<std::string>& device,
                                            double level) {
  // Comes before the clamp because NaN fails every comparison and would pass through std::clamp
  // unchanged. Finite values out of range are accepted: 1.4 becomes 1.0.
  if (!std::isfinite(level)) return std::unexpected(std::string(kNotANumber));
  const float clamped = static_cast<float>(std::clamp(level, 0.0, 1.0));
  auto id = device ? hal.device_id(*device) : std::nullopt;
  if (!id) return std::unexpected(std::string(kNoInputDevice));
  if (!hal.settable(*id)) return std::unexpected(std::string(kNotSettable));
  if (!hal.write(*id, clamped)) return std::unexpected(std::string(kWriteFailed));
  return clamped;
}

std::string describe_level(platform::MicVolumeHal& hal, platform::VolumeDeviceId id, float level) {
  if (auto db = hal.scalar_to_db(id, level)) return fmt::format("{:.2f} ({:+.1f} dB)", level, *db);
  return fmt::format("{:.2f}", level);
}

// ---- automatic control ----

AutoControl::AutoControl(platform::MicVolumeHal& hal, Resolver resolver, const std::atomic<bool>& auto_on,
                         Emitter emit)
    : hal_(hal), resolver_(std::move(resolver)), auto_on_(auto_on), emit_(std::move(emit)) {
  reset();
  // The device stays unset until the first value, which has no predecessor and so makes on_value()
  // reset and resolve again.
  device_.reset();
}

void AutoControl::reset() {
  device_.reset();
  peak_margin_ = kPeakMargin;
  noise_margin_ = kNoiseMargin;
  speech_gate_ = -40.0f;
  peak_window_ = floor_window_ = speech_window_ = Window{};
  // The infinities let the first measured block replace both values. Until then the peak test in
  // is_speech() rejects nothing and the floor test accepts nothing.
  peak_ = -std::numeric_limits<float>::infinity();
  floor_ = std::numeric_limits<float>::infinity();
  last_direction_ = 0;
  last_value_.reset();
  if (!resolver_) return;
  auto name = resolver_(std::nullopt);
  if (!name) return;
  auto id = hal_.device_id(*name);
  // A device whose level cannot be set is not kept, so on_value() stops early for it.
  if (id && hal_.settable(*id)) device_ = Device{*name, *id};
}

// A level counts as speech above the fixed gate or well above the noise floor, and then only if it
// is not far below the peak. With floor -60 and peak -25, a level of -42 misses the -40 gate but
// clears -45 on both margins and passes. With peak -15 the limit is -35 and it fails.
bool AutoControl::is_speech(float level_db) const {
  bool pass = level_db >= speech_gate_ || (noise_margin_ && level_db >= floor_ + *noise_margin_);
  if (pass && peak_margin_) pass = level_db >= peak_ - *peak_margin_;
  return pass;
}

void AutoControl::on_value(float value, util::Instant now) {
  double dt = 0;
  // A pause of more than a second may mean another take or device, so everything is measured anew.
  // The first value after a reset has dt 0 and adds no weight.
  if (last_value_ && now - *last_value_ <= kValueGap) {
    dt = std::chrono::duration<double>(now - *last_value_).count();
  } else {
    reset();
  }
  // Set after reset(), which clears it, and before the early return, so the timing stays right
  // while automatic control is off.
  last_value_ = now;
  if (!device_ || !auto_on_.load()) return;

  const double x = (value > 0 && std::isfinite(value)) ? value : 0.0;
  // One value stands for at most 0.1 s: after a gap of 0.5 s it weighs 0.1, so a late value cannot
  // fill a window alone.
  const double w = std::min(dt, kMaxWeight);
  peak_window_.add(x, w);
  if (peak_window_.elapsed >= kPeakWindow) {
    // The peak only rises here and the floor below only falls. Blocks of pure zeros are skipped,
    // or the floor would drop to minus infinity.
    if (peak_window_.rms() > 0) peak_ = std::max(peak_, db_of(peak_window_.rms()));
    peak_window_ = {};
  }
  floor_window_.add(x, w);
  if (floor_window_.elapsed >= kFloorWindow) {
    if (floor_window_.rms() > 0) floor_ = std::min(floor_, db_of(floor_window_.rms()));
    floor_window_ = {};
  }
  // Zeros have counted towards the peak and floor windows by now, but have no finite level to test
  // as speech.
  if (x == 0) return;
  if (!is_speech(db_of(x))) return;

  speech_window_.add(x, w);
  // Speech is gathered until it adds up to 0.3 s; values rejected in between neither count nor
  // clear the window.
  if (speech_window_.elapsed < kSpeechWindow) return;
  const double window_seconds = speech_window_.elapsed;
  const double level = db_of(speech_window_.rms());
  speech_window_ = {};
  const double step = step_for(kTargetDb - level, window_seconds);
  if (step != 0) apply(step);
}

// Returns the change in dB for a given distance from the target, 0 for none. Large errors move
// fast and small ones are smoothed; last_direction_ remembers a fast move so the next one the same
// way stays fast until the error is under 2 dB.
double AutoControl::step_for(double error_db, double window_seconds) {
  if (!std::isfinite(error_db) || std::abs(error_db) < kDeadBand) {
    last_direction_ = 0;
    return 0;
  }
  // Raising a voice whose loudest block already reaches the target would clip.
  if (peak_margin_ && error_db > 0 && peak_ >= kTargetDb) {
    last_direction_ = 0;
    return 0;
  }
  const int sign = error_db > 0 ? 1 : -1;
  if (std::abs(error_db) > kMaxStep || last_direction_ == sign) {
    last_direction_ = sign;
    // Stops 1 dB short and moves at most 6 dB: an error of 8 gives 6, 6.5 gives 5.5, and -3 after
    // a fast lowering gives -2.
    return sign * std::min(std::abs(error_db) - 1.0, kMaxStep);
  }
  last_direction_ = 0;
  const double tau = error_db < 0 ? kTauLowering : kTauRaising;
  // Covers a share of the error that grows with the window. Over 0.3 s an error of +3 dB gives
  // about +0.15 dB and -3 dB about -0.42 dB, so lowering is quicker than raising.
  return error_db * (1.0 - std::exp(-window_seconds / tau));
}

void AutoControl::apply(double step_db) {
  const auto current = hal_.read(device_->id);
  if (!current) return;
  // Starting from at least 0.1 keeps a level of zero out of the ratio and logarithm below.
  const float from = std::max(*current, kMinScalar);
  float next = 0;
  double applied = step_db;
  const auto from_db = hal_.scalar_to_db(device_->id, from);
  const auto translated = from_db ? hal_.db_to_scalar(device_->id, *from_db + static_cast<float>(step_db)) : std::nullopt;
  if (translated && std::isfinite(*translated)) {
    next = std::clamp(*translated, kMinScalar, kMaxScalar);
    // The clamp may have cut the step, so the change is measured again from the level that will be
    // written.
    if (auto next_db = hal_.scalar_to_db(device_->id, next)) applied = *next_db - *from_db;
  } else {
    // Without a usable dB scale from the device, the scalar is taken as an amplitude: +6 dB is a
    // factor of about 2, so 0.4 becomes about 0.8.
    next = std::clamp(static_cast<float>(from * std::pow(10.0, step_db / 20.0)), kMinScalar, kMaxScalar);
    applied = 20.0 * std::log10(next / from);
  }
  // Too small a change is not written, and the peak and floor stay as measured because the gain
  // has not moved.
  if (std::abs(next - *current) < kSmallestWrite) return;
  if (!hal_.write(device_->id, next)) return;
  // The peak and the floor were measured before this change.
  if (std::isfinite(applied)) {
    peak_ += static_cast<float>(applied);
    floor_ += static_cast<float>(applied);
  }
  util::log::info(kTarget, "mic volume: automatic set {}", describe_level(hal_, device_->id, next));
  if (emit_) emit_(snapshot(hal_, device_->name, true));
}

// ---- the service ----

Service::Service(platform::MicVolumeHal& hal, bool auto_on, Resolver resolver, Emitter emit, const util::Clock& clock)
    : hal_(hal), resolver_(std::move(resolver)), emit_(std::move(emit)), clock_(clock), auto_on_(auto_on) {
  auto [tx, rx] = util::make_bounded<float>(kLevelCapacity);
  levels_tx_ = std::move(tx);
  levels_rx_ = std::move(rx);
}

Service::~Service() {
  // Each thread ends when its channel closes. The change callback holds the wake sender and
  // levels_tx_ the level sender, so both are let go before the joins, which would otherwise wait
  // forever.
  hal_.set_on_change(nullptr);
  levels_tx_.reset();
  if (auto_thread_.joinable()) auto_thread_.join();
  if (listener_thread_.joinable()) listener_thread_.join();
}

void Service::start() {
  // The exchange lets exactly one caller through, even from several threads. A second run would
  // find levels_rx_ already moved out.
  if (start_called_.exchange(true)) {
    util::log::warn(kTarget, "mic volume: already installed");
    return;
  }
  auto thread = util::spawn_named("mic-volume-auto",
                                  [this, rx = std::make_shared<util::Receiver<float>>(std::move(levels_rx_))] {
                                    run_auto(std::move(*rx));
                                  });
  if (thread) {
    auto_thread_ = std::move(*thread);
  } else {
    util::log::warn(kTarget, "mic volume: automatic control failed to spawn: {}", thread.error().message);
  }
  auto [wake_tx, wake_rx] = util::make_bounded<int>(kWakeCapacity);
  // The callback must not block, so it only tries to send. A full channel loses nothing, since a
  // wake already waiting leads to a fresh reading.
  hal_.set_on_change([wake_tx] { (void)wake_tx.try_send(1); });
  auto listener = util::spawn_named("mic-volume-listener",
                                    [this, rx = std::make_shared<util::Receiver<int>>(std::move(wake_rx))] {
                                      run_listener(std::move(*rx));
                                    });
  if (listener) {
    listener_thread_ = std::move(*listener);
  } else {
    util::log::warn(kTarget, "mic volume: listener thread failed to spawn: {}", listener.error().message);
  }
}

void Service::run_auto(util::Receiver<float> levels) {
  // The control is built and used on this thread alone, so its measurements need no lock; only the
  // switch is shared.
  AutoControl control(hal_, [this](const auto& r) { return resolver_(r); }, auto_on_, emit_);
  for (;;) {
    auto [value, error] = levels.recv_for(kValueGap);
    // Tested before the value because a closed channel has none either, and the loop would go on
    // for good.
    if (error == util::RecvError::Closed) return;
    if (!value) {
      control.forget();
      continue;
    }
    control.on_value(*value, clock_.monotonic());
  }
}

void Service::run_listener(util::Receiver<int> wakes) {
  while (wakes.recv()) {
    // Drains the queued wakes so that a burst of changes gives one notice instead of several.
    while (wakes.try_recv()) {
    }
    notify_changed();
  }
}

void Service::offer(float level) {
  // With the switch off no levels arrive, so the control thread times out and measures afresh when
  // it is turned on again. A full queue drops the level.
  if (auto_on_.load()) (void)levels_tx_.try_send(level);
}

MicVolume Service::view(const std::optional<std::string>& device, bool auto_on) {
  auto name = resolver_(device);
  if (name) {
    if (auto id = hal_.device_id(*name)) {
      // watched_ is also read by the listener thread. The lock spans the hal call too, so the
      // device watched and the one recorded here stay the same.
      std::lock_guard lock(watch_mu_);
      if (!watched_ || watched_->id != *id) {
        hal_.watch(*id);
        watched_ = Watched{*name, *id};
      }
    }
  }
  return snapshot(hal_, name, auto_on);
}

MicVolume Service::get(const std::optional<std::string>& device) { return view(device, auto_on_.load()); }

std::expected<MicVolume, std::string> Service::set_volume(double level, const std::optional<std::string>& device,
                                                          bool release) {
  const bool auto_on = auto_on_.load();
  Watched target;
  {
    std::lock_guard lock(slider_mu_);
    // The moves of one drag reuse the device resolved at its start, so a change of default halfway
    // does not send the slider to another microphone. Another requested device resolves again.
    if (slider_.resolved && slider_.requested == device) {
      target = *slider_.resolved;
    } else {
      auto name = resolver_(device);
      auto id = name ? hal_.device_id(*name) : std::nullopt;
      slider_.requested = device;
      if (!id) {
        slider_.resolved.reset();
        return std::unexpected(std::string(kNoInputDevice));
      }
      slider_.resolved = Watched{*name, *id};
      target = *slider_.resolved;
    }
  }
  platform::CachedHal cached(hal_, target.name, target.id);
  auto applied = set_level(cached, target.name, level);
  if (!applied) return std::unexpected(applied.error());
  const std::string text = describe_level(hal_, target.id, *applied);
  // A move during the drag answers at once with the level read back, and neither stores it nor
  // changes the watched device. Only the release does that.
  if (!release) {
    util::log::debug(kTarget, "mic volume: slider move {}", text);
    MicVolume v{target.name, hal_.settable(target.id), hal_.read(target.id), false};
    v.auto_on = auto_on && v.settable;
    return v;
  }
  util::log::info(kTarget, "mic volume: slider set {}", text);
  {
    std::lock_guard lock(slider_mu_);
    // Forgetting the target makes the next drag resolve the device again.
    slider_ = {};
  }
  auto answer = view(device, auto_on);
  // A failed save is only logged, since the level is already set on the device.
  if (auto saved = core::secrets::set_mic_volume_manual(*applied); !saved) {
    util::log::warn(kTarget, "mic volume: manual level not saved: {}", saved.error().message);
  }
  return answer;
}

std::expected<MicVolume, std::string> Service::set_auto(bool on, const std::optional<std::string>& device) {
  // Saved before the switch changes, so a failure leaves the running state as it was.
  if (auto saved = core::secrets::set_mic_volume_auto(on); !saved) return std::unexpected(saved.error().message);
  auto name = resolver_(device);
  const bool was_on = auto_on_.exchange(on);
  bool restored = false;
  // The manual level comes back only on a real change from on to off; switching off twice leaves
  // the present level alone.
  if (!on && was_on) {
    if (auto manual = core::secrets::load().audio.mic_volume_manual) {
      if (auto applied = set_level(hal_, name, *manual)) {
        restored = true;
        // The name is known to be present here, because set_level() fails without one.
        auto id = hal_.device_id(*name);
        auto db = id ? hal_.scalar_to_db(*id, *applied) : std::nullopt;
        if (db) {
          util::log::info(kTarget, "mic volume: automatic off, manual level {:.2f} ({:+.1f} dB) restored", *applied, *db);
        } else {
          util::log::info(kTarget, "mic volume: automatic off, manual level {:.2f} restored", *applied);
        }
      }
    }
  }
  if (!restored) util::log::info(kTarget, "mic volume: automatic {}", on ? "on" : "off");
  return view(device, auto_on_.load());
}

std::string Service::level_note() {
  auto name = resolver_(std::nullopt);
  auto id = name ? hal_.device_id(*name) : std::nullopt;
  if (!id) return "input level unknown";
  if (!hal_.settable(*id)) return "input level not settable";
  const char* automatic = auto_on_.load() ? "on" : "off";
  auto level = hal_.read(*id);
  if (!level) return fmt::format("input level unreadable, automatic {}", automatic);
  return fmt::format("input level {}, automatic {}", describe_level(hal_, *id, *level), automatic);
}

void Service::notify_changed() {
  // The name is copied under the lock and the emitter called after it is released, so an emitter
  // that calls back into view() does not deadlock. Before the first view() there is no name and
  // nothing is sent.
  std::optional<std::string> name;
  {
    std::lock_guard lock(watch_mu_);
    if (watched_) name = watched_->name;
  }
  if (name && emit_) emit_(snapshot(hal_, name, auto_on_.load()));
}

}  // namespace brindor::audio::mic_volume
