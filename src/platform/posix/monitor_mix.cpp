#include "platform/posix/monitor_mix.h"

#include <algorithm>

namespace brindor::platform::posix {

MonitorMix::MonitorMix(uint32_t channels, size_t lead_frames, size_t room_frames)
    : channels_(channels == 0 ? 1 : channels),
      lead_(lead_frames * channels_),
      room_(std::max(room_frames, lead_frames + 1) * channels_) {}

void MonitorMix::add(uint32_t monitor) {
  if (has(monitor)) return;
  monitors_.push_back(monitor);
  if (monitors_.size() == 1) return;
  Follower f;
  f.monitor = monitor;
  f.ring.assign(room_, 0.0f);
  followers_.push_back(std::move(f));
}

void MonitorMix::remove(uint32_t monitor) {
  std::erase(monitors_, monitor);
  std::erase_if(followers_, [&](const Follower& f) { return f.monitor == monitor; });
  // A follower that now leads plays from its next block on; what it held goes.
  if (!monitors_.empty()) std::erase_if(followers_, [&](const Follower& f) { return f.monitor == monitors_.front(); });
}

bool MonitorMix::has(uint32_t monitor) const {
  return std::find(monitors_.begin(), monitors_.end(), monitor) != monitors_.end();
}

std::optional<uint32_t> MonitorMix::leader() const {
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

std::optional<std::span<const float>> MonitorMix::push(uint32_t monitor, std::span<const float> samples) {
  if (monitors_.empty()) return std::nullopt;
  if (monitor != monitors_.front()) {
    for (auto& f : followers_) {
      if (f.monitor == monitor) keep(f, samples);
    }
    return std::nullopt;
  }
  mixed_.assign(samples.begin(), samples.end());
  for (auto& f : followers_) draw_into(f, mixed_);
  for (float& v : mixed_) v = std::clamp(v, -1.0f, 1.0f);
  return std::span<const float>(mixed_);
}

void MonitorMix::keep(Follower& f, std::span<const float> samples) {
  if (samples.size() > room_) samples = samples.subspan(samples.size() - room_);
  const size_t over = f.held + samples.size() > room_ ? f.held + samples.size() - room_ : 0;
  f.head = (f.head + over) % room_;
  f.held -= over;
  for (const float v : samples) {
    f.ring[(f.head + f.held) % room_] = v;
    ++f.held;
  }
  if (f.held >= lead_) f.drawing = true;
}

void MonitorMix::draw_into(Follower& f, std::span<float> out) {
  if (!f.drawing) return;
  const size_t n = std::min(out.size(), f.held);
  for (size_t i = 0; i < n; ++i) out[i] += f.ring[(f.head + i) % room_];
  f.head = (f.head + n) % room_;
  f.held -= n;
  if (f.held == 0) f.drawing = false;  // ran dry: it fills to the lead again
}

}  // namespace brindor::platform::posix
