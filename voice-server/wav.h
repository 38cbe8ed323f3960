#pragma once
// Reading RIFF/WAVE files into the 16 kHz mono 16-bit samples the recogniser
// takes. Integer PCM of 16 bits and IEEE float of 32 bits are read; several
// channels are averaged into one. Other sample rates are refused: nothing
// here resamples.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::voice_server {

inline constexpr uint32_t kSampleRate = 16000;

struct WavError {
  enum class Kind { Unreadable, Malformed, Unsupported };
  Kind kind;
  std::string message;
};

std::expected<std::vector<int16_t>, WavError> read_wav_file(const std::filesystem::path& path);
std::expected<std::vector<int16_t>, WavError> parse_wav(std::string_view bytes);

// The 44-byte header and the samples: PCM, one channel, 16 kHz, 16 bits.
std::string encode_wav(const std::vector<int16_t>& samples);

// Little-endian bytes of a binary dictation frame into samples; nullopt for
// an odd number of bytes.
std::optional<std::vector<int16_t>> samples_from_pcm(std::string_view bytes);

}  // namespace brindor::voice_server
