#pragma once
// From the device's interleaved floats to what the recogniser takes: 16 kHz
// mono, signed 16-bit little-endian samples.
//
// The resampler is a windowed sinc of 256 taps, oversampled 256 times with
// linear interpolation between the oversampled points, a Blackman-Harris
// window squared, and a cutoff at 0.95 of the lower Nyquist frequency. The
// ratio 16000 / rate is fixed per conversion; the sub-sample phases of that
// ratio repeat, so their kernels are computed once per conversion (for rates
// whose phase cycle is short; other rates compute each kernel as it comes).
// Output sample k is the input at time k × rate / 16000 − 128 input samples:
// the filter's delay is kept, not removed.
//
// All functions are pure and may run on any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace brindor::audio {

inline constexpr uint32_t kTargetRate = 16'000;
inline constexpr size_t kResampleChunk = 4'096;
inline constexpr size_t kSincLen = 256;
inline constexpr size_t kOversampling = 256;
inline constexpr double kCutoff = 0.95;

// Mono, one fixed ratio, input in blocks of `block` samples (the dictation
// uses kResampleChunk; the meeting stager smaller ones).
class SincResampler {
 public:
  static std::expected<SincResampler, std::string> create(uint32_t source_rate, size_t block = kResampleChunk);

  // One full block; appends what it makes to `out`.
  std::expected<void, std::string> process(std::span<const float> block, std::vector<float>& out);
  // A shorter block (or none, to flush), padded with silence to a full block.
  std::expected<void, std::string> process_partial(std::span<const float> block, std::vector<float>& out);

  uint32_t source_rate() const { return rate_; }
  size_t block_size() const { return block_; }
  // Distinct kernels this ratio needs; 0 when they are made on the fly.
  size_t precomputed_phases() const { return bank_.empty() ? 0 : phases_; }

 private:
  SincResampler(uint32_t rate, size_t block);
  void append(std::span<const float> block);
  void append_silence(size_t frames);
  void emit(std::vector<float>& out);

  uint32_t rate_;
  size_t block_;
  uint32_t step_whole_;  // rate / 16000
  uint32_t step_rem_;    // rate % 16000
  uint32_t phase_unit_;  // gcd(rate, 16000)
  size_t phases_;        // 16000 / phase_unit_
  std::vector<double> table_;  // the oversampled windowed sinc, 65,537 points
  std::vector<float> bank_;    // phases_ × kSincLen kernels, in input order
  std::vector<float> scratch_;  // one kernel, when made on the fly
  std::vector<float> hist_;     // input from absolute index hist_start_
  int64_t hist_start_;
  uint64_t skip_ = 0;  // input still to be dropped before hist_ (very high rates)
  uint64_t next_base_ = 0;  // floor(k × rate / 16000) for the next output k
  uint32_t next_phase_ = 0;  // ((k × rate) mod 16000) / phase_unit_
};

// Output length for `frames` input frames: round(16000 / rate × frames), halves up.
uint64_t target_length(uint64_t frames, uint32_t rate);

// The channel mean in 32-bit float, then the resampler, with a staging block
// of kResampleChunk samples.
class MonoStage {
 public:
  static std::expected<MonoStage, core::error::ClientError> create(uint32_t rate, uint64_t target);
  std::expected<void, core::error::ClientError> push(float mono);
  std::expected<void, core::error::ClientError> feed(std::span<const float> mono);
  std::expected<void, core::error::ClientError> process_full_staging();
  // The remainder, the flush, and the cut to exactly `target` samples.
  std::expected<std::vector<float>, core::error::ClientError> finish();

 private:
  MonoStage(SincResampler resampler, uint64_t target);
  SincResampler resampler_;
  std::vector<float> staging_;
  std::vector<float> output_;
  uint64_t target_;
};

// Interleaved runs (consumed; each is released once fed) to 16 kHz mono.
std::expected<std::vector<float>, core::error::ClientError> streaming_downmix_resample(std::vector<std::vector<float>> runs,
                                                                                 uint16_t channels, uint32_t rate);

// Clamp to ±1, × 32767, truncate toward zero (NaN is 0), little-endian.
std::vector<uint8_t> f32_to_pcm16_le(std::span<const float> samples);
// The same, appended to `bytes`.
void append_pcm16_le(std::span<const float> samples, std::vector<uint8_t>& bytes);

// The meetings' rounding: NaN is 0, clamp to ±1, × 32767, nearest with halves
// away from zero (so -32767 to 32767).
int16_t f32_to_i16_rounded(float sample);
// The same over a block, replacing what `out` held.
void f32_to_i16_rounded(std::span<const float> samples, std::vector<int16_t>& out);
// The largest absolute sample of s16le bytes (-32768 counts as 32768).
uint16_t pcm16_peak(std::span<const uint8_t> bytes);

}  // namespace brindor::audio
