/*
 * Defines the two shared atomics; the level travels as its bit pattern, and finiteness is tested
 * first because std::clamp cannot be relied on for NaN.
 */
#include "hud/twin_waiting.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace brindor::hud::twin_waiting {

std::atomic<uint8_t> TWIN_WAITING{kWaitingNone};
std::atomic<uint32_t> TWIN_LEVEL_BITS{0};

void store_level(float level) {
  const float clamped = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
  TWIN_LEVEL_BITS.store(std::bit_cast<uint32_t>(clamped));
}

float load_level() { return std::bit_cast<float>(TWIN_LEVEL_BITS.load()); }

}  // namespace brindor::hud::twin_waiting
