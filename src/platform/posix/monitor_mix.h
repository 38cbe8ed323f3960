#pragma once
// One stream of what every output plays, made from the monitors of several
// sinks read at one sample spec (interleaved floats). The leader, the first
// monitor added and still there, sets the pace and the stamps: each of its
// blocks comes back with the other monitors' frames summed in, clipped to
// [-1, 1]. Another monitor's frames wait in a buffer of their own, which
// fills to a small lead before it is drawn from, so that monitors whose
// blocks arrive out of step with the leader's still join without gaps; a
// buffer that ran dry fills to that lead again, and one past its room drops
// its oldest frames (a sink whose clock runs fast).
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
  // Rooms in frames: the lead a follower's buffer fills to, and its whole room.
  MonitorMix(uint32_t channels, size_t lead_frames, size_t room_frames);

  // A new monitor: the leader when there is none, else a follower.
  void add(uint32_t monitor);
  // The next oldest monitor leads once the leader goes.
  void remove(uint32_t monitor);
  bool has(uint32_t monitor) const;
  bool empty() const { return monitors_.empty(); }
  std::optional<uint32_t> leader() const;

  // A block of whole frames read from a monitor. The leader's comes back
  // mixed (valid until the next call); a follower's is kept and answers none,
  // as does a monitor that was never added.
  std::optional<std::span<const float>> push(uint32_t monitor, std::span<const float> samples);

 private:
  struct Follower {
    uint32_t monitor = 0;
    std::vector<float> ring;  // room_frames frames
    size_t head = 0;          // in samples
    size_t held = 0;          // in samples
    bool drawing = false;     // filled to the lead since it last ran dry
  };
  void keep(Follower& f, std::span<const float> samples);
  void draw_into(Follower& f, std::span<float> out);

  uint32_t channels_;
  size_t lead_;  // in samples
  size_t room_;  // in samples
  std::vector<uint32_t> monitors_;  // in the order added; the first leads
  std::vector<Follower> followers_;
  std::vector<float> mixed_;
};

}  // namespace brindor::platform::posix
