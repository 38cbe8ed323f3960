/*
 * Builds the fixed header in memory and hands it with the samples to the store's temp-file write;
 * reading goes the other way, loading the whole file and cutting the header off by length alone.
 */
#include "history/clip_audio.h"

#include <cstring>

#include "history/store_files.h"

namespace brindor::history::clip_audio {

namespace {

// Writes the low byte first whatever the host's order: 16000 (0x3E80) becomes 80 3E 00 00.
void put_u32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_u16(char* at, uint16_t v) {
  at[0] = static_cast<char>(v & 0xFF);
  at[1] = static_cast<char>(v >> 8);
}

}  // namespace

std::array<char, kHeaderBytes> wav_header(uint64_t n) {
  std::array<char, kHeaderBytes> h{};
  // Past 4 GiB only the low 32 bits remain; read_samples is unaffected, since it goes by the
  // file's length.
  const auto data_size = static_cast<uint32_t>(n);
  std::memcpy(h.data(), "RIFF", 4);
  // RIFF counts what follows this field, 36 header bytes plus the samples: 32000 sample bytes give
  // 32036.
  put_u32(h.data() + 4, data_size + 36u);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);  // integer PCM
  put_u16(h.data() + 22, 1);  // one channel
  put_u32(h.data() + 24, kSampleRate);
  put_u32(h.data() + 28, kByteRate);
  put_u16(h.data() + 32, 2);   // block align
  put_u16(h.data() + 34, 16);  // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_size);
  return h;
}

std::expected<void, util::IoError> write_clip(const std::filesystem::path& target, const std::filesystem::path& temp,
                                              std::span<const uint8_t> samples, bool no_replace) {
  const auto header = wav_header(samples.size());
  return history::store_files::write_through_temp(target, temp, std::string_view(header.data(), header.size()), samples,
                                         no_replace);
}

std::expected<std::vector<uint8_t>, util::IoError> read_samples(const std::filesystem::path& path,
                                                                 std::string_view short_text) {
  auto bytes = history::store_files::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // A file of exactly 44 bytes passes and gives an empty vector.
  if (bytes->size() < kHeaderBytes) return std::unexpected(util::IoError{0, std::string(short_text)});
  return std::vector<uint8_t>(bytes->begin() + kHeaderBytes, bytes->end());
}

}  // namespace brindor::history::clip_audio
