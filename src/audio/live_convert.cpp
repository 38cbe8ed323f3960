/*
 * Turns captured float samples into 16 kHz mono 16-bit bytes piece by piece, so little work is
 * left for the end. Each feed() completes a split frame, averages the channels, and passes mono
 * through feed_mono() either straight to bytes or through the resampler in whole blocks.
 * take_output() moves what the resampler made into pcm_, with made_ counting samples there, and
 * note_peak() scans the new part. finish() flushes the resampler, sets the exact length and gives
 * the bytes away, so it has to be the last call.
 */
#include "audio/live_convert.h"

#include <algorithm>

#include <fmt/format.h>

namespace brindor::audio {

namespace {

// The bytes grow ahead of the audio on the audio thread's wake-ups, so the
// stop's last conversion writes into room that is already there.
constexpr uint64_t kRoomAheadSamples = 4 * kTargetRate;
constexpr uint64_t kGrowthSamples = 60 * kTargetRate;

// The channel mean of whole frames in 32-bit float, summed in channel order.
void downmix(const float* in, size_t frames, size_t c, float* out) {
  const float cf = static_cast<float>(c);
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

}  // namespace

LiveConversion::LiveConversion(uint32_t rate, uint16_t channels)
    : rate_(rate), channels_(channels == 0 ? 1 : channels) {
  if (rate_ != kTargetRate) {
    auto resampler = SincResampler::create(rate_);
    if (resampler) {
      resampler_.emplace(std::move(*resampler));
    } else {
      init_error_ = fmt::format("resampler init: {}", resampler.error());
    }
  }
  carry_.reserve(channels_);
  if (channels_ > 1) mono_.resize(kResampleChunk);
  staging_.reserve(kResampleChunk);
}

void LiveConversion::feed(std::span<const float> rest) {
  fed_ += rest.size();
  const size_t c = channels_;
  if (c == 1) {
    frames_ += rest.size();
    feed_mono(rest);
    note_peak();
    return;
  }
  // A stereo feed of 5 samples leaves one in carry_; the first sample of the next feed completes
  // that frame here, before whole frames are read, or left and right would swap.
  if (!carry_.empty()) {
    const size_t need = std::min(c - carry_.size(), rest.size());
    carry_.insert(carry_.end(), rest.begin(), rest.begin() + static_cast<ptrdiff_t>(need));
    rest = rest.subspan(need);
    if (carry_.size() == c) {
      float mono = 0.0f;
      downmix(carry_.data(), 1, c, &mono);
      carry_.clear();
      ++frames_;
      feed_mono(std::span<const float>(&mono, 1));
    }
  }
  while (rest.size() >= c) {
    const size_t frames = std::min(rest.size() / c, kResampleChunk);
    downmix(rest.data(), frames, c, mono_.data());
    rest = rest.subspan(frames * c);
    frames_ += frames;
    feed_mono(std::span<const float>(mono_.data(), frames));
  }
  carry_.insert(carry_.end(), rest.begin(), rest.end());
  note_peak();
}

// Scans what was made since the last scan, while it is still in the cache, so
// the stop only scans its own last part.
void LiveConversion::note_peak() {
  // Samples take two bytes, so sample index peaked_ starts at byte peaked_ * 2. pcm_ must not
  // shrink below peaked_ without the reset that finish() does.
  const std::span<const uint8_t> fresh(pcm_.data() + peaked_ * 2, static_cast<size_t>((made_ - peaked_) * 2));
  peak_ = std::max(peak_, pcm16_peak(fresh));
  peaked_ = made_;
}

void LiveConversion::feed_from(const Runs& runs, uint64_t from) {
  for (const auto& run : runs) {
    if (from >= run.size()) {
      from -= run.size();
      continue;
    }
    feed(std::span<const float>(run).subspan(static_cast<size_t>(from)));
    from = 0;
  }
}

void LiveConversion::feed_mono(std::span<const float> mono) {
  if (!resampler_) {
    if (init_error_) return;
    keep_room(mono.size());
    append_pcm16_le(mono, pcm_);
    made_ += mono.size();
    return;
  }
  // Whole blocks start at multiples of kResampleChunk, as in the one-shot conversion.
  while (!mono.empty()) {
    // With nothing staged, a full block goes to the resampler without a copy. Otherwise staging_
    // is filled first, which keeps block borders in place whatever the feed sizes.
    if (staging_.empty() && mono.size() >= kResampleChunk) {
      (void)resampler_->process(mono.first(kResampleChunk), out_);
      mono = mono.subspan(kResampleChunk);
    } else {
      const size_t take = std::min(kResampleChunk - staging_.size(), mono.size());
      staging_.insert(staging_.end(), mono.begin(), mono.begin() + static_cast<ptrdiff_t>(take));
      mono = mono.subspan(take);
      if (staging_.size() < kResampleChunk) break;
      (void)resampler_->process(staging_, out_);
      staging_.clear();
    }
    take_output();
  }
}

void LiveConversion::take_output() {
  keep_room(out_.size());
  append_pcm16_le(out_, pcm_);
  made_ += out_.size();
  out_.clear();
}

void LiveConversion::keep_room(uint64_t samples) {
  // Below four seconds of spare room the buffer grows by at least a minute, 960000 samples or
  // 1920000 bytes. Beyond 1920000 samples made, half of made_ is larger and sets the growth, which
  // keeps reallocations rare on long takes.
  const uint64_t need = (made_ + samples + kRoomAheadSamples) * 2;
  if (pcm_.capacity() >= need) return;
  pcm_.reserve(static_cast<size_t>(need + std::max(kGrowthSamples, made_ / 2) * 2));
}

std::expected<std::vector<uint8_t>, core::error::ClientError> LiveConversion::finish() {
  // Checked before the init error, so a take without one whole frame gives empty bytes, not a
  // failure. An unfinished frame in carry_ is never counted in frames_.
  if (frames_ == 0) return std::vector<uint8_t>{};
  if (init_error_) return std::unexpected(core::error::ClientError::audio(*init_error_));
  if (resampler_) {
    const uint64_t target = target_length(frames_, rate_);
    if (!staging_.empty()) {
      (void)resampler_->process_partial(staging_, out_);
      staging_.clear();
      take_output();
    }
    // Empty input draws out the samples the resampler still holds back. The break on empty output
    // keeps this from looping forever when it has no more to give.
    while (made_ < target) {
      (void)resampler_->process_partial({}, out_);
      if (out_.empty()) break;
      take_output();
    }
    if (made_ > target) {
      pcm_.resize(static_cast<size_t>(target * 2));
      made_ = target;
    }
  }
  if (peaked_ > made_) {  // the cut to length dropped scanned samples
    peak_ = 0;
    peaked_ = 0;
  }
  note_peak();
  return std::move(pcm_);
}

}  // namespace brindor::audio
