/*
 * Measures loudness in interleaved float audio and copies or divides a list of runs. The window
 * search builds running energy sums and slides over them. The run functions walk the list with a
 * running position and clip each run against the wanted bounds. Nothing is kept between calls.
 * Units differ: the window search counts frames, while run positions count single samples, so a
 * frame offset must be multiplied by the channel count before it serves as a cut.
 */
#include "audio/cut.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "audio/resample.h"

namespace brindor::audio {

QuietWindow quietest_window(std::span<const float> samples, uint64_t channels, uint64_t rate, uint64_t window_ms) {
  const uint64_t c = std::max<uint64_t>(channels, 1);
  const uint64_t frames = samples.size() / c;
  const uint64_t e = window_ms * rate;
  // The product is the window length in thousandths of a frame; up to 999 the window holds no
  // whole frame and w would be 0.
  if (e <= 999) return {std::nullopt, frames};
  const uint64_t w = e / 1000;
  if (frames < w) return {std::nullopt, frames};

  // prefix[f] is the energy of the frames before f, so a window costs one subtraction whatever its
  // length.
  std::vector<double> prefix(frames + 1, 0.0);
  for (uint64_t f = 0; f < frames; ++f) {
    double sum = 0.0;
    for (uint64_t ch = 0; ch < c; ++ch) {
      const double v = samples[f * c + ch];
      sum += v * v;
    }
    prefix[f + 1] = prefix[f] + sum;
  }
  auto energy = [&](uint64_t start) { return prefix[start + w] - prefix[start]; };

  const uint64_t hop = std::max<uint64_t>(rate / 100, 1);
  const uint64_t last = frames - w;
  uint64_t best = 0;
  double best_energy = energy(0);
  auto consider = [&](uint64_t start) {
    const double en = energy(start);
    // The equality lets later windows win ties: in digital silence the last window is chosen.
    if (en <= best_energy) {
      best_energy = en;
      best = start;
    }
  };
  for (uint64_t start = hop; start < last; start += hop) consider(start);
  if (last > 0) consider(last);

  const float level = static_cast<float>(std::sqrt(std::max(best_energy, 0.0) / double(w * c)));
  // Half a window past the start: 300 ms at 16,000 Hz gives w = 4800 and adds 2400 frames.
  return {level, best + e / 2000};
}

std::vector<float> copy_range(const Runs& runs, uint64_t from, uint64_t to) {
  std::vector<float> out;
  if (to > from) out.reserve(to - from);
  uint64_t pos = 0;
  for (const auto& run : runs) {
    const uint64_t end = pos + run.size();
    if (pos >= to) break;
    if (end > from) {
      const uint64_t a = std::max(from, pos) - pos;
      const uint64_t b = std::min(to, end) - pos;
      out.insert(out.end(), run.begin() + static_cast<ptrdiff_t>(a), run.begin() + static_cast<ptrdiff_t>(b));
    }
    pos = end;
  }
  return out;
}

uint64_t cut_step(uint64_t rate) {
  const uint64_t r = std::max<uint64_t>(rate, 1);
  // 48,000 Hz gives 3 and 44,100 Hz gives 441 (gcd 100).
  return std::max<uint64_t>(r / std::gcd(r, uint64_t{kTargetRate}), 1);
}

RunSplit split_runs(Runs runs, uint64_t cut) {
  RunSplit split;
  uint64_t pos = 0;
  for (auto& run : runs) {
    const uint64_t end = pos + run.size();
    if (end <= cut) {
      split.head_samples += run.size();
      split.head.push_back(std::move(run));
    } else if (pos >= cut) {
      split.tail_samples += run.size();
      split.tail.push_back(std::move(run));
    } else {
      const auto at = static_cast<ptrdiff_t>(cut - pos);
      // The tail is copied out before the run shrinks, since resize discards it. Both halves are
      // non-empty here, because cuts on a run's edge took the branches above.
      std::vector<float> second(run.begin() + at, run.end());
      run.resize(static_cast<size_t>(at));
      split.head_samples += run.size();
      split.tail_samples += second.size();
      split.head.push_back(std::move(run));
      split.tail.push_back(std::move(second));
    }
    pos = end;
  }
  return split;
}

float rms_of(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float v : samples) sum += double(v) * double(v);
  return static_cast<float>(std::sqrt(sum / double(samples.size())));
}

}  // namespace brindor::audio
