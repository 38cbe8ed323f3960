#pragma once
// One stream of what every output plays, made from the monitors of several
// sinks read at one sample spec (interleaved floats). The leader, the first
// monitor added and still there, sets the pace: each of its blocks comes back
// with the other monitors' frames summed in at their time, clipped to
// [-1, 1]. Every block comes with the capture time of its first frame; each
// monitor's frames follow on from the last unless a stamp is more than 20 ms
// off that (a gap in a follower is kept as silence). A follower's frame is
// summed where the leader's frame of its time is: one that came after that
// frame had gone is summed at the start of the next block, late by no more
// than it came late, unless that is more than 50 ms (a hole in the leader's
// blocks): then it goes; one for later waits. A follower holds at most its
// room: past it its oldest frames go (a sink whose clock runs fast).
//
// Not thread-safe: its callers hold the pulse loop's lock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindor::platform::posix {

class MonitorMix {
 public:
  MonitorMix(uint32_t channels, uint32_t rate, size_t room_frames);

  // A new monitor: the leader when there is none, else a follower.
  void add(uint32_t monitor);
  // The next oldest monitor leads once the leader goes.
  void remove(uint32_t monitor);
  bool has(uint32_t monitor) const;
  bool empty() const { return monitors_.empty(); }
  std::optional<uint32_t> leader() const;

  // A block of whole frames read from a monitor, captured from `stamp_ns` on.
  // The leader's comes back mixed (valid until the next call); a follower's
  // is kept and answers none, as does a monitor that was never added.
  std::optional<std::span<const float>> push(uint32_t monitor, std::span<const float> samples, uint64_t stamp_ns);

 private:
  struct Follower {
    uint32_t monitor = 0;
    std::vector<float> ring;  // room_frames frames
    size_t head = 0;          // in samples
    size_t held = 0;          // in samples
    uint64_t head_ns = 0;     // the time of the first frame held, or of the next one
    bool timed = false;       // a block came
  };
  void keep(Follower& f, std::span<const float> samples, uint64_t stamp_ns);
  void append(Follower& f, float v);
  void draw_into(Follower& f, uint64_t at_ns, std::span<float> out);
  uint64_t ns_of(size_t frames) const;
  int64_t frames_of(int64_t ns) const;

  uint32_t channels_;
  uint32_t rate_;
  size_t room_;  // in samples
  std::vector<uint32_t> monitors_;  // in the order added; the first leads
  std::vector<Follower> followers_;
  uint64_t lead_ns_ = 0;  // the time of the leader's next frame
  bool lead_timed_ = false;
  std::vector<float> mixed_;
};

}  // namespace brindor::platform::posix
