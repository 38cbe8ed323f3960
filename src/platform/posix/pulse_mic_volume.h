#pragma once
// The input level of a pulse source: its volume, as the server's volume
// over its normal (0 to 1; written to every channel, read as the channels'
// mean), translated to decibels with the server's software volume law
// (pa_sw_volume_to_dB). Every source has a volume the server applies, so
// every source that exists is settable. Devices are named as the pulse host
// names them (the source's description). The watch listens for changes of
// one source on the host's connection; its callback runs on the host's loop
// thread with the loop's lock held.
#include <memory>

#include "platform/mic_volume.h"
#include "platform/posix/pulse_audio_host.h"

namespace brindor::platform::posix {

class PulseMicVolume final : public MicVolumeHal {
 public:
  explicit PulseMicVolume(std::shared_ptr<PulseAudioHost::Core> core);
  ~PulseMicVolume() override;
  PulseMicVolume(const PulseMicVolume&) = delete;
  PulseMicVolume& operator=(const PulseMicVolume&) = delete;

  std::optional<VolumeDeviceId> device_id(std::string_view name) override;
  std::optional<float> read(VolumeDeviceId device) override;
  bool settable(VolumeDeviceId device) override;
  bool write(VolumeDeviceId device, float scalar) override;
  void watch(VolumeDeviceId device) override;
  std::optional<float> scalar_to_db(VolumeDeviceId device, float scalar) override;
  std::optional<float> db_to_scalar(VolumeDeviceId device, float db) override;
  void set_on_change(std::function<void()> changed) override;

 private:
  std::shared_ptr<PulseAudioHost::Core> core_;
  // Under the loop's lock:
  std::optional<VolumeDeviceId> watched_;
  std::function<void()> changed_;
};

}  // namespace brindor::platform::posix
