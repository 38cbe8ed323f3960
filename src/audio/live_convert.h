#pragma once
// The conversion to 16 kHz mono 16-bit as the audio arrives. The audio thread
// feeds what was captured since its last wake-up; a stop feeds the rest and
// finishes, so it only converts the last fraction of a second.
//
// The result is sample for sample what streaming_downmix_resample followed by
// f32_to_pcm16_le gives for the same audio in one go, whatever the sizes fed:
// frames split between feeds are completed from the next one, and the mono
// signal reaches the resampler in the same blocks of kResampleChunk samples.
// Everything the resampler has emitted is final; only the flush at the end
// depends on the take's length.
//
// One thread at a time.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/cut.h"
#include "audio/resample.h"
#include "core/error.h"

namespace brindor::audio {

class LiveConversion {
 public:
  LiveConversion(uint32_t rate, uint16_t channels);

  // Interleaved samples that follow the ones fed before.
  void feed(std::span<const float> interleaved);
  // Held samples [from, end) of `runs`, taken as one sequence.
  void feed_from(const Runs& runs, uint64_t from);
  // Interleaved samples fed so far.
  uint64_t fed() const { return fed_; }
  // The flush, the exact length, and the bytes; the conversion is spent after.
  std::expected<std::vector<uint8_t>, core::error::ClientError> finish();
  // The largest absolute sample of the bytes; the whole take's once finished.
  uint16_t peak() const { return peak_; }

 private:
  void feed_mono(std::span<const float> mono);
  void take_output();
  void keep_room(uint64_t samples);
  void note_peak();

  uint32_t rate_;
  size_t channels_;
  std::optional<SincResampler> resampler_;
  std::optional<std::string> init_error_;
  std::vector<float> carry_;    // a frame split between two feeds
  std::vector<float> mono_;     // one block of downmixed frames
  std::vector<float> staging_;  // mono waiting for a whole resampler block
  std::vector<float> out_;      // what the resampler just made
  std::vector<uint8_t> pcm_;
  uint64_t fed_ = 0;
  uint64_t frames_ = 0;
  uint64_t made_ = 0;  // 16 kHz samples in pcm_
  uint64_t peaked_ = 0;  // samples of pcm_ the peak covers
  uint16_t peak_ = 0;
};

}  // namespace brindor::audio
