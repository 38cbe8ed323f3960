/*
 * Converts WAV bytes to 16-bit samples and back. A file is sized, read whole and handed to the
 * in-memory parser, which walks the RIFF chunks in order, remembers the format and returns at the
 * first data chunk. Failures come back as a WavError value whose kind separates unreadable,
 * malformed and unsupported input. The byte helpers fix little-endian order whatever the host
 * uses, and both directions share them.
 */
#include "voice-server/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include <fmt/format.h>

namespace brindor::voice_server {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// A clip above this is refused rather than read whole into memory (about 9 h at 16 kHz mono).
constexpr uint64_t kMaxWavBytes = 1ull << 30;

// The casts through unsigned char stop bytes of 0x80 and above from sign-extending into the high
// half. There is no bounds check: the caller must ensure that at + 1 is inside the view.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
uint32_t u32(std::string_view b, size_t at) { return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

WavError malformed(std::string message) { return WavError{WavError::Kind::Malformed, std::move(message)}; }
WavError unsupported(std::string message) { return WavError{WavError::Kind::Unsupported, std::move(message)}; }

struct Format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
};

int16_t clamp_sample(double v) {
  return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

std::expected<std::vector<int16_t>, WavError> parse_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return std::unexpected(malformed("not a RIFF/WAVE file"));
  }
  std::optional<Format> format;
  size_t at = 12;
  // Requiring the whole 8-byte chunk header keeps body within the buffer, so available cannot wrap
  // below zero.
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const uint64_t size = u32(bytes, at + 4);
    const size_t body = at + 8;
    const size_t available = bytes.size() - body;
    if (id == "fmt ") {
      if (size < 16 || size > available) return std::unexpected(malformed("short fmt chunk"));
      Format f{u16(bytes, body), u16(bytes, body + 2), u32(bytes, body + 4), u16(bytes, body + 14)};
      // The extensible layout keeps the real format tag in the first two bytes of its sub-format
      // field, at offset 24, hence the need for 26 bytes.
      if (f.tag == kFormatExtensible && size >= 26) f.tag = u16(bytes, body + 24);
      format = f;
    } else if (id == "data") {
      if (!format) return std::unexpected(malformed("data chunk before fmt chunk"));
      // A writer that never patched the size leaves 0 or a size past the end: read what is there.
      const size_t length = (size == 0 || size > available) ? available : static_cast<size_t>(size);
      const Format& f = *format;
      if (f.rate != kSampleRate) {
        return std::unexpected(unsupported(fmt::format("sample rate {} Hz; only {} Hz is read", f.rate, kSampleRate)));
      }
      if (f.channels == 0) return std::unexpected(malformed("zero channels"));
      const bool pcm16 = f.tag == kFormatPcm && f.bits == 16;
      const bool float32 = f.tag == kFormatFloat && f.bits == 32;
      if (!pcm16 && !float32) {
        return std::unexpected(unsupported(fmt::format("format {} with {} bits; 16-bit PCM or 32-bit float is read", f.tag, f.bits)));
      }
      // The checks above leave at least one channel and 16 or 32 bits, so this divisor is never
      // zero. An incomplete last frame is dropped: 20 bytes of stereo float, at 8 bytes a frame,
      // give 2 frames.
      const size_t frame_bytes = static_cast<size_t>(f.channels) * (f.bits / 8);
      const size_t frames = length / frame_bytes;
      std::vector<int16_t> out(frames);
      const char* p = bytes.data() + body;
      for (size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (uint16_t c = 0; c < f.channels; ++c) {
          const char* s = p + i * frame_bytes + c * (f.bits / 8);
          if (pcm16) {
            sum += static_cast<int16_t>(u16(std::string_view(s, 2), 0));
          } else {
            uint32_t raw = u32(std::string_view(s, 4), 0);
            float v;
            std::memcpy(&v, &raw, sizeof v);
            // NaN and infinity count as silence, yet their channel still counts in the average.
            sum += std::isfinite(v) ? static_cast<double>(v) * 32767.0 : 0.0;
          }
        }
        out[i] = clamp_sample(sum / f.channels);
      }
      return out;
    }
    // Chunks are padded to even length, so a size of 5 advances 6 bytes. The 64-bit sum cannot
    // wrap, and the limit keeps at inside the buffer when the padding byte is absent.
    at = body + static_cast<size_t>(std::min<uint64_t>(size + (size & 1), available));
    if (size > available) break;
  }
  return std::unexpected(malformed("no data chunk"));
}

std::expected<std::vector<int16_t>, WavError> read_wav_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(WavError{WavError::Kind::Unreadable, fmt::format("{}: {}", path.string(), ec.message())});
  if (size > kMaxWavBytes) {
    return std::unexpected(unsupported(fmt::format("{} is {} bytes; at most {} are read", path.string(), size, kMaxWavBytes)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(WavError{WavError::Kind::Unreadable, fmt::format("{}: cannot open", path.string())});
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The file can shrink after it was sized; keeping only the bytes read stops the zero fill from
  // passing as audio.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return parse_wav(bytes);
}

std::string encode_wav(const std::vector<int16_t>& samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size leaves out its own 8 bytes of the 44-byte header: 3 samples take 6 bytes, so 42
  // is written.
  put32(out, data_bytes + 36);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, kFormatPcm);
  put16(out, 1);
  put32(out, kSampleRate);
  put32(out, kSampleRate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data_bytes);
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

std::optional<std::vector<int16_t>> samples_from_pcm(std::string_view bytes) {
  // Empty input is even, so it gives an empty vector rather than nullopt.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(u16(bytes, i * 2));
  return out;
}

}  // namespace brindor::voice_server
