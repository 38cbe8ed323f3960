/*
 * Reads and sets a source's volume by asking the pulse server under the loop's lock. Each
 * request's callback fills an answer on the caller's stack and signals the loop, so results are
 * returned directly. Reading, writing and the settable check share one lookup, which yields
 * nothing when the source cannot be reached. Changes come back through a hook on the shared core,
 * filtered by the watched index.
 */
#include "platform/posix/pulse_mic_volume.h"

#include <algorithm>
#include <cmath>

#include "platform/posix/pulse_core.h"

namespace brindor::platform::posix {

namespace {

struct SourceVolume {
  pa_cvolume volume{};
  bool found = false;
};

// The source's volume; nothing when the source or the server is gone. Needs the loop's lock.
std::optional<pa_cvolume> volume_of(PulseAudioHost::Core& core, VolumeDeviceId id) {
  auto c = core.ready_context();
  if (!c) return std::nullopt;
  struct Answer {
    pa_threaded_mainloop* loop;
    SourceVolume got;
  } answer{core.loop, {}};
  auto* op = pa_context_get_source_info_by_index(
      *c, id,
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol == 0 && info) {
          a->got.volume = info->volume;
          a->got.found = true;
        }
        // The callback runs once for the source and once more with eol set, negative on an error
        // such as an unknown index; only that last call ends the wait.
        if (eol != 0) pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  if (!core.finish(op) || !answer.got.found || !pa_cvolume_valid(&answer.got.volume)) return std::nullopt;
  return answer.got.volume;
}

// 32768 over the normal of 65536 gives 0.5; a source amplified to 98304 would give 1.5 and is cut
// to 1.
float scalar_of(pa_volume_t v) { return std::clamp(static_cast<float>(v) / static_cast<float>(PA_VOLUME_NORM), 0.0f, 1.0f); }

}  // namespace

PulseMicVolume::PulseMicVolume(std::shared_ptr<PulseAudioHost::Core> core) : core_(std::move(core)) {
  LoopLock lock(core_->loop);
  core_->source_changed = [this](uint32_t index) {
    // An empty watched_ equals no index, so nothing is reported before watch names a source.
    if (watched_ == index && changed_) changed_();
  };
}

PulseMicVolume::~PulseMicVolume() {
  // The hook captures this object and runs under the same lock, so none can be running or start
  // once it is cleared.
  LoopLock lock(core_->loop);
  core_->source_changed = nullptr;
}

std::optional<VolumeDeviceId> PulseMicVolume::device_id(std::string_view name) {
  LoopLock lock(core_->loop);
  auto all = core_->list_sources();
  if (!all) return std::nullopt;
  // Of several inputs with the same description, the first listed wins.
  for (const auto& s : *all)
    if (!s.is_monitor && s.description == name) return s.id;
  return std::nullopt;
}

std::optional<float> PulseMicVolume::read(VolumeDeviceId device) {
  LoopLock lock(core_->loop);
  auto volume = volume_of(*core_, device);
  if (!volume) return std::nullopt;
  return scalar_of(pa_cvolume_avg(&*volume));
}

bool PulseMicVolume::settable(VolumeDeviceId device) {
  LoopLock lock(core_->loop);
  return volume_of(*core_, device).has_value();
}

bool PulseMicVolume::write(VolumeDeviceId device, float scalar) {
  LoopLock lock(core_->loop);
  // The lookup supplies the channel count for the new volume. A scalar of 0.5 puts 32768 on each
  // channel, so a balance between channels is lost.
  auto volume = volume_of(*core_, device);
  if (!volume) return false;
  const auto v = static_cast<pa_volume_t>(std::lround(std::clamp(scalar, 0.0f, 1.0f) * PA_VOLUME_NORM));
  pa_cvolume_set(&*volume, volume->channels, v);
  struct Answer {
    pa_threaded_mainloop* loop;
    bool ok = false;
  } answer{core_->loop};
  auto* op = pa_context_set_source_volume_by_index(
      core_->context, device, &*volume,
      [](pa_context*, int success, void* data) {
        auto* a = static_cast<Answer*>(data);
        a->ok = success != 0;
        pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  return core_->finish(op) && answer.ok;
}

void PulseMicVolume::watch(VolumeDeviceId device) {
  LoopLock lock(core_->loop);
  watched_ = device;
}

std::optional<float> PulseMicVolume::scalar_to_db(VolumeDeviceId device, float scalar) {
  if (!settable(device)) return std::nullopt;
  const auto v = static_cast<pa_volume_t>(std::lround(std::clamp(scalar, 0.0f, 1.0f) * PA_VOLUME_NORM));
  const double db = pa_sw_volume_to_dB(v);
  // Scalar 0 is minus infinity in decibels and gives nothing, while 0.5 gives about -18 dB.
  if (!std::isfinite(db)) return std::nullopt;
  return static_cast<float>(db);
}

std::optional<float> PulseMicVolume::db_to_scalar(VolumeDeviceId device, float db) {
  if (!std::isfinite(db) || !settable(device)) return std::nullopt;
  return scalar_of(pa_sw_volume_from_dB(db));
}

void PulseMicVolume::set_on_change(std::function<void()> changed) {
  LoopLock lock(core_->loop);
  changed_ = std::move(changed);
}

std::unique_ptr<MicVolumeHal> PulseAudioHost::mic_volume() { return std::make_unique<PulseMicVolume>(core_); }

}  // namespace brindor::platform::posix
