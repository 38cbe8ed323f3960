/*
 * Collects input until a full chunk is pending, resamples it and hands it to the sink with a stamp
 * worked out from sample counts. Within a run `taken_` counts input samples and predicts the next
 * block's stamp, while `given_` counts output samples and dates each chunk; both start again when
 * a run breaks. `handed_end_` carries over between runs and keeps stamps from going back.
 */
#include "recordings/system_audio/stager.h"

#include <algorithm>

namespace brindor::recordings::system_audio {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;

uint64_t ns_of(uint64_t samples, uint32_t rate) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(samples) * kNsPerSecond / rate);
}

}  // namespace

std::expected<Stager, OpenError> Stager::create(uint32_t rate) {
  if (rate < kMinRate || rate > kMaxRate) return std::unexpected(OpenError::format());
  // Without a resampler, push converts each block directly and leaves the run counters alone.
  if (rate == audio::kTargetRate) return Stager(rate, std::nullopt);
  auto resampler = audio::SincResampler::create(rate, kStagerChunk);
  if (!resampler) return std::unexpected(OpenError::format());
  return Stager(rate, std::move(*resampler));
}

Stager::Stager(uint32_t rate, std::optional<audio::SincResampler> resampler)
    : resampler_(std::move(resampler)), rate_(rate) {
  pending_.reserve(4'096);
  out_.reserve(1'024);
  if (resampler_) {
    // Sized for the lowest rate, where a chunk grows most: 1,024 frames at 8,000 Hz become 2,048,
    // plus 8 spare.
    resampled_.reserve(kStagerChunk * audio::kTargetRate / kMinRate + 8);
    delay_ = static_cast<size_t>(uint64_t{audio::kTargetRate} * (audio::kSincLen / 2) / rate);
  }
}

uint64_t Stager::chunk_stamp() const {
  const uint64_t at = anchor_ + ns_of(given_, audio::kTargetRate);
  const uint64_t delay = ns_of(delay_, audio::kTargetRate);
  return at > delay ? at - delay : 0;
}

uint64_t Stager::monotonic(uint64_t stamp, size_t samples) {
  // With `handed_end_` at 104 ms, a stamp of 100 ms becomes 104 ms, and 160 samples then move the
  // end to 114 ms.
  stamp = std::max(stamp, handed_end_);
  handed_end_ = stamp + ns_of(samples, audio::kTargetRate);
  return stamp;
}

void Stager::hand_on(std::span<const float> samples, size_t keep, const AudioSink& sink) {
  samples = samples.first(std::min(samples.size(), keep));
  if (samples.empty()) return;
  audio::f32_to_i16_rounded(samples, out_);
  // `out_` is reused for the next chunk, so the sink has to copy whatever it wants to keep. The
  // stamp is read before `given_` grows, because it dates this chunk's first sample.
  sink(monotonic(chunk_stamp(), samples.size()), out_);
  given_ += samples.size();
}

void Stager::break_run(const AudioSink& sink) {
  if (!pending_.empty()) {
    resampled_.clear();
    if (resampler_->process_partial(pending_, resampled_)) {
      // Keeps the output owed for the pending input plus the filter's delay: 300 samples at 48,000
      // Hz give 100 plus `delay_`. Output past that is cut off.
      const size_t keep = delay_ + static_cast<size_t>(uint64_t{pending_.size()} * audio::kTargetRate / rate_);
      hand_on(resampled_, keep, sink);
    }
  }
  pending_.clear();
  taken_ = 0;
  given_ = 0;
}

void Stager::push(uint64_t stamp_ns, std::span<const float> samples, const AudioSink& sink) {
  if (samples.empty()) return;
  if (!resampler_) {
    audio::f32_to_i16_rounded(samples, out_);
    sink(monotonic(stamp_ns, samples.size()), out_);
    return;
  }
  if (taken_ > 0) {
    // After 960 samples at 48,000 Hz the next block is expected 20 ms past the anchor. One at 40
    // ms is exactly 20 ms off and continues the run; one at 45 ms breaks it.
    const uint64_t expected = anchor_ + ns_of(taken_, rate_);
    const uint64_t off = stamp_ns > expected ? stamp_ns - expected : expected - stamp_ns;
    if (off > kRunBreakNs) {
      break_run(sink);
      // Moved only after the flush, whose samples are still dated from the old anchor.
      anchor_ = stamp_ns;
    }
  } else {
    anchor_ = stamp_ns;
  }
  taken_ += samples.size();
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  size_t used = 0;
  // Takes whole chunks and leaves the rest for the next push: 2,500 pending samples make two
  // chunks and leave 452.
  while (pending_.size() - used >= kStagerChunk) {
    resampled_.clear();
    if (!resampler_->process(std::span<const float>(pending_).subspan(used, kStagerChunk), resampled_)) break;
    used += kStagerChunk;
    hand_on(resampled_, resampled_.size(), sink);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
}

}  // namespace brindor::recordings::system_audio
