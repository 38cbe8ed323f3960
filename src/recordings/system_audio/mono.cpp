/*
 * Mixes a block in two passes over its buffers. The first finds the frame count they can all
 * supply and the total number of channels; the second sums every sample into `out`, which is then
 * divided by that total.
 */
#include "recordings/system_audio/mono.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace brindor::recordings::system_audio {

namespace {

size_t bytes_per_sample(platform::SampleKind kind) { return kind == platform::SampleKind::I16 ? 2 : 4; }

template <class T>
float as_unit(T v) {
  if constexpr (std::is_same_v<T, int16_t>) {
    // Scales by 1/32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
    return static_cast<float>(v) * 0x1p-15f;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return static_cast<float>(v) * 0x1p-31f;
  } else {
    return v;
  }
}

// Adds every channel of one buffer into `out`, frame by frame, in channel order.
template <class T>
void add_channels(const platform::BlockBuffer& b, size_t frames, float* out) {
  const auto* base = static_cast<const unsigned char*>(b.data);
  const size_t channels = b.channels;
  for (size_t f = 0; f < frames; ++f) {
    // Starts from what earlier buffers left here, so `out` must be zeroed before the first buffer
    // is added.
    float sum = out[f];
    for (size_t c = 0; c < channels; ++c) {
      T v;
      // Copied rather than read through a T pointer, since the block's bytes need not be aligned
      // for T.
      std::memcpy(&v, base + (f * channels + c) * sizeof(T), sizeof(T));
      sum += as_unit(v);
    }
    out[f] = sum;
  }
}

void add_buffer(platform::SampleKind kind, const platform::BlockBuffer& b, size_t frames, float* out) {
  switch (kind) {
    case platform::SampleKind::I16:
      return add_channels<int16_t>(b, frames, out);
    case platform::SampleKind::I32:
      return add_channels<int32_t>(b, frames, out);
    case platform::SampleKind::F32:
      break;
  }
  add_channels<float>(b, frames, out);
}

}  // namespace

void mono_from(platform::SampleKind kind, std::span<const platform::BlockBuffer> buffers, std::vector<float>& out) {
  out.clear();
  buffers = buffers.first(std::min(buffers.size(), kMaxBuffers));
  const size_t width = bytes_per_sample(kind);
  size_t frames = std::numeric_limits<size_t>::max();
  size_t channels = 0;
  for (const auto& b : buffers) {
    if (b.channels == 0) continue;
    // A buffer that has channels but no data counts as zero bytes, which brings the frame count to
    // 0 and leaves the whole block empty.
    const size_t bytes = b.data ? b.bytes : 0;
    // The shortest buffer decides: for I16, 4,096 bytes of stereo hold 1,024 frames and 1,000
    // bytes of mono hold 500, so 500 frames are mixed.
    frames = std::min(frames, bytes / (b.channels * width));
    channels += b.channels;
  }
  // With no channels `frames` is still the largest size_t, so this return has to come before the
  // assign.
  if (channels == 0 || frames == 0) return;
  out.assign(frames, 0.0f);
  for (const auto& b : buffers)
    if (b.channels > 0) add_buffer(kind, b, frames, out.data());
  const auto total = static_cast<float>(channels);
  for (auto& v : out) v /= total;
}

}  // namespace brindor::recordings::system_audio
