/*
 * Turns a finished recording's raw live PCM into checked, compressed audio files and records the
 * result in the manifest. Each live stream is padded or cut to one common length, wrapped in a CAF
 * file, encoded to a part file, decoded again to compare lengths, and then renamed into place;
 * with two streams a mix goes the same way. Runs of the external encoder are bounded in time. The
 * live audio is deleted only after the manifest update succeeds, so a failed attempt can be
 * repeated from it.
 */
#include "recordings/encode/encode.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/posix/posix_system_tools.h"
#include "recordings/store/changes.h"
#include "util/log.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace brindor::recordings::encode {
namespace {

namespace fs = std::filesystem;
using model::LiveStream;
using model::StreamId;

constexpr std::string_view kLog = "recordings";
constexpr size_t kBufferBytes = 8 * 1024;
constexpr size_t kMixChunkSamples = 16384;
constexpr auto kAfterKill = std::chrono::seconds(5);
// Kept audio is as private as the live audio it came from.
constexpr mode_t kPrivateFile = 0600;

// nullopt keeps a missing file apart from an empty one: present_streams counts an empty live file
// as a stream, and the time limits fall back to their base.
std::optional<uint64_t> size_of(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

fs::path with_extension(fs::path p, std::string_view ext) { return p.replace_extension(ext); }

// Reads into buf until it is full or the file ends; the count read, or -1.
ssize_t read_full(int fd, uint8_t* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Only a 0 marks the end of the file; a short read does not, which is why the loop asks again.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Writes through a fixed buffer, so a stream of any length costs 8 KiB.
class BufferedWriter {
 public:
  // The descriptor is borrowed and nothing is flushed on destruction, so callers must call flush
  // after the last put or lose the tail.
  explicit BufferedWriter(int fd) : fd_(fd) {}
  bool put(const uint8_t* data, size_t len) {
    while (len > 0) {
      const size_t room = kBufferBytes - used_;
      const size_t take = std::min(room, len);
      std::memcpy(buf_.data() + used_, data, take);
      used_ += take;
      data += take;
      len -= take;
      // Flushing as soon as the buffer is full leaves room on the next pass, so the loop keeps
      // advancing.
      if (used_ == kBufferBytes && !flush()) return false;
    }
    return true;
  }
  bool flush() {
    if (used_ == 0) return true;
    const bool ok = util::write_all(fd_, buf_.data(), used_);
    // Emptied even after a failed write: those bytes are gone, so a false from put or flush has to
    // end the file.
    used_ = 0;
    return ok;
  }

 private:
  int fd_;
  std::array<uint8_t, kBufferBytes> buf_{};
  size_t used_ = 0;
};

// Reads through a fixed buffer; past the file's end it gives zero bytes.
class PaddedReader {
 public:
  explicit PaddedReader(int fd) : fd_(fd) {}
  // Fills `out` whole: the file's next bytes, then zeros once it ends.
  bool take(uint8_t* out, size_t len) {
    while (len > 0) {
      // Equal positions mean the buffer is used up. If the refill leaves have_ at 0 the file has
      // ended and the rest of out becomes silence: with 3000 bytes left and 8192 asked for, 5192
      // zeros follow.
      if (pos_ == have_ && !refill()) return false;
      if (have_ == 0) {
        std::memset(out, 0, len);
        return true;
      }
      const size_t n = std::min(len, have_ - pos_);
      std::memcpy(out, buf_.data() + pos_, n);
      pos_ += n;
      out += n;
      len -= n;
    }
    return true;
  }

 private:
  bool refill() {
    pos_ = 0;
    have_ = 0;
    if (ended_ || fd_ < 0) {
      ended_ = true;
      return true;
    }
    const ssize_t n = read_full(fd_, buf_.data(), kBufferBytes);
    // A read error is reported, not treated as the end, so unreadable audio does not turn into
    // silence.
    if (n < 0) return false;
    have_ = static_cast<size_t>(n);
    if (have_ == 0) ended_ = true;
    return true;
  }

  int fd_;
  std::array<uint8_t, kBufferBytes> buf_{};
  size_t pos_ = 0;
  size_t have_ = 0;
  bool ended_ = false;
};

util::UniqueFd open_for_reading(const fs::path& p) { return util::UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)); }

// The mode applies when open creates the file; an existing one is emptied and keeps its permission
// bits.
util::UniqueFd create_truncated(const fs::path& p) {
  return util::UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFile));
}

