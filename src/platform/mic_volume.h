#pragma once
// The input level of a microphone: the scalar (0 to 1) the sound system
// applies to a device's input before the audio reaches us, its translation
// to decibels, and a watch on one device's level.
//
// Devices are named as the audio host names them; an id is valid while the
// device exists. Every call may be made from any thread. The change callback
// runs on the backend's own thread: it must hand the news on without waiting
// (a channel's try_send) and never call back into the facility.
//
// CachedHal caches a MicVolumeHal. The pulse one (posix/pulse_mic_volume) is the source volume on the pulse
// host's own connection (posix/pulse_core.h holds the loop and connection both share); it is chosen with the
// pulse microphone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::platform {

using VolumeDeviceId = uint32_t;

class MicVolumeHal {
 public:
  virtual ~MicVolumeHal() = default;

  virtual std::optional<VolumeDeviceId> device_id(std::string_view name) = 0;
  // The device's level, clamped to [0, 1]; nothing when it cannot be read.
  virtual std::optional<float> read(VolumeDeviceId device) = 0;
  virtual bool settable(VolumeDeviceId device) = 0;
  // Clamps to [0, 1]; true only when the whole write succeeded.
  virtual bool write(VolumeDeviceId device, float scalar) = 0;
  // Moves the change watch to this device; later changes of its level call
  // the change callback.
  virtual void watch(VolumeDeviceId device) = 0;
  virtual std::optional<float> scalar_to_db(VolumeDeviceId device, float scalar) = 0;
  virtual std::optional<float> db_to_scalar(VolumeDeviceId device, float db) = 0;

  // Where the watch reports; replaces an earlier callback. Empty: changes are dropped.
  virtual void set_on_change(std::function<void()> changed) = 0;
};

// A view over another facility for one device already looked up: device_id
// answers the stored id for exactly the stored name and nothing for any
// other; every other call goes to the inner facility.
class CachedHal final : public MicVolumeHal {
 public:
  CachedHal(MicVolumeHal& inner, std::string name, VolumeDeviceId id)
      : inner_(inner), name_(std::move(name)), id_(id) {}

  std::optional<VolumeDeviceId> device_id(std::string_view name) override {
    if (name == name_) return id_;
    return std::nullopt;
  }
  std::optional<float> read(VolumeDeviceId d) override { return inner_.read(d); }
  bool settable(VolumeDeviceId d) override { return inner_.settable(d); }
  bool write(VolumeDeviceId d, float s) override { return inner_.write(d, s); }
  void watch(VolumeDeviceId d) override { inner_.watch(d); }
  std::optional<float> scalar_to_db(VolumeDeviceId d, float s) override { return inner_.scalar_to_db(d, s); }
  std::optional<float> db_to_scalar(VolumeDeviceId d, float db) override { return inner_.db_to_scalar(d, db); }
  void set_on_change(std::function<void()> changed) override { inner_.set_on_change(std::move(changed)); }

 private:
  MicVolumeHal& inner_;
  std::string name_;
  VolumeDeviceId id_;
};

}  // namespace brindor::platform
