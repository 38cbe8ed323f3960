#pragma once
// The audio of one job: a raw live file read in place, or a kept AAC file
// decoded once to a scratch WAV file and read from its data chunk with
// seeks. Never held in memory whole.
//
// A raw live file is read with pread; a kept .m4a is decoded by ffmpeg into .scratch/decode-<pid>-<n>.wav,
// removed with its Audio, and its data chunk is found by walking the chunk headers.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace brindor::recordings::engine_local {

inline constexpr std::string_view kScratchDir = ".scratch";

// Why a job or a step of it ended without a result: a code word and whether
// running it again may succeed.
struct JobFailure {
  std::string code;
  bool retry = false;
  bool operator==(const JobFailure&) const = default;
};
inline constexpr std::string_view kAudioUnreadable = "audio_unreadable";

// Decodes `in` to a 16 kHz mono 16-bit WAV file at `out`; false when the tool
// could not run or failed. Thread-safe.
using Decoder = std::function<bool(const std::filesystem::path& in, const std::filesystem::path& out)>;

// ffmpeg by absolute path, bounded by the input's length, its own session.
Decoder ffmpeg_decoder();

// A decoded file that goes when its audio is done with.
class Scratch {
 public:
  explicit Scratch(std::filesystem::path path) : path_(std::move(path)) {}
  Scratch(Scratch&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Scratch& operator=(Scratch&&) = delete;
  Scratch(const Scratch&) = delete;
  ~Scratch();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Audio {
 public:
  // Makes scratch names unique within the process, with the process id.
  struct kept {
    static inline std::atomic<uint64_t> N{0};
  };

  // <folder>/<relative>: ".pcm" raw, ".m4a" decoded into `scratch_dir`.
  static std::expected<Audio, JobFailure> open(const std::filesystem::path& scratch_dir,
                                            const std::filesystem::path& folder, std::string_view relative,
                                            const Decoder& decode);
  static std::expected<Audio, JobFailure> raw(const std::filesystem::path& path);
  // The RIFF/WAVE file's data chunk, found by walking the chunk headers.
  static std::expected<Audio, JobFailure> wav(const std::filesystem::path& path);

  // Up to `count` samples from `first`; fewer at the end, none past it.
  std::expected<std::vector<int16_t>, JobFailure> read(uint64_t first, uint64_t count) const;

  uint64_t samples() const { return samples_; }
  uint64_t offset() const { return offset_; }
  const std::optional<Scratch>& scratch() const { return scratch_; }

 private:
  Audio(util::UniqueFd fd, uint64_t offset, uint64_t samples)
      : fd_(std::move(fd)), offset_(offset), samples_(samples) {}

  std::optional<Scratch> scratch_;  // declared first: the file is closed before it goes
  util::UniqueFd fd_;
  uint64_t offset_ = 0;
  uint64_t samples_ = 0;
};

}  // namespace brindor::recordings::engine_local
