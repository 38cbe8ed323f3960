/*
 * Turns interleaved float audio at any device rate into 16 kHz mono, and float samples into 16-bit
 * PCM. Runs are mixed down block by block, staged by MonoStage into blocks of the fixed size
 * SincResampler demands, and filtered there with 256-tap windowed-sinc kernels. The resampler
 * carries its input history and output position from block to block, so the output does not depend
 * on where blocks were cut. Finish MonoStage last and once: it pads the tail with silence and
 * moves the output away.
 */
#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include <fmt/format.h>

namespace brindor::audio {

// The hot loops get an AVX2 clone next to the baseline one; the loader picks
// the one the machine runs. Both compute the same values in the same order.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(BRINDOR_NO_TARGET_CLONES)
#define BRINDOR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BRINDOR_VECTOR_CLONES
#endif

namespace {

// 65537 points: 256 steps per input sample over 256 samples, plus the end point that interpolation
// at the last step reads.
constexpr size_t kTablePoints = kSincLen * kOversampling + 1;
constexpr size_t kMaxBankPhases = 4'096;  // 4 MiB of kernels at most
constexpr int64_t kHalf = static_cast<int64_t>(kSincLen / 2);

using v8f = float __attribute__((vector_size(32)));
// The helpers below pass vectors by value but are always inlined: no call, so
// no calling convention for the compiler to warn about.
#pragma GCC diagnostic ignored "-Wpsabi"

// Point s of the oversampled windowed sinc: x = s / 256 − 128 input samples,
// times a Blackman-Harris window (four terms) squared over the 256 taps.
double table_point(size_t s, double cutoff) {
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  const double x = double(s) / double(kOversampling) - double(kHalf);
  const double c = std::cos(2.0 * std::numbers::pi * double(s) / double(kTablePoints - 1));
  const double c2 = 2.0 * c * c - 1.0;        // cos 2t
  const double c3 = (4.0 * c * c - 3.0) * c;  // cos 3t
  const double w = a0 - a1 * c + a2 * c2 - a3 * c3;
  const double y = cutoff * x;
  // The limit at zero is written out because the quotient there would be 0/0.
  const double sinc = y == 0.0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
  return cutoff * sinc * w * w;
}

// The whole table; it is symmetric about its middle.
std::vector<double> make_table(double cutoff) {
  std::vector<double> table(kTablePoints);
  // Index 32768 is its own mirror image, so the loop includes it; one half of the points is
  // computed and the other copied.
  for (size_t s = 0; s <= kTablePoints / 2; ++s) table[s] = table[kTablePoints - 1 - s] = table_point(s, cutoff);
  return table;
}

// The kernel for an output whose position lies `frac` (0 ≤ frac < 1) past an
// input sample: tap j weighs input base − 255 + j, at distance frac + 127 − j.
// Linear interpolation between the two nearest table points, then unit gain.
template <class Point>
void build_kernel(Point&& point, double frac, float* out) {
  double k[kSincLen];
  double sum = 0.0;
  for (size_t j = 0; j < kSincLen; ++j) {
    // The largest position stays below 65536, so s0 + 1 is at most the last index. At 44100 Hz,
    // phase 1 has frac 1/160; for the last tap pos is 1.6, which mixes 0.4 of point 1 with 0.6 of
    // point 2.
    const double pos = (frac + double(kSincLen - 1 - j)) * double(kOversampling);
    const size_t s0 = static_cast<size_t>(pos);
    const double w = pos - double(s0);
    const double v = s0 + 1 < kTablePoints ? point(s0) * (1.0 - w) + point(s0 + 1) * w : point(s0);
    k[j] = v;
    sum += v;
  }
  // With taps that sum to one, a constant input keeps its level at every phase; otherwise the
  // level would ripple from output to output.
  const double gain = sum != 0.0 ? 1.0 / sum : 1.0;
  for (size_t j = 0; j < kSincLen; ++j) out[j] = static_cast<float>(k[j] * gain);
}

// Copying through memcpy allows any float address; dereferencing a v8f pointer would require
// 32-byte alignment.
inline __attribute__((always_inline)) v8f load8(const float* p) {
  v8f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline __attribute__((always_inline)) float sum8(v8f s) {
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// The products of 256 taps summed in one fixed order (two vector sums over
// alternating groups of eight taps), however many outputs are computed at once.
inline __attribute__((always_inline)) float dot_taps(const float* a, const float* b) {
  // Float addition is not associative, so this grouping must match dot_taps4 exactly. Otherwise a
  // sample could change with the number of outputs computed together, and so with the block size.
  // The loop also needs a tap count divisible by 16.
  v8f even = {}, odd = {};
  for (size_t j = 0; j < kSincLen; j += 16) {
    even += load8(a + j) * load8(b + j);
    odd += load8(a + j + 8) * load8(b + j + 8);
  }
  return sum8(even + odd);
}

// Four outputs that share one kernel: it is loaded once for all four.
inline __attribute__((always_inline)) void dot_taps4(const float* a0, const float* a1, const float* a2,
                                                     const float* a3, const float* b, float* out0, float* out1,
                                                     float* out2, float* out3) {
  v8f e0 = {}, o0 = {}, e1 = {}, o1 = {}, e2 = {}, o2 = {}, e3 = {}, o3 = {};
  for (size_t j = 0; j < kSincLen; j += 16) {
    const v8f ke = load8(b + j), ko = load8(b + j + 8);
    e0 += load8(a0 + j) * ke;
    e1 += load8(a1 + j) * ke;
    e2 += load8(a2 + j) * ke;
    e3 += load8(a3 + j) * ke;
    o0 += load8(a0 + j + 8) * ko;
    o1 += load8(a1 + j + 8) * ko;
    o2 += load8(a2 + j + 8) * ko;
    o3 += load8(a3 + j + 8) * ko;
  }
  *out0 = sum8(e0 + o0);
  *out1 = sum8(e1 + o1);
  *out2 = sum8(e2 + o2);
  *out3 = sum8(e3 + o3);
}

// The exact position of an output, held as integers so that no rounding error builds up over a
// long take. The kernel is centred near base − 128, so an output has to wait for about 128 inputs
// after its own position.
struct Cursor {
  uint64_t base;   // newest input index output k reads
  uint32_t phase;  // ((k × rate) mod 16000) / gcd(rate, 16000)
};

struct Stepper {
  uint32_t whole;         // rate / 16000
  uint32_t phase;         // (rate mod 16000) / gcd
  uint32_t phases;        // 16000 / gcd: outputs per cycle of phases
  uint32_t cycle_inputs;  // rate / gcd: inputs per cycle of phases

  // One carry is enough, because both phase values are below phases. At 44100 Hz whole is 2, phase
  // 121 and phases 160: from base 0, phase 0 the steps give (2, 121), then (4, 242), which becomes
  // (5, 82), matching 2 × 2.75625 = 5.5125.
  void advance(Cursor& c) const {
    c.base += whole;
    c.phase += phase;
    if (c.phase >= phases) {
      c.phase -= phases;
      ++c.base;
    }
  }
};

// Every output whose newest tap is below `end`, with precomputed kernels.
// Outputs one cycle of phases apart use the same kernel on inputs
// `cycle_inputs` apart, so they are computed four at a time.
BRINDOR_VECTOR_CLONES
size_t emit_banked(const float* hist, int64_t hist_start, int64_t end, Cursor& c, Stepper step, const float* bank,
                   float* out) {
  // A dry run counts the outputs first, since the loops below fill them out of order, one phase at
  // a time.
  Cursor after = c;
  size_t n = 0;
  while (static_cast<int64_t>(after.base) < end) {
    ++n;
    step.advance(after);
  }
  const size_t cycle = step.phases;
  const ptrdiff_t stride = step.cycle_inputs;
  Cursor lane = c;
  for (size_t m = 0; m < std::min(cycle, n); ++m) {
    const float* kernel = bank + size_t(lane.phase) * kSincLen;
    // The oldest tap must still be in the history: base − 255 may not lie before hist_start. The
    // trimming at the end of emit keeps this true.
    const float* x = hist + (static_cast<int64_t>(lane.base) - int64_t(kSincLen - 1) - hist_start);
    size_t t = m;
    // The condition checks the fourth output of the group. At 44100 Hz outputs m, m + 160, m + 320
    // and m + 480 share a kernel and read inputs 441 apart.
    for (; t + 3 * cycle < n; t += 4 * cycle, x += 4 * stride) {
      dot_taps4(x, x + stride, x + 2 * stride, x + 3 * stride, kernel, out + t, out + t + cycle,
                out + t + 2 * cycle, out + t + 3 * cycle);
    }
    for (; t < n; t += cycle, x += stride) out[t] = dot_taps(x, kernel);
    step.advance(lane);
  }
  // The lane cursor advanced by at most one cycle, so the position to continue from is the one
  // found while counting.
  c = after;
  return n;
}

// A cloned entry point for the path without a bank; dot_taps is inlined into each clone and so
// uses that clone's instructions.
BRINDOR_VECTOR_CLONES
float dot_kernel(const float* x, const float* kernel) { return dot_taps(x, kernel); }

// The channel mean of whole frames, in 32-bit float, in channel order.
BRINDOR_VECTOR_CLONES
void downmix_frames(const float* in, size_t frames, size_t c, float* out) {
  const float cf = static_cast<float>(c);
  // Stereo gets its own loop with a fixed stride, without the inner loop over channels.
  if (c == 2) {
    for (size_t f = 0; f < frames; ++f) out[f] = (in[2 * f] + in[2 * f + 1]) / cf;
    return;
  }
  for (size_t f = 0; f < frames; ++f) {
    float s = 0.0f;
    for (size_t ch = 0; ch < c; ++ch) s += in[f * c + ch];
    out[f] = s / cf;
  }
}

// Feeds the mono signal of interleaved runs to `sink` in blocks, releasing
// each run once fed. A frame split between runs is completed from the next
// run; a trailing partial frame is dropped. `sink` answers false to stop.
template <class Sink>
bool for_each_mono_block(std::vector<std::vector<float>>& runs, size_t c, Sink&& sink) {
  std::vector<float> carry;
  carry.reserve(c);
  std::vector<float> block;
  if (c > 1) block.resize(kResampleChunk);
  for (auto& run : runs) {
    std::span<const float> rest(run);
    if (c == 1) {
      // Mono runs go to the sink whole, whatever their length, so a sink may not assume blocks of
      // at most kResampleChunk.
      if (!rest.empty() && !sink(rest)) return false;
      // Swapping with an empty vector gives the memory back at once; clear() would keep the
      // capacity, and the input would stay in memory beside the growing output.
      std::vector<float>().swap(run);
      continue;
    }
    if (!carry.empty()) {
      // A run may be too short to complete the frame; it is then used up here and the carry waits
      // for the next one. In stereo, runs of 5 and 3 samples give two frames, one joined frame,
      // then one more.
      const size_t need = std::min(c - carry.size(), rest.size());
      carry.insert(carry.end(), rest.begin(), rest.begin() + static_cast<ptrdiff_t>(need));
      rest = rest.subspan(need);
      if (carry.size() == c) {
        float mono = 0.0f;
        downmix_frames(carry.data(), 1, c, &mono);
        carry.clear();
        if (!sink(std::span<const float>(&mono, 1))) return false;
      }
    }
    while (rest.size() >= c) {
      const size_t frames = std::min(rest.size() / c, kResampleChunk);
      downmix_frames(rest.data(), frames, c, block.data());
      rest = rest.subspan(frames * c);
      if (!sink(std::span<const float>(block.data(), frames))) return false;
    }
    // Fewer than c samples are left here, so the carry never holds a whole frame between runs.
    carry.insert(carry.end(), rest.begin(), rest.end());
    std::vector<float>().swap(run);
  }
  return true;
}

}  // namespace

// ---- SincResampler ----

SincResampler::SincResampler(uint32_t rate, size_t block)
    : rate_(rate),
      block_(block),
      step_whole_(rate / kTargetRate),
      step_rem_(rate % kTargetRate),
      phase_unit_(std::gcd(rate, kTargetRate)),
      phases_(kTargetRate / std::gcd(rate, kTargetRate)),
      hist_start_(-static_cast<int64_t>(kSincLen)) {
  // The cutoff is relative to the input rate, so when reducing the rate it shrinks to keep content
  // above the output's range from folding back: at 48000 Hz the factor is 1/3. Below 16000 Hz it
  // stays at 1.
  const double cutoff = kCutoff * std::min(1.0, double(kTargetRate) / double(rate));
  // The phase count depends on the common divisor, not on the size of the rate: 48000 Hz has 1
  // phase and 44100 Hz has 160, but 44099 Hz has 16000 and builds each kernel when needed.
  if (phases_ > kMaxBankPhases) {
    table_ = make_table(cutoff);
    scratch_.resize(kSincLen);
  } else {
    // A few phases need fewer points than half the table holds: compute just those.
    std::vector<double> table;
    // Each kernel reads 512 points. At 160 phases that is 81920, more than the 32769 a table
    // costs; at one phase the points are computed directly.
    if (phases_ * kSincLen * 2 > kTablePoints / 2) table = make_table(cutoff);
    auto point = [&](size_t s) { return table.empty() ? table_point(s, cutoff) : table[s]; };
    bank_.resize(phases_ * kSincLen);
    for (size_t q = 0; q < phases_; ++q) {
      const double frac = double(q * phase_unit_) / double(kTargetRate);
      build_kernel(point, frac, bank_.data() + q * kSincLen);
    }
  }
  // After emit at most 255 samples remain, so one more block always fits without reallocating.
  hist_.reserve(2 * kSincLen + block_);
  // Silence at indexes −256 to −1 stands in for the input before the first sample, which the
  // earliest kernels reach back to.
  hist_.assign(kSincLen, 0.0f);
}

std::expected<SincResampler, std::string> SincResampler::create(uint32_t source_rate, size_t block) {
  // A zero rate would make emit divide by zero.
  if (source_rate == 0) return std::unexpected(std::string("source sample rate is 0 Hz"));
  if (block == 0) return std::unexpected(std::string("resampler block of 0 frames"));
  return SincResampler(source_rate, block);
}

// Input that no later output reads is dropped on arrival. skip_ is above zero only while the
// history is empty, so the indexes stay contiguous.
void SincResampler::append(std::span<const float> block) {
  if (skip_ > 0) {
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(skip_, block.size()));
    skip_ -= drop;
    block = block.subspan(drop);
  }
  hist_.insert(hist_.end(), block.begin(), block.end());
}

void SincResampler::append_silence(size_t frames) {
  const size_t drop = static_cast<size_t>(std::min<uint64_t>(skip_, frames));
  skip_ -= drop;
  hist_.insert(hist_.end(), frames - drop, 0.0f);
}

// Produces every output whose newest tap has arrived, then trims the history. Calling it again
// without new input adds nothing.
void SincResampler::emit(std::vector<float>& out) {
  const int64_t end = hist_start_ + static_cast<int64_t>(hist_.size());
  if (static_cast<int64_t>(next_base_) < end) {
    const uint64_t span = static_cast<uint64_t>(end) - next_base_;
    // An upper bound, cut to the real count below. At 44100 Hz, 441 unread inputs reserve 162
    // places and fill 160.
    const size_t bound = static_cast<size_t>(span * kTargetRate / rate_ + 2);
    const size_t at = out.size();
    out.resize(at + bound);
    Cursor c{next_base_, next_phase_};
    const Stepper step{step_whole_, step_rem_ / phase_unit_, static_cast<uint32_t>(phases_), rate_ / phase_unit_};
    size_t made = 0;
    if (!bank_.empty()) {
      made = emit_banked(hist_.data(), hist_start_, end, c, step, bank_.data(), out.data() + at);
    } else {
      while (static_cast<int64_t>(c.base) < end) {
        build_kernel([&](size_t s) { return table_[s]; }, double(c.phase) * double(phase_unit_) / double(kTargetRate),
                     scratch_.data());
        const float* x = hist_.data() + (static_cast<int64_t>(c.base) - int64_t(kSincLen - 1) - hist_start_);
        out[at + made++] = dot_kernel(x, scratch_.data());
        step.advance(c);
      }
    }
    out.resize(at + made);
    next_base_ = c.base;
    next_phase_ = c.phase;
  }
  // Keep only the input the next output still reads.
  const int64_t keep_from = static_cast<int64_t>(next_base_) - int64_t(kSincLen - 1);
  // When one step is longer than the kernel, the next output can start past all the input held.
  // With next_base_ 1499 and input ending at 1000, the first index needed is 1244: the history
  // empties, skip_ grows by 244 and hist_start_ moves to 1244.
  if (keep_from > hist_start_) {
    const size_t drop = static_cast<size_t>(std::min<int64_t>(keep_from - hist_start_, int64_t(hist_.size())));
    hist_.erase(hist_.begin(), hist_.begin() + static_cast<ptrdiff_t>(drop));
    hist_start_ += static_cast<int64_t>(drop);
    if (keep_from > hist_start_) {
      skip_ += static_cast<uint64_t>(keep_from - hist_start_);
      hist_start_ = keep_from;
    }
  }
}

std::expected<void, std::string> SincResampler::process(std::span<const float> block, std::vector<float>& out) {
  if (block.size() != block_) {
    return std::unexpected(fmt::format("expected {} frames, got {}", block_, block.size()));
  }
  append(block);
  emit(out);
  return {};
}

// For the end of the signal only: the padding counts as input, so audio appended later would
// follow the silence. An empty block pushes one whole block of silence.
std::expected<void, std::string> SincResampler::process_partial(std::span<const float> block,
                                                                std::vector<float>& out) {
  if (block.size() > block_) {
    return std::unexpected(fmt::format("partial block of {} frames exceeds {}", block.size(), block_));
  }
  append(block);
  append_silence(block_ - block.size());
  emit(out);
  return {};
}

uint64_t target_length(uint64_t frames, uint32_t rate) {
  if (rate == 0) return 0;
  // Rounds to the nearest length, halves up, in integers: 100 frames at 44100 Hz are 36.28 and
  // give 36, one frame at 32000 Hz is 0.5 and gives 1. The product is 128 bits wide because frames
  // × 32000 can exceed 64.
  const unsigned __int128 num = static_cast<unsigned __int128>(frames) * kTargetRate * 2 + rate;
  return static_cast<uint64_t>(num / (static_cast<unsigned __int128>(rate) * 2));
}

// ---- MonoStage ----

MonoStage::MonoStage(SincResampler resampler, uint64_t target) : resampler_(std::move(resampler)), target_(target) {
  staging_.reserve(kResampleChunk);
  output_.reserve(target + kResampleChunk);
}

std::expected<MonoStage, core::error::ClientError> MonoStage::create(uint32_t rate, uint64_t target) {
  // The block size left to the default here has to equal kResampleChunk, since process refuses
  // blocks of another size.
  auto resampler = SincResampler::create(rate);
  if (!resampler) return std::unexpected(core::error::ClientError::audio(fmt::format("resampler init: {}", resampler.error())));
  return MonoStage(std::move(*resampler), target);
}

std::expected<void, core::error::ClientError> MonoStage::push(float mono) {
  staging_.push_back(mono);
  if (staging_.size() == kResampleChunk) return process_full_staging();
  return {};
}

std::expected<void, core::error::ClientError> MonoStage::feed(std::span<const float> mono) {
  while (!mono.empty()) {
    const size_t room = kResampleChunk - staging_.size();
    // The shortcut is open only while nothing is staged; otherwise this block would overtake older
    // samples. Between calls staging_ holds less than a full block, so room is never zero.
    if (staging_.empty() && mono.size() >= kResampleChunk) {
      // A whole block straight from the caller, without staging it.
      if (auto r = resampler_.process(mono.first(kResampleChunk), output_); !r) {
        return std::unexpected(core::error::ClientError::audio(fmt::format("resample: {}", r.error())));
      }
      mono = mono.subspan(kResampleChunk);
      continue;
    }
    const size_t take = std::min(room, mono.size());
    staging_.insert(staging_.end(), mono.begin(), mono.begin() + static_cast<ptrdiff_t>(take));
    mono = mono.subspan(take);
    if (staging_.size() == kResampleChunk) {
      if (auto r = process_full_staging(); !r) return r;
    }
  }
  return {};
}

std::expected<void, core::error::ClientError> MonoStage::process_full_staging() {
  auto r = resampler_.process(staging_, output_);
  // Cleared before the result is checked, so that a failure does not leave a full block staged.
  staging_.clear();
  if (!r) return std::unexpected(core::error::ClientError::audio(fmt::format("resample: {}", r.error())));
  return {};
}

std::expected<std::vector<float>, core::error::ClientError> MonoStage::finish() {
  if (!staging_.empty()) {
    auto r = resampler_.process_partial(staging_, output_);
    staging_.clear();
    if (!r) return std::unexpected(core::error::ClientError::audio(fmt::format("resample remainder: {}", r.error())));
  }
  // The last outputs need input beyond the end of the signal, so silence is pushed until the
  // promised length is reached.
  while (output_.size() < target_) {
    const size_t before = output_.size();
    if (auto r = resampler_.process_partial({}, output_); !r) {
      return std::unexpected(core::error::ClientError::audio(fmt::format("resample flush: {}", r.error())));
    }
    // Without progress the loop would not end; the result is then shorter than the target.
    if (output_.size() == before) break;
  }
  // The silent padding usually yields more than the target; the surplus is cut off. The output is
  // moved out, so the stage is spent afterwards.
  if (output_.size() > target_) output_.resize(target_);
  return std::move(output_);
}

// ---- the conversion ----

std::expected<std::vector<float>, core::error::ClientError> streaming_downmix_resample(std::vector<std::vector<float>> runs,
                                                                                 uint16_t channels, uint32_t rate) {
  const size_t c = channels == 0 ? 1 : channels;
  uint64_t n = 0;
  for (const auto& r : runs) n += r.size();
  if (n < c) return std::vector<float>{};
  // Whole frames only, matching the partial frame dropped while mixing down: 7 stereo samples
  // count as 3 frames.
  const uint64_t frames = n / c;

  if (rate == kTargetRate) {
    // A single mono run already at the target rate is returned without copying a sample.
    if (c == 1 && runs.size() == 1) return std::move(runs.front());
    std::vector<float> out;
    out.reserve(frames);
    for_each_mono_block(runs, c, [&](std::span<const float> mono) {
      out.insert(out.end(), mono.begin(), mono.end());
      return true;
    });
    return out;
  }

  auto stage = MonoStage::create(rate, target_length(frames, rate));
  if (!stage) return std::unexpected(stage.error());
  // Starts out as success. The first failed feed is stored here and stops the loop, since the
  // block function reports only that it was stopped.
  std::expected<void, core::error::ClientError> fed;
  for_each_mono_block(runs, c, [&](std::span<const float> mono) {
    fed = stage->feed(mono);
    return fed.has_value();
  });
  if (!fed) return std::unexpected(fed.error());
  return stage->finish();
}

std::vector<uint8_t> f32_to_pcm16_le(std::span<const float> samples) {
  std::vector<uint8_t> bytes;
  append_pcm16_le(samples, bytes);
  return bytes;
}

// A trailing odd byte is ignored and empty input gives 0. The magnitude is taken in 32 bits
// because −32768 has no positive 16-bit counterpart: the bytes 00 80 give 32768.
uint16_t pcm16_peak(std::span<const uint8_t> bytes) {
  uint32_t peak = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>(bytes[i]) | (static_cast<uint16_t>(bytes[i + 1]) << 8));
    const uint32_t magnitude = sample < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(sample)) : static_cast<uint32_t>(sample);
    peak = std::max(peak, magnitude);
  }
  return static_cast<uint16_t>(peak);  // at most 32768
}

