#pragma once
// Builds RIFF/WAVE files byte by byte, including malformed ones.
#include <cstdint>
#include <string>
#include <vector>

namespace brindor::audio::testing {

inline void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v & 0xff));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t((v >> (8 * i)) & 0xff));
}
inline void put_id(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}

// A chunk: id, length, body, and the pad byte after an odd body.
inline void put_chunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& body) {
  put_id(b, id);
  put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
}

inline std::vector<uint8_t> fmt_body(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<uint8_t> f;
  put16(f, format);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * channels * (bits / 8));
  put16(f, uint16_t(channels * (bits / 8)));
  put16(f, bits);
  return f;
}

inline std::vector<uint8_t> pcm_bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> d;
  for (int16_t s : samples) put16(d, uint16_t(s));
  return d;
}

// RIFF header around the given chunks (the RIFF length is the real one).
inline std::vector<uint8_t> riff(const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> b;
  put_id(b, "RIFF");
  put32(b, uint32_t(4 + chunks.size()));
  put_id(b, "WAVE");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

inline std::vector<uint8_t> wav_16k_mono(const std::vector<int16_t>& samples, uint16_t format = 1,
                                         uint16_t channels = 1, uint32_t rate = 16000, uint16_t bits = 16) {
  std::vector<uint8_t> chunks;
  put_chunk(chunks, "fmt ", fmt_body(format, channels, rate, bits));
  put_chunk(chunks, "data", pcm_bytes(samples));
  return riff(chunks);
}

}  // namespace brindor::audio::testing
