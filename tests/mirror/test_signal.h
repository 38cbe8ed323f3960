#pragma once
// The exact test signal: sample i of test take `take` is k/65536 − 0.5 for a
// 16-bit k, so every value is exact in f32 and never NaN.
#include <cstdint>

namespace brindor::mirror::testing {

inline float sample_at(uint64_t take, uint64_t i) {
  const uint64_t mixed = (i * 2654435761u + take * 40503u + 12345u) >> 7;
  return float(mixed & 0xFFFF) / 65536.0f - 0.5f;
}

}  // namespace brindor::mirror::testing
