/*
 * Opens a job's audio as a file descriptor plus the byte offset and count of its 16-bit samples,
 * so reads need not know which kind of file lies behind. Raw files start at offset 0; kept files
 * are first decoded to a scratch WAV, whose data chunk gives the offset. Every failure on the way
 * ends as the same audio_unreadable with no retry.
 */
#include "recordings/engine_local/audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "audio/fake_source.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/posix/process.h"
#include "recordings/encode/encode.h"

namespace brindor::recordings::engine_local {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRawExtension = ".pcm";
constexpr std::string_view kKeptExtension = ".m4a";

std::unexpected<JobFailure> unreadable() { return std::unexpected(JobFailure{std::string(kAudioUnreadable), false}); }

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// pread may give fewer bytes than asked or be interrupted by a signal, so it goes on until n are
// in. End of file before that is a failure, never a short result.
bool read_exact(int fd, uint8_t* out, size_t n, uint64_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

std::optional<uint64_t> length_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

util::UniqueFd open_read(const fs::path& path) {
  return util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

struct DataChunk {
  uint64_t offset = 0;
  uint64_t samples = 0;
};

// From byte 12, chunk by chunk; a "fmt " chunk on the way must say 16 kHz mono 16-bit.
std::optional<DataChunk> find_data(int fd, uint64_t length) {
  std::array<uint8_t, 12> head{};
  if (length < head.size() || !read_exact(fd, head.data(), head.size(), 0)) return std::nullopt;
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return std::nullopt;
  uint64_t pos = 12;
  while (pos + 8 <= length) {
    std::array<uint8_t, 8> chunk{};
    if (!read_exact(fd, chunk.data(), chunk.size(), pos)) return std::nullopt;
    const uint64_t size = le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "data", 4) == 0) {
      const uint64_t offset = pos + 8;
      // The size in the header may exceed what the file holds, so the smaller counts: offset 44 in
      // a 1044-byte file gives 500 samples at most. An odd last byte is dropped.
      return DataChunk{offset, std::min(length - offset, size) / 2};
    }
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      std::array<uint8_t, 16> body{};
      if (size < body.size() || !read_exact(fd, body.data(), body.size(), pos + 8)) return std::nullopt;
      if (audio::wav_fmt_problem(body)) return std::nullopt;
    }
    // Chunks are padded to an even length: a 5-byte chunk at 12 puts the next one at 12 + 8 + 5 +
    // 1 = 26.
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace

// Looks for the program once, when the decoder is made; the returned function keeps its own copy
// of the path.
Decoder ffmpeg_decoder() {
  const auto found = platform::posix::find_program("ffmpeg");
  const fs::path program = found ? *found : fs::path(platform::posix::kAudioEncoder);
  return [program](const fs::path& in, const fs::path& out) {
    std::error_code ec;
    const auto size = fs::file_size(in, ec);
    platform::posix::SpawnSpec spec;
    spec.program = program;
    spec.args = platform::posix::wav_decode_args(in, out);
    spec.env = platform::posix::minimal_environment();
    return encode::run_bounded(std::move(spec), encode::decode_limit_s(ec ? std::nullopt : std::optional(size)))
        .has_value();
  };
}

Scratch::~Scratch() {
  // A moved-from Scratch has an empty path, so just the last holder deletes the file.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

std::expected<Audio, JobFailure> Audio::raw(const fs::path& path) {
  auto fd = open_read(path);
  if (!fd) return unreadable();
  const auto length = length_of(fd.get());
  if (!length) return unreadable();
  // The length is taken once, so samples appended to a live file later are not seen; 2001 bytes
  // count as 1000 samples.
  return Audio(std::move(fd), 0, *length / 2);
}

std::expected<Audio, JobFailure> Audio::wav(const fs::path& path) {
  auto fd = open_read(path);
  if (!fd) return unreadable();
  const auto length = length_of(fd.get());
  if (!length) return unreadable();
  const auto data = find_data(fd.get(), *length);
  if (!data) return unreadable();
  return Audio(std::move(fd), data->offset, data->samples);
}

std::expected<Audio, JobFailure> Audio::open(const fs::path& scratch_dir, const fs::path& folder, std::string_view relative,
                                          const Decoder& decode) {
  const fs::path source = folder / relative;
  const auto extension = source.extension().string();
  if (extension == kRawExtension) return raw(source);
  if (extension != kKeptExtension || !decode) return unreadable();
  std::error_code ec;
  fs::create_directories(scratch_dir, ec);
  if (ec) return unreadable();
  Scratch scratch(scratch_dir / fmt::format("decode-{}-{}.wav", ::getpid(), kept::N.fetch_add(1) + 1));
  if (!decode(source, scratch.path())) return unreadable();
  auto audio = wav(scratch.path());
  if (!audio) return unreadable();
  // Handed over only now: on the failed returns above, the local scratch deletes even a
  // half-written file.
  audio->scratch_.emplace(std::move(scratch));
  return audio;
}

std::expected<std::vector<int16_t>, JobFailure> Audio::read(uint64_t first, uint64_t count) const {
  // The inner min keeps the subtraction from wrapping. With 1000 samples, first 900 and count 200
  // give 100, and first 5000 gives 0.
  const uint64_t n = std::min(count, samples_ - std::min(first, samples_));
  std::vector<int16_t> out(static_cast<size_t>(n));
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  if (n > 0 && !read_exact(fd_.get(), bytes, out.size() * 2, offset_ + 2 * first)) return unreadable();
  // The files are little-endian, so a big-endian machine swaps each sample.
  if constexpr (std::endian::native == std::endian::big) {
    for (auto& v : out) v = static_cast<int16_t>(std::byteswap(static_cast<uint16_t>(v)));
  }
  return out;
}

}  // namespace brindor::recordings::engine_local
