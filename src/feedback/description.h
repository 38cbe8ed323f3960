#pragma once
// The description audio of the report form: the PCM of every kept take of one
// description, written whole as one WAV file in the reports folder after each
// take, under one name for the whole run. A discard forgets it; a take that was
// being transcribed across a discard is kept as text only.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace brindor::feedback {

// The WAV holds 44 header bytes and at most this much audio: 10 MiB in all.
inline constexpr size_t kDescriptionPcmCap = 10'485'716;

// The 44-byte header of 16 kHz mono 16-bit PCM, then the samples, through
// "<name>.wav.part" (owner-only, fsync, rename); the part file goes on failure.
std::expected<void, util::IoError> write_wav(const std::filesystem::path& path, std::span<const uint8_t> pcm);

class DescriptionAudio {
 public:
  explicit DescriptionAudio(std::filesystem::path file) : file_(std::move(file)) {}

  // The discards so far; a take reads it when it stops.
  uint64_t discards() const { return discards_.load(); }
  // Appends the take and writes the file when no discard came since
  // `discards_at_stop` and the cap holds: the file's path, or none (logged).
  std::optional<std::filesystem::path> keep(std::span<const uint8_t> pcm, uint64_t discards_at_stop);
  // Forgets the audio and removes the file.
  void discard();
  const std::filesystem::path& file() const { return file_; }
  size_t kept_bytes() const;

 private:
  const std::filesystem::path file_;
  mutable std::mutex mu_;
  std::vector<uint8_t> pcm_;
  std::atomic<uint64_t> discards_{0};
};

}  // namespace brindor::feedback
