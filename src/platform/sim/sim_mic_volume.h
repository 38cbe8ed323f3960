#pragma once
// Input levels in memory: devices a test adds by name, each with a scalar,
// a settable switch and a decibel law, dB = floor_db * (1 - scalar) (so 1.0
// is 0 dB and 0.0 the floor); a device without a law answers no decibels.
// change_level plays a change made elsewhere: the watched device's change
// reaches the change callback.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mic_volume.h"

namespace brindor::platform::sim {

class SimMicVolume final : public MicVolumeHal {
 public:
  struct Device {
    float scalar = 0.5f;
    bool settable = true;
    std::optional<float> floor_db = -40.0f;  // nothing: no translation
    bool writes_fail = false;
  };

  // Ids count from 1 in the order devices are added.
  VolumeDeviceId add_device(std::string name, Device device);
  void remove_device(std::string_view name);
  // Sets the level as another application would and reports it when watched.
  void change_level(std::string_view name, float scalar);
  std::optional<float> level_of(std::string_view name) const;
  std::optional<VolumeDeviceId> watched() const;
  std::vector<float> writes() const;  // every scalar written, in order
  void set_writes_fail(std::string_view name, bool fail);

  std::optional<VolumeDeviceId> device_id(std::string_view name) override;
  std::optional<float> read(VolumeDeviceId device) override;
  bool settable(VolumeDeviceId device) override;
  bool write(VolumeDeviceId device, float scalar) override;
  void watch(VolumeDeviceId device) override;
  std::optional<float> scalar_to_db(VolumeDeviceId device, float scalar) override;
  std::optional<float> db_to_scalar(VolumeDeviceId device, float db) override;
  void set_on_change(std::function<void()> changed) override;

 private:
  struct Entry {
    std::string name;
    Device device;
  };
  Entry* find(VolumeDeviceId id);
  Entry* find(std::string_view name);

  mutable std::mutex mu_;
  std::map<VolumeDeviceId, Entry> devices_;
  VolumeDeviceId next_id_ = 1;
  std::optional<VolumeDeviceId> watched_;
  std::vector<float> writes_;
  std::function<void()> changed_;
};

}  // namespace brindor::platform::sim
