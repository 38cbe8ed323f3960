#pragma once
// Stretching or shrinking one block of 16 kHz samples, for the live files'
// clock correction.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brindor::recordings::clock {

// Linear resampling of the block to `length` samples; rounded half away from
// zero and clamped to 16 bits.
std::vector<int16_t> resize(std::span<const int16_t> samples, size_t length);

}  // namespace brindor::recordings::clock
