#include "platform/posix/monitor_mix.h"

#include <algorithm>

namespace brindor::platform::posix {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
// A stamp further off than this from where a monitor's frames had come to starts its time anew.
constexpr uint64_t kBreakNs = 20'000'000;
// A follower's frames due this close after the leader's block begins are summed from its start.
constexpr int64_t kEarlyNs = 5'000'000;
// A follower's frames older than this when the leader's block of their time has gone (a hole in the
// leader's) go too: summed later they would put all that follows late.
constexpr int64_t kLateNs = 50'000'000;

uint64_t apart(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

MonitorMix::MonitorMix(uint32_t channels, uint32_t rate, size_t room_frames)
    : channels_(channels == 0 ? 1 : channels), rate_(rate == 0 ? 1 : rate), room_(std::max<size_t>(room_frames, 1) * channels_) {}

void MonitorMix::add(uint32_t monitor) {
  if (has(monitor)) return;
  monitors_.push_back(monitor);
  if (monitors_.size() == 1) {
    lead_timed_ = false;
    return;
  }
  Follower f;
  f.monitor = monitor;
  f.ring.assign(room_, 0.0f);
  followers_.push_back(std::move(f));
}

void MonitorMix::remove(uint32_t monitor) {
  const bool leader_went = !monitors_.empty() && monitors_.front() == monitor;
  std::erase(monitors_, monitor);
  std::erase_if(followers_, [&](const Follower& f) { return f.monitor == monitor; });
  if (!leader_went || monitors_.empty()) return;
  // A follower that now leads plays from its next block on; what it held goes.
  std::erase_if(followers_, [&](const Follower& f) { return f.monitor == monitors_.front(); });
  lead_timed_ = false;
}

bool MonitorMix::has(uint32_t monitor) const {
  return std::find(monitors_.begin(), monitors_.end(), monitor) != monitors_.end();
}

std::optional<uint32_t> MonitorMix::leader() const {
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

uint64_t MonitorMix::ns_of(size_t frames) const { return static_cast<uint64_t>(frames) * kNsPerSecond / rate_; }

int64_t MonitorMix::frames_of(int64_t ns) const { return ns * static_cast<int64_t>(rate_) / static_cast<int64_t>(kNsPerSecond); }

std::optional<std::span<const float>> MonitorMix::push(uint32_t monitor, std::span<const float> samples,
                                                       uint64_t stamp_ns) {
  if (monitors_.empty()) return std::nullopt;
  if (monitor != monitors_.front()) {
    for (auto& f : followers_) {
      if (f.monitor == monitor) keep(f, samples, stamp_ns);
    }
    return std::nullopt;
  }
  // The leader's own time runs on from its last block; the stamps' jitter does not move it.
  if (!lead_timed_ || apart(stamp_ns, lead_ns_) > kBreakNs) lead_ns_ = stamp_ns;
  lead_timed_ = true;
  const uint64_t at = lead_ns_;
  lead_ns_ += ns_of(samples.size() / channels_);
  mixed_.assign(samples.begin(), samples.end());
  for (auto& f : followers_) draw_into(f, at, mixed_);
  for (float& v : mixed_) v = std::clamp(v, -1.0f, 1.0f);
  return std::span<const float>(mixed_);
}

void MonitorMix::append(Follower& f, float v) {
  if (f.held == room_) {  // full: the oldest frame goes
    f.head = (f.head + channels_) % room_;
    f.held -= channels_;
    f.head_ns += ns_of(1);
  }
  f.ring[(f.head + f.held) % room_] = v;
  ++f.held;
}

void MonitorMix::keep(Follower& f, std::span<const float> samples, uint64_t stamp_ns) {
  const uint64_t end = f.head_ns + ns_of(f.held / channels_);
  if (!f.timed || (f.held == 0 && apart(stamp_ns, end) > kBreakNs)) {
    f.head_ns = stamp_ns;
  } else if (stamp_ns > end + kBreakNs) {
    // A gap in what it delivered: kept as silence, so what follows stays at its time.
    const size_t gap = std::min(static_cast<size_t>(frames_of(static_cast<int64_t>(stamp_ns - end))) * channels_, room_);
    for (size_t i = 0; i < gap; ++i) append(f, 0.0f);
  }
  f.timed = true;
  for (const float v : samples) append(f, v);
}

void MonitorMix::draw_into(Follower& f, uint64_t at_ns, std::span<float> out) {
  if (f.held == 0) return;
  const size_t frames = out.size() / channels_;
  int64_t due = static_cast<int64_t>(f.head_ns) - static_cast<int64_t>(at_ns);
  if (due < -kLateNs) {
    const size_t gone = std::min(static_cast<size_t>(frames_of(-due)), f.held / channels_);
    f.head = (f.head + gone * channels_) % room_;
    f.held -= gone * channels_;
    f.head_ns += ns_of(gone);
    if (f.held == 0) return;
    due = static_cast<int64_t>(f.head_ns) - static_cast<int64_t>(at_ns);
  }
  size_t from = 0;  // where in the block its first frame goes
  if (due > kEarlyNs) {
    from = static_cast<size_t>(frames_of(due));
    if (from >= frames) return;  // all for later
  }
  const size_t n = std::min(frames - from, f.held / channels_);
  for (size_t i = 0; i < n * channels_; ++i) out[from * channels_ + i] += f.ring[(f.head + i) % room_];
  f.head = (f.head + n * channels_) % room_;
  f.held -= n * channels_;
  f.head_ns += ns_of(n);
}

}  // namespace brindor::platform::posix
