/*
 * Decides where the next piece ends, as a count of samples. next_cut first settles from the amount
 * read whether a cut is due, then looks only at the stretch between kMinPiece and kMaxPiece. A 300
 * ms window tells whether that stretch holds a pause, and a 100 ms window then places the cut.
 */
#include "recordings/chunker/chunker.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/cut.h"

namespace brindor::recordings::chunker {

namespace {

constexpr uint64_t kRate = 16'000;
constexpr uint64_t kPauseWindowMs = 300;
constexpr uint64_t kCutWindowMs = 100;
// A pause is at most a tenth as loud as the region, and never needs to be
// quieter than this floor (digital silence stays a pause).
constexpr double kPauseShare = 0.1;
constexpr double kPauseFloor = 0.0056;

std::vector<float> as_floats(std::span<const int16_t> samples) {
  std::vector<float> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(),
                 [](int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); });
  return out;
}

// The threshold follows the region's own loudness: an rms of 0.2 gives 0.02, while 0.01 would give
// 0.001 and is raised to the floor of 0.0056.
bool holds_pause(std::span<const float> region) {
  const double threshold = std::max(kPauseShare * static_cast<double>(audio::rms_of(region)), kPauseFloor);
  const auto quiet = audio::quietest_window(region, 1, kRate, kPauseWindowMs);
  return quiet.level && static_cast<double>(*quiet.level) <= threshold;
}

}  // namespace

std::optional<uint64_t> next_cut(std::span<const int16_t> samples, bool more) {
  const uint64_t n = samples.size();
  // The stream's last piece takes all that is left, even when shorter than kMinPiece.
  if (n <= kMaxPiece && !more) {
    if (n == 0) return std::nullopt;
    return n;
  }
  // Also keeps the subtraction and subspan below in range.
  if (n < kMinPiece) return std::nullopt;

  const uint64_t region_end = std::min(n, kMaxPiece);
  const auto region = as_floats(samples.subspan(kMinPiece, region_end - kMinPiece));
  // At kMaxPiece a cut is due even without a pause, so the loudness test applies only below it.
  if (n < kMaxPiece && !holds_pause(region)) return std::nullopt;

  const auto quiet = audio::quietest_window(region, 1, kRate, kCutWindowMs);
  if (!quiet.level) return std::nullopt;
  // The offset counts from the region's start: 16,000 becomes 256,000, a cut at 16 s.
  return std::min(kMinPiece + quiet.offset, region_end);
}

}  // namespace brindor::recordings::chunker
