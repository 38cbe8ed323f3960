/*
 * Models input devices as entries keyed by id, each with a level that reads, writes and decibel
 * conversions work on. Outside changes come in through change_level, which notifies the callback
 * if the device is the watched one; write stays silent and is logged instead. One mutex guards it
 * all and is released before the callback runs.
 */
#include "platform/sim/sim_mic_volume.h"

#include <algorithm>
#include <cmath>

namespace brindor::platform::sim {

VolumeDeviceId SimMicVolume::add_device(std::string name, Device device) {
  std::lock_guard lock(mu_);
  // Ids only count up, so a device removed and added again gets a new one.
  const VolumeDeviceId id = next_id_++;
  devices_.emplace(id, Entry{std::move(name), device});
  return id;
}

void SimMicVolume::remove_device(std::string_view name) {
  std::lock_guard lock(mu_);
  // Drops each device of that name; a watched id stays set even when its device goes.
  std::erase_if(devices_, [&](const auto& item) { return item.second.name == name; });
}

void SimMicVolume::change_level(std::string_view name, float scalar) {
  // Copied under the lock and called after it, so the callback can read the new level without
  // deadlocking.
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, entry] : devices_) {
      if (entry.name != name) continue;
      entry.device.scalar = std::clamp(scalar, 0.0f, 1.0f);
      if (watched_ == id) changed = changed_;
    }
  }
  if (changed) changed();
}

std::optional<float> SimMicVolume::level_of(std::string_view name) const {
  std::lock_guard lock(mu_);
  // Ids are walked in ascending order, so of two devices with the same name the one added first
  // answers.
  for (const auto& [id, entry] : devices_)
    if (entry.name == name) return entry.device.scalar;
  return std::nullopt;
}

std::optional<VolumeDeviceId> SimMicVolume::watched() const {
  std::lock_guard lock(mu_);
  return watched_;
}

std::vector<float> SimMicVolume::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

void SimMicVolume::set_writes_fail(std::string_view name, bool fail) {
  std::lock_guard lock(mu_);
  if (auto* e = find(name)) e->device.writes_fail = fail;
}

// Both find overloads expect mu_ to be held, and their pointer is good only until the device is
// removed.
SimMicVolume::Entry* SimMicVolume::find(VolumeDeviceId id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

SimMicVolume::Entry* SimMicVolume::find(std::string_view name) {
  for (auto& [id, entry] : devices_)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::optional<VolumeDeviceId> SimMicVolume::device_id(std::string_view name) {
  std::lock_guard lock(mu_);
  for (const auto& [id, entry] : devices_)
    if (entry.name == name) return id;
  return std::nullopt;
}

std::optional<float> SimMicVolume::read(VolumeDeviceId device) {
  std::lock_guard lock(mu_);
  auto* e = find(device);
  if (!e) return std::nullopt;
  return e->device.scalar;
}

bool SimMicVolume::settable(VolumeDeviceId device) {
  std::lock_guard lock(mu_);
  auto* e = find(device);
  return e && e->device.settable;
}

bool SimMicVolume::write(VolumeDeviceId device, float scalar) {
  std::lock_guard lock(mu_);
  auto* e = find(device);
  if (!e || !e->device.settable || e->device.writes_fail) return false;
  e->device.scalar = std::clamp(scalar, 0.0f, 1.0f);
  // Logs the clamped level: writing 1.5 records 1.0. Refused writes are not logged.
  writes_.push_back(e->device.scalar);
  return true;
}

void SimMicVolume::watch(VolumeDeviceId device) {
  std::lock_guard lock(mu_);
  watched_ = device;
}

std::optional<float> SimMicVolume::scalar_to_db(VolumeDeviceId device, float scalar) {
  std::lock_guard lock(mu_);
  auto* e = find(device);
  if (!e || !e->device.floor_db) return std::nullopt;
  // With a floor of -40, scalar 0.25 gives -40 * 0.75 = -30 dB. At 1.0 the product is -0, which
  // adding 0.0 turns into plain 0.
  return *e->device.floor_db * (1.0f - std::clamp(scalar, 0.0f, 1.0f)) + 0.0f;  // never -0
}

std::optional<float> SimMicVolume::db_to_scalar(VolumeDeviceId device, float db) {
  std::lock_guard lock(mu_);
  auto* e = find(device);
  if (!e || !e->device.floor_db || !std::isfinite(db)) return std::nullopt;
  // The inverse law: with a floor of -40, -10 dB gives 1 - 0.25 = 0.75, while -60 dB gives -0.5
  // and is clamped to 0.
  return std::clamp(1.0f - db / *e->device.floor_db, 0.0f, 1.0f);
}

void SimMicVolume::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  changed_ = std::move(changed);
}

}  // namespace brindor::platform::sim
