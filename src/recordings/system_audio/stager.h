#pragma once
// One reader's conversion to 16 kHz mono 16-bit, on its drain thread.
//
// Blocks arrive with the monotonic time of their first sample. A run is a
// stretch of blocks whose stamps follow from the samples counted since its
// anchor; a block more than 20 ms off that breaks the run: what is pending is
// flushed and a new run starts at the block's own time. Input is resampled in
// chunks of 1,024 frames through the shared sinc resampler, and every chunk's
// output is stamped with the time of its first sample, the filter's delay
// taken off. A 16 kHz source is converted without resampling.
//
// Stamps never go back: a block that arrives earlier than the samples
// already handed on (a late callback, then a prompt one) is stamped no
// earlier than the end of what was handed on.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "audio/resample.h"
#include "recordings/system_audio/errors.h"

namespace brindor::recordings::system_audio {

inline constexpr uint32_t kMinRate = 8'000;
inline constexpr uint32_t kMaxRate = 384'000;
inline constexpr size_t kStagerChunk = 1'024;
inline constexpr uint64_t kRunBreakNs = 20'000'000;

// (time stamp in ns, 16 kHz mono 16-bit samples)
using AudioSink = std::function<void(uint64_t, std::span<const int16_t>)>;

class Stager {
 public:
  // Format for a rate outside 8,000 to 384,000 Hz.
  static std::expected<Stager, OpenError> create(uint32_t rate);

  void push(uint64_t stamp_ns, std::span<const float> samples, const AudioSink& sink);

  // The resampler's delay in output samples (0 without one).
  size_t delay() const { return delay_; }

 private:
  Stager(uint32_t rate, std::optional<audio::SincResampler> resampler);
  void break_run(const AudioSink& sink);
  void hand_on(std::span<const float> samples, size_t keep, const AudioSink& sink);
  uint64_t chunk_stamp() const;
  // `stamp` moved past the end of what was handed on, and that end moved past these samples.
  uint64_t monotonic(uint64_t stamp, size_t samples);

  std::vector<float> pending_;
  std::vector<int16_t> out_;
  std::vector<float> resampled_;
  std::optional<audio::SincResampler> resampler_;
  size_t delay_ = 0;
  uint64_t anchor_ = 0;
  uint64_t taken_ = 0;
  uint64_t given_ = 0;
  uint64_t handed_end_ = 0;  // the time just past the last sample handed on
  uint32_t rate_;
};

}  // namespace brindor::recordings::system_audio
