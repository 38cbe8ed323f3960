#pragma once
// The one on-disk form of a kept clip: a 44-byte RIFF/WAVE header (integer
// PCM, one channel, 16,000 Hz, 16 bits) followed by the samples as they are.
// Readers never parse the header: every byte from offset 44 on is a sample.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace brindor::history::clip_audio {

inline constexpr size_t kHeaderBytes = 44;
inline constexpr uint32_t kSampleRate = 16000;
inline constexpr uint32_t kByteRate = 32000;

// The header for `n` sample bytes; the sizes wrap in 32 bits.
std::array<char, kHeaderBytes> wav_header(uint64_t n);

// Writes the clip to `temp`, fsyncs it and renames it to `target` (over it, or
// only when nothing is there with `no_replace`).
std::expected<void, util::IoError> write_clip(const std::filesystem::path& target, const std::filesystem::path& temp,
                                              std::span<const uint8_t> samples, bool no_replace);

// The bytes after the header; a file shorter than the header fails with
// `short_text` (each store words it its own way).
std::expected<std::vector<uint8_t>, util::IoError> read_samples(const std::filesystem::path& path,
                                                                 std::string_view short_text);

}  // namespace brindor::history::clip_audio
