#pragma once
// The two steps of a cancelled take's recovery that touch audio on disk: the
// replay of one segment of the take's raw audio as 16 kHz mono 16-bit
// little-endian bytes, and the rescue copy of a segment in the failed-clip
// store. Both run on the runtime's blocking pool and answer failures as text.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/pending.h"
#include "mirror/meta.h"
#include "util/runtime.h"

namespace brindor::app::hosts::recovery_audio_steps {

// Reads segment `segment` of the kept take and converts it; writes nothing.
std::expected<std::vector<uint8_t>, std::string> replay(util::Runtime& runtime, std::string_view recording_id,
                                                        const mirror::MirrorMeta& meta, uint32_t segment);

// Saves the segment's audio as a failed clip under its session id.
std::expected<void, std::string> save_rescue(util::Runtime& runtime, const history::pending::PendingClip& clip,
                                             std::span<const uint8_t> pcm);

}  // namespace brindor::app::hosts::recovery_audio_steps