// A live file that cannot be opened reads as silence: the stream was absent.
util::UniqueFd open_live(const fs::path& p) { return open_for_reading(p); }

// The header, then the live file's first n samples padded with silence.
std::expected<void, EncodeError> write_stream_caf(const fs::path& live, const fs::path& caf, uint64_t n) {
  const auto out = create_truncated(caf);
  if (!out) return std::unexpected(EncodeError::Io);
  const auto in = open_live(live);
  if (!in) return std::unexpected(EncodeError::Io);
  BufferedWriter writer(out.get());
  const auto header = caf_header(n);
  if (!writer.put(header.data(), header.size())) return std::unexpected(EncodeError::Io);
  PaddedReader reader(in.get());
  std::array<uint8_t, kBufferBytes> chunk{};
  // The header has already promised n samples of 2 bytes each, so exactly that many are written: a
  // longer live file is cut, a shorter one padded.
  for (uint64_t left = n * 2; left > 0;) {
    const size_t len = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!reader.take(chunk.data(), len) || !writer.put(chunk.data(), len)) return std::unexpected(EncodeError::Io);
    left -= len;
  }
  if (!writer.flush()) return std::unexpected(EncodeError::Io);
  return {};
}

// Little-endian: bytes 0x34 0x12 give 0x1234. The halves are joined unsigned, and the sign appears
// in the final cast.
int16_t sample_at(const uint8_t* bytes, size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
}

