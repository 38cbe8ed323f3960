#include "dictation/level_forward.h"

#include <algorithm>
#include <cmath>

namespace brindor::dictation::level_forward {

float pill_level(float level) { return std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f; }

bool VoiceCheck::offer(float level, TimePoint at) {
  if (voiced_) return false;
  // Not above the threshold, or not a number: the run ends.
  if (!(level > kVoicedLevel)) {
    run_start_.reset();
    return false;
  }
  if (!run_start_) run_start_ = at;
  if (at - *run_start_ < kVoicedFor) return false;
  voiced_ = true;
  return true;
}

}  // namespace brindor::dictation::level_forward