// Truncates towards zero, unlike f32_to_i16_rounded: 0.5 scales to 16383.5 and becomes 16383,
// stored as ff 3f. Existing bytes are kept.
void append_pcm16_le(std::span<const float> samples, std::vector<uint8_t>& bytes) {
  const size_t at = bytes.size();
  bytes.resize(at + samples.size() * 2);
  uint8_t* out = bytes.data() + at;
  for (size_t i = 0; i < samples.size(); ++i) {
    const float v = std::clamp(samples[i], -1.0f, 1.0f);  // NaN passes through
    const float scaled = v * 32767.0f;
    // Converting NaN to an integer is undefined, so it is caught first and written as silence.
    const int32_t whole = std::isnan(scaled) ? 0 : static_cast<int32_t>(scaled);
    const int16_t s = static_cast<int16_t>(std::clamp<int32_t>(whole, -32768, 32767));
    const uint16_t u = static_cast<uint16_t>(s);
    out[2 * i] = static_cast<uint8_t>(u & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
}

// Halves round away from zero, so 0.5 gives 16384 and −0.5 gives −16384. Full scale is ±32767;
// −32768 is never produced.
int16_t f32_to_i16_rounded(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

void f32_to_i16_rounded(std::span<const float> samples, std::vector<int16_t>& out) {
  // Replaces the previous contents of out, where append_pcm16_le adds to them.
  out.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = f32_to_i16_rounded(samples[i]);
}

}  // namespace brindor::audio