// A sum that stops at the 16-bit limits instead of wrapping.
int16_t saturating_sum(int16_t a, int16_t b) {
  // 32 bits hold every sum of two 16-bit values. 30000 + 10000 = 40000 is clamped to 32767, where
  // wrapping would give -25536.
  const int32_t sum = int32_t{a} + int32_t{b};
  return static_cast<int16_t>(std::clamp<int32_t>(sum, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

std::expected<void, EncodeError> write_mix_caf(const fs::path& input, const fs::path& output, const fs::path& caf,
                                               uint64_t n) {
  const auto out = create_truncated(caf);
  if (!out) return std::unexpected(EncodeError::Io);
  const auto a_fd = open_live(input);
  const auto b_fd = open_live(output);
  if (!a_fd || !b_fd) return std::unexpected(EncodeError::Io);
  BufferedWriter writer(out.get());
  const auto header = caf_header(n);
  if (!writer.put(header.data(), header.size())) return std::unexpected(EncodeError::Io);
  PaddedReader a(a_fd.get());
  PaddedReader b(b_fd.get());
  std::vector<uint8_t> a_chunk(kMixChunkSamples * 2);
  std::vector<uint8_t> b_chunk(kMixChunkSamples * 2);
  for (uint64_t left = n; left > 0;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, kMixChunkSamples));
    // Both readers advance by the same count and pad on their own, so the streams stay aligned
    // after the shorter one ends.
    if (!a.take(a_chunk.data(), count * 2) || !b.take(b_chunk.data(), count * 2)) {
      return std::unexpected(EncodeError::Io);
    }
    // The mix overwrites the first chunk in place: each sample is read before it is written.
    for (size_t i = 0; i < count; ++i) {
      const auto mixed = static_cast<uint16_t>(saturating_sum(sample_at(a_chunk.data(), i), sample_at(b_chunk.data(), i)));
      a_chunk[2 * i] = static_cast<uint8_t>(mixed & 0xff);
      a_chunk[2 * i + 1] = static_cast<uint8_t>(mixed >> 8);
    }
    if (!writer.put(a_chunk.data(), count * 2)) return std::unexpected(EncodeError::Io);
    left -= count;
  }
  if (!writer.flush()) return std::unexpected(EncodeError::Io);
  return {};
}

// Most significant byte first, the order CAF uses for its header fields: the value 32 in 8 bytes
// is seven zeros and then 0x20.
void put_be(uint8_t* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

uint64_t get_be(const uint8_t* at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | at[i];
  return v;
}

std::expected<bool, EncodeError> starts_like_mpeg4(const fs::path& p) {
  const auto fd = open_for_reading(p);
  if (!fd) return std::unexpected(EncodeError::Io);
  std::array<uint8_t, 12> head{};
  const ssize_t n = ::read(fd.get(), head.data(), head.size());
  if (n < 0) return std::unexpected(EncodeError::Io);
  // An MPEG-4 file starts with a 4-byte box size followed by the type "ftyp". Fewer than 8 bytes
  // answers false, which the caller reports as Decode.
  return n >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0;
}

// The encoder's output is not created through create_truncated, so its mode is set here, before
// the file gets its final name.
std::expected<void, EncodeError> make_private(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(EncodeError::Io);
  return {};
}

// Every step of keep_one after the encoder has run; the caller removes the input and the part.
std::expected<void, EncodeError> check_and_place(const Encoder& encoder, const fs::path& part, const fs::path& check,
                                                 const fs::path& out, uint64_t n) {
  auto mpeg4 = starts_like_mpeg4(part);
  if (!mpeg4) return std::unexpected(mpeg4.error());
  if (!*mpeg4) return std::unexpected(EncodeError::Decode);
  auto decoded = encoder.decode(part, check);
  std::expected<uint64_t, EncodeError> count = std::unexpected(EncodeError::Decode);
  if (!decoded) {
    // A timeout keeps its own code; other decoder failures mean the encoded file could not be read
    // back and become Decode.
    count = std::unexpected(decoded.error() == EncodeError::Timeout ? EncodeError::Timeout : EncodeError::Decode);
  } else {
    count = caf_sample_count(check);
  }
  remove_quietly(check);
  if (!count) return std::unexpected(count.error());
  // The smaller is taken from the larger because unsigned values would wrap. AAC encoding can add
  // samples at the ends, so the lengths need not be equal, just within the slack.
  const uint64_t diff = *count > n ? *count - n : n - *count;
  if (diff > kLengthSlack) return std::unexpected(EncodeError::Duration);
  if (auto made = make_private(part); !made) return made;
  std::error_code ec;
  // The part lies in the same folder as out, so the rename replaces out in one step and no
  // half-written file appears under the final name.
  fs::rename(part, out, ec);
  if (ec) return std::unexpected(EncodeError::Io);
  return {};
}

fs::path kept_path(const fs::path& folder, std::string_view name) {
  return folder / store::kAudioDir / fmt::format("{}.m4a", name);
}

// keep_recording walks these names to clean up after a failure, so a new kept file needs its name
// here too.
constexpr std::array<std::string_view, 3> kKeptNames = {"input", "output", "mix"};

struct Present {
  LiveStream stream;
  StreamId id;
  uint64_t samples;
};

std::vector<Present> present_streams(const fs::path& folder) {
  std::vector<Present> out;
  for (auto [stream, id] : {std::pair{LiveStream::Input, StreamId::Input}, std::pair{LiveStream::Output, StreamId::Output}}) {
    // The division drops an odd last byte, which is no full sample: 32001 bytes count as 16000
    // samples.
    if (auto size = size_of(live_pcm(folder, stream))) out.push_back({stream, id, *size / 2});
  }
  return out;
}

// The recording's length: the caller's count, unless it is none or a 0 that
// live audio contradicts (that would throw away audio that was recorded).
uint64_t length_of(const ClosingFacts& facts, const std::vector<Present>& present) {
  uint64_t longest = 0;
  for (const auto& p : present) longest = std::max(longest, p.samples);
  // With 48000 live samples, a given 0 is replaced by 48000 while a given 40000 is used as it is;
  // 0 stands when the live audio is empty too.
  if (facts.samples && (*facts.samples > 0 || longest == 0)) return *facts.samples;
  return longest;
}

// Each stream is written at the same n, so the kept files and the mix share one timeline. The
// returned ids name the streams alone, not the mix. The first failure returns at once and leaves
// files already placed for keep_recording to remove.
std::expected<std::vector<StreamId>, EncodeError> keep_streams(const Encoder& encoder, const fs::path& folder,
                                                               const std::vector<Present>& present, uint64_t n) {
  std::vector<StreamId> kept;
  const fs::path live_dir = folder / store::kAudioDir / "live";
  for (const auto& p : present) {
    const auto name = model::word(p.stream);
    const fs::path caf = live_dir / fmt::format("{}.caf", name);
    if (auto written = write_stream_caf(live_pcm(folder, p.stream), caf, n); !written) {
      return std::unexpected(written.error());
    }
    if (auto one = keep_one(encoder, caf, kept_path(folder, name), n); !one) return std::unexpected(one.error());
    kept.push_back(p.id);
  }
  if (present.size() < 2) return kept;
  const fs::path caf = live_dir / "mix.caf";
  if (auto written =
          write_mix_caf(live_pcm(folder, LiveStream::Input), live_pcm(folder, LiveStream::Output), caf, n);
      !written) {
    return std::unexpected(written.error());
  }
  if (auto one = keep_one(encoder, caf, kept_path(folder, "mix"), n); !one) return std::unexpected(one.error());
  return kept;
}

}  // namespace

// This word becomes the detail of the error keep_recording returns, while debug_name goes to the
// log. The return after the switch covers values outside the enum.
std::string_view detail_word(EncodeError e) {
  switch (e) {
    case EncodeError::Io: return "encode_io";
    case EncodeError::Tool: return "encode_tool";
    case EncodeError::Decode: return "encode_decode";
    case EncodeError::Duration: return "encode_duration";
    case EncodeError::Timeout: return "encode_timeout";
  }
  return "encode_io";
}

std::string_view debug_name(EncodeError e) {
  switch (e) {
    case EncodeError::Io: return "Io";
    case EncodeError::Tool: return "Tool";
    case EncodeError::Decode: return "Decode";
    case EncodeError::Duration: return "Duration";
    case EncodeError::Timeout: return "Timeout";
  }
  return "Io";
}

// A base of 60 s plus one second per 60 units of 32000 bytes, with units rounded up and the extra
// seconds rounded down: 1,920,000 bytes are 60 units and give 61 s, 1000 bytes give 60 s.
uint64_t encode_limit_s(std::optional<uint64_t> input_bytes) {
  if (!input_bytes) return 60;
  return 60 + (*input_bytes / 32000 + (*input_bytes % 32000 != 0)) / 60;
}

// The unit is smaller than for encoding because compressed input holds more audio per byte:
// 240,000 bytes already give 61 s.
uint64_t decode_limit_s(std::optional<uint64_t> input_bytes) {
  if (!input_bytes) return 60;
  return 60 + (*input_bytes / 4000 + (*input_bytes % 4000 != 0)) / 60;
}

std::shared_ptr<Encoder> FfmpegEncoder::make_default() {
  auto found = platform::posix::find_program("ffmpeg");
  // A failed search is not reported here; if the fixed path cannot be run either, the first encode
  // fails with Tool.
  return std::make_shared<FfmpegEncoder>(found ? *found : fs::path(platform::posix::kAudioEncoder));
}

std::expected<void, EncodeError> FfmpegEncoder::run(std::vector<std::string> args, uint64_t limit_s) const {
  platform::posix::SpawnSpec spec;
  spec.program = program_;
  spec.args = std::move(args);
  spec.env = platform::posix::minimal_environment();
  // A limit set on the object wins over the one worked out from the input's size.
  return run_bounded(std::move(spec), limit_s_.value_or(limit_s));
}

std::expected<void, EncodeError> FfmpegEncoder::encode(const fs::path& in, const fs::path& out) const {
  return run(platform::posix::aac_encode_args(in, out), encode_limit_s(size_of(in)));
}

std::expected<void, EncodeError> FfmpegEncoder::decode(const fs::path& in, const fs::path& out) const {
  return run(platform::posix::caf_decode_args(in, out), decode_limit_s(size_of(in)));
}

fs::path live_pcm(const fs::path& folder, LiveStream stream) {
  return folder / store::kAudioDir / "live" / fmt::format("{}.pcm", model::word(stream));
}

// Lays out the 8-byte file header, the desc chunk at 8 and the data chunk at 52. The header's
// numbers are big-endian although the samples that follow are little-endian.
std::array<uint8_t, kCafHeaderBytes> caf_header(uint64_t n) {
  std::array<uint8_t, kCafHeaderBytes> h{};
  std::memcpy(h.data(), "caff", 4);
  put_be(h.data() + 4, 1, 2);
  std::memcpy(h.data() + 8, "desc", 4);
  put_be(h.data() + 12, 32, 8);
  // CAF stores the sample rate as a 64-bit float, so its bit pattern is written like an integer.
  put_be(h.data() + 20, std::bit_cast<uint64_t>(double{kSampleRate}), 8);
  std::memcpy(h.data() + 28, "lpcm", 4);
  put_be(h.data() + 32, 2, 4);   // little-endian integers
  put_be(h.data() + 36, 2, 4);   // bytes per packet
  put_be(h.data() + 40, 1, 4);   // frames per packet
  put_be(h.data() + 44, 1, 4);   // channels
  put_be(h.data() + 48, 16, 4);  // bits per channel
  std::memcpy(h.data() + 52, "data", 4);
  // The chunk size includes the 4-byte edit count: 1000 samples give 2004, which caf_sample_count
  // turns back into 1000.
  put_be(h.data() + 56, n * 2 + 4, 8);
  // The edit count at 64 stays 0.
  return h;
}

std::expected<uint64_t, EncodeError> caf_sample_count(const fs::path& caf) {
  const auto fd = open_for_reading(caf);
  if (!fd) return std::unexpected(EncodeError::Decode);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(EncodeError::Decode);
  const auto file_size = static_cast<uint64_t>(st.st_size);
  constexpr uint64_t kTopBit = uint64_t{1} << 63;
  // Walks the chunks from just behind the file header. A chunk starts with a 4-byte type and an
  // 8-byte size, so at least 12 bytes must remain; running out before a data chunk is Decode.
  for (uint64_t offset = 8;;) {
    if (offset > file_size || file_size - offset < 12) return std::unexpected(EncodeError::Decode);
    std::array<uint8_t, 12> head{};
    if (::pread(fd.get(), head.data(), head.size(), static_cast<off_t>(offset)) != 12) {
      return std::unexpected(EncodeError::Decode);
    }
    uint64_t size = get_be(head.data() + 4, 8);
    if (std::memcmp(head.data(), "data", 4) == 0) {
      // A size with the top bit set: the chunk runs to the end of the file.
      if (size & kTopBit) size = file_size - offset - 12;
      return size < 4 ? 0 : (size - 4) / 2;
    }
    if (size & kTopBit) return std::unexpected(EncodeError::Decode);
    // Bounding size by the file's length keeps the addition below from overflowing, and offset
    // grows by at least 12 each turn, so the walk ends.
    if (size > file_size) return std::unexpected(EncodeError::Decode);
    offset += 12 + size;
  }
}

std::expected<void, EncodeError> run_bounded(platform::posix::SpawnSpec spec, uint64_t limit_s) {
  const util::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return std::unexpected(EncodeError::Tool);
  // A new session puts the child in its own process group, so the kill below also reaches helpers
  // it started in that group and not this process.
  spec.new_session = true;
  // With /dev/null on all three streams the tool cannot wait for input or block on a full output
  // pipe.
  spec.stdin_fd = null_fd.get();
  spec.stdout_fd = null_fd.get();
  spec.stderr_fd = null_fd.get();
  spec.output_append.reset();
  auto child = platform::posix::spawn(spec);
  if (!child) return std::unexpected(EncodeError::Tool);
  // The owner of the child waits for it itself: a second thread reaping it
  // could free its pid (and group) for reuse before the kill below.
  constexpr uint64_t kLongest = std::numeric_limits<int64_t>::max() / 1000;
  std::optional<platform::posix::ExitStatus> status;
  // A longer limit would not fit in signed 64-bit milliseconds, so it is treated as no limit.
  if (limit_s > kLongest) {
    status = child->wait();
  } else {
    status = child->wait_for(std::chrono::seconds(limit_s));
  }
  if (status) {
    if (status->code != 0) return std::unexpected(EncodeError::Tool);
    return {};
  }
  // SIGKILL cannot be caught or ignored. The wait after it is bounded too, so a process stuck in
  // the kernel does not hang the caller.
  child->signal_group(SIGKILL);
  (void)child->wait_for(kAfterKill);
  util::log::warn(kLog, "recordings: ffmpeg ran past its {} s limit and was stopped", limit_s);
  return std::unexpected(EncodeError::Timeout);
}

std::expected<void, EncodeError> keep_one(const Encoder& encoder, const fs::path& in, const fs::path& out,
                                          uint64_t n) {
  // For input.m4a the part is input.m4a.part beside it; for input.caf the check file is
  // input.check in the live folder.
  const fs::path part = with_extension(out, ".m4a.part");
  const fs::path check = with_extension(in, ".check");
  auto result = encoder.encode(in, part);
  if (result) {
    // Removed before decoding, so the raw input and the decoded check file, which are about the
    // same size, do not take up disk space together.
    remove_quietly(in);
    result = check_and_place(encoder, part, check, out, n);
  }
  // This covers a failed encode; after a successful one the file is already gone. The part is
  // removed just on failure, since success has renamed it.
  remove_quietly(in);
  if (!result) remove_quietly(part);
  return result;
}

std::expected<model::Manifest, model::RecError> keep_recording(const store::Store& store, const Encoder& encoder,
                                                               std::string_view id, const ClosingFacts& facts) {
  auto folder = store.recording_dir(id);
  if (!folder) return std::unexpected(folder.error());
  const auto present = present_streams(*folder);
  const uint64_t n = length_of(facts, present);
  const uint64_t duration_ms = n * 1000 / kSampleRate;
  std::expected<std::vector<StreamId>, EncodeError> kept = std::vector<StreamId>{};
  // With no samples or no live files the empty list stands as a success: the manifest is updated
  // and the live folder removed without running the encoder.
  if (n > 0 && !present.empty()) kept = keep_streams(encoder, *folder, present, n);
  if (kept) {
    // The manifest comes before the deletion, so a failed update returns with the live audio still
    // there.
    auto updated = store.update_manifest(
        id, store::changes::audio_kept(facts.state, facts.ended_reason, duration_ms, std::move(*kept)));
    if (!updated) return std::unexpected(updated.error());
    std::error_code ec;
    // The result is already recorded by now, so a live folder that cannot be removed does not turn
    // it into a failure.
    fs::remove_all(*folder / store::kAudioDir / "live", ec);
    return updated;
  }
  // A failed attempt leaves no partial set behind.
  for (auto name : kKeptNames) remove_quietly(kept_path(*folder, name));
  (void)store.update_manifest(id, store::changes::keep_failed(facts.ended_reason, duration_ms));
  util::log::warn(kLog, "recordings: a recording's audio could not be kept ({}); its live audio stays for the next launch",
                  debug_name(kept.error()));
  // The caller gets the encoder's error even if the manifest update above failed too.
  return std::unexpected(model::RecError::failed(std::string(detail_word(kept.error()))));
}

}  // namespace brindor::recordings::encode
