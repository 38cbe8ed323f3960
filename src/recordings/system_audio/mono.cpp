#include "recordings/system_audio/mono.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace brindor::recordings::system_audio {

namespace {

size_t bytes_per_sample(platform::SampleKind kind) { return kind == platform::SampleKind::I16 ? 2 : 4; }

float sample_at(platform::SampleKind kind, const unsigned char* at) {
  switch (kind) {
    case platform::SampleKind::I16: {
      int16_t v;
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case platform::SampleKind::I32: {
      int32_t v;
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(v) * 0x1p-31f;
    }
    case platform::SampleKind::F32:
      break;
  }
  float v;
  std::memcpy(&v, at, sizeof v);
  return v;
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
    const size_t bytes = b.data ? b.bytes : 0;
    frames = std::min(frames, bytes / (b.channels * width));
    channels += b.channels;
  }
  if (channels == 0 || frames == 0) return;
  out.assign(frames, 0.0f);
  for (const auto& b : buffers) {
    if (b.channels == 0) continue;
    const auto* base = static_cast<const unsigned char*>(b.data);
    const size_t stride = b.channels * width;
    for (size_t f = 0; f < frames; ++f)
      for (size_t c = 0; c < b.channels; ++c) out[f] += sample_at(kind, base + f * stride + c * width);
  }
  const auto total = static_cast<float>(channels);
  for (auto& v : out) v /= total;
}

}  // namespace brindor::recordings::system_audio
