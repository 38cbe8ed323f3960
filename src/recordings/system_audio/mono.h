#pragma once
// A device block as one mono channel: the plain mean of every channel of
// every buffer, so an interleaved stereo buffer and two mono buffers give the
// same samples. Runs on the device's thread: no lock, and no allocation while
// `out` has the room.
#include <span>
#include <vector>

#include "platform/system_audio.h"

namespace brindor::recordings::system_audio {

inline constexpr size_t kMaxBuffers = 8;  // buffers past the eighth are ignored

// Replaces `out` with the block's mono samples; empty when no buffer has a channel.
void mono_from(platform::SampleKind kind, std::span<const platform::BlockBuffer> buffers, std::vector<float>& out);

}  // namespace brindor::recordings::system_audio
