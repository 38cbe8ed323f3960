#pragma once
// What a take's input level forwarder does with each level it receives: the
// native pill's level (clamped to 0..1, 0 when not a number), the level the
// web HUD is sent (as measured), and the voice check, which reports once that
// the take has carried voice for long enough.
#include <chrono>
#include <optional>

namespace brindor::dictation::level_forward {

// Above this a level counts as voice; a run of voice this long voices the take.
inline constexpr float kVoicedLevel = 0.02f;
inline constexpr std::chrono::milliseconds kVoicedFor{150};

float pill_level(float level);

// One take's voice check. Not thread-safe: the forwarder's thread owns it.
class VoiceCheck {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // True once, for the level that completes the first long enough run.
  bool offer(float level, TimePoint at);
  bool voiced() const { return voiced_; }

 private:
  std::optional<TimePoint> run_start_;
  bool voiced_ = false;
};

}  // namespace brindor::dictation::level_forward
