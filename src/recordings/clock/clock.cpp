/*
 * Resamples a block by linear interpolation, mapping its first and last samples onto the first and
 * last of the output.
 */
#include "recordings/clock/clock.h"

#include <algorithm>
#include <cmath>

namespace brindor::recordings::clock {

std::vector<int16_t> resize(std::span<const int16_t> samples, size_t length) {
  const size_t b = samples.size();
  if (b == length) return {samples.begin(), samples.end()};
  if (b == 0 || length == 0) return std::vector<int16_t>(length, 0);
  // Past this line both lengths are at least 2, so the step below never divides by zero.
  if (b == 1 || length == 1) return std::vector<int16_t>(length, samples[0]);
  std::vector<int16_t> out(length);
  // From 3 samples to 5 the step is 2/4 = 0.5, so out[1] lies halfway between samples 0 and 1.
  const double step = static_cast<double>(b - 1) / static_cast<double>(length - 1);
  for (size_t i = 0; i < length; ++i) {
    const double x = static_cast<double>(i) * step;
    // Both indexes are capped so that the last position, or rounding in x, cannot read past the
    // block.
    const size_t k = std::min(static_cast<size_t>(x), b - 1);
    const size_t k2 = std::min(k + 1, b - 1);
    const double f = x - static_cast<double>(k);
    const double v = std::round((1.0 - f) * samples[k] + f * samples[k2]);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

}  // namespace brindor::recordings::clock
