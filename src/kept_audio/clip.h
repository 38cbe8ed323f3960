#pragma once
// One kept clip opened for reading: a failed clip's WAV file as stored, or a
// cancelled or rescued take's raw float samples behind a WAV header made on
// the fly (44 bytes for one or two channels, 80 bytes in the extensible form
// with a "fact" chunk for more). A reader sees the header, then the first
// body_length bytes of the file.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kept_audio/layout.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace brindor::kept_audio {

struct OpenError {
  enum class Kind { NotFound, StillSaving, TooLong, Unreadable, Io };
  Kind kind = Kind::NotFound;
  std::string detail;  // Unreadable and Io only

  static OpenError not_found() { return {Kind::NotFound, {}}; }
  static OpenError still_saving() { return {Kind::StillSaving, {}}; }
  static OpenError too_long() { return {Kind::TooLong, {}}; }
  static OpenError unreadable(std::string text) { return {Kind::Unreadable, std::move(text)}; }
  // A missing file is not found; any other failure keeps its error.
  static OpenError from_io(const util::IoError& e);

  // "not_found", "still_saving", "too_long", "unreadable: {}", "io: {}".
  std::string display() const;
  // 404, 503, 413, 415, 500.
  uint16_t status() const;
  bool operator==(const OpenError&) const = default;
};

struct KeptAudio {
  std::string header;
  uint64_t body_length = 0;
  int64_t recorded_at = 0;  // Unix seconds
  util::UniqueFd file;

  uint64_t size() const { return header.size() + body_length; }
  // Bytes start..end inclusive, clamped to the clip; empty when start is past
  // it or end is below start. The body part is one positioned read; a short
  // read (the file shrank) is an error.
  std::expected<std::vector<uint8_t>, util::IoError> read_range(uint64_t start, uint64_t end) const;
};

// `from_pending` picks the failed-clip store, otherwise the take mirror. An id
// that fails valid_id, a failed clip still in flight and a take that is gone
// are all not found; a take a mover still holds is still saving.
std::expected<KeptAudio, OpenError> open(const Layout& layout, bool from_pending, std::string_view id);

// The header of raw interleaved f32 samples; too long when a size field
// would not fit in 32 bits.
std::expected<std::string, OpenError> float_wav_header(uint16_t channels, uint32_t rate, uint64_t body_length);

// Exactly out.size() bytes at offset, by one positioned read.
std::expected<void, util::IoError> read_exact_at(int fd, uint64_t offset, std::span<uint8_t> out);

}  // namespace brindor::kept_audio
