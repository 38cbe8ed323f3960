/*
 * Replays a WAV file into a capture buffer from a separate thread, at the pace of a real
 * microphone. A start reads the whole file, checks and decodes it, scales the samples to floats
 * and only then spawns the feed, so a bad file is reported before a thread exists. The feed and
 * the FakeSource share a FeedSwitch; the source's destructor turns it off and joins. The file path
 * comes from an environment variable that is ignored in the production flavour and before the
 * application's paths are initialised.
 */
#include "audio/fake_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include <fmt/format.h>

#include "core/config.h"
#include "core/paths.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace brindor::audio {

namespace {

constexpr std::string_view kTarget = "brindor::audio";
constexpr std::string_view kFeedThreadName = "merlow-fake-audio";
// Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
constexpr float kI16Scale = 1.0f / 32768.0f;

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p. The caller checks that the bytes exist.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
bool is_id(const uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }


std::expected<std::vector<uint8_t>, std::string> read_whole_file(const std::string& path) {
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<uint8_t> bytes;
  uint8_t buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt the read before it delivers data; that is no failure, so the read
      // is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

std::string fake_error(const std::string& path, std::string_view reason) {
  return fmt::format("fake input WAV '{}': {}", path, reason);
}

}  // namespace

void FeedSwitch::stop() {
  {
    // The feed tests the flag while holding mu and then sleeps. Without the lock here, the change
    // and the notification could fall between that test and the sleep, and the feed would sleep on
    // until its deadline, which may be a full chunk away.
    std::lock_guard lock(mu);
    on = false;
  }
  wake.notify_all();
}

FakeSource::FakeSource(std::shared_ptr<FeedSwitch> running, util::JoinHandle thread)
    : running_(std::move(running)), thread_(std::move(thread)) {}

FakeSource::~FakeSource() {
  running_->stop();
  thread_.join();  // a feed that ended by an exception is of no further interest
}

uint64_t parse_fake_chunk_ms(std::optional<std::string_view> value) {
  uint64_t ms = kDefaultFakeChunkMs;
  if (value) {
    if (auto parsed = core::config::parse_env_unsigned(*value, std::numeric_limits<uint64_t>::max())) ms = *parsed;
  }
  // A value that does not parse has left the default in place; a parsed one is clamped, so 0
  // becomes 1 and 90000 becomes 60000.
  return std::clamp<uint64_t>(ms, 1, kMaxFakeChunkMs);
}

uint64_t fake_chunk_ms() {
  const char* v = std::getenv(std::string(kFakeInputChunkMsVar).c_str());
  return parse_fake_chunk_ms(v ? std::optional<std::string_view>(v) : std::nullopt);
}

std::optional<std::string> fake_input_path(core::config::Flavour flavour, const char* value) {
  // Production is tested first, so there the variable's content has no effect.
  if (flavour == core::config::Flavour::Production || !value || util::is_ascii_blank(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> fake_input_wav() {
  // Before the folders are fixed the flavour is unknown: no fake input then.
  if (!core::paths::is_initialised()) return std::nullopt;
  return fake_input_path(core::config::flavour(), std::getenv(std::string(kFakeInputWavVar).c_str()));
}

std::optional<std::string> wav_fmt_problem(std::span<const uint8_t> body) {
  // The fields read below lie within the first 16 bytes. Bytes 8 to 13 are not looked at, and a
  // longer body is accepted.
  if (body.size() < 16) return std::string("short fmt chunk");
  const uint8_t* f = body.data();
  if (const uint16_t code = le16(f); code != 1) return fmt::format("audio_format={}, need PCM (1)", code);
  if (const uint16_t ch = le16(f + 2); ch != 1) return fmt::format("channels={}, need mono (1)", ch);
  if (const uint32_t rate = le32(f + 4); rate != kFakeRate) return fmt::format("sample_rate={}, need {}", rate, kFakeRate);
  if (const uint16_t bits = le16(f + 14); bits != 16) return fmt::format("bits_per_sample={}, need 16", bits);
  return std::nullopt;
}

std::expected<std::vector<int16_t>, std::string> parse_wav_16k_mono_s16le(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint64_t size = bytes.size();
  if (size < 12 || !is_id(p, "RIFF") || !is_id(p + 8, "WAVE")) return std::unexpected(std::string("not a RIFF/WAVE file"));
  // Twelve bytes of file header plus one 8-byte chunk header make 20, so a shorter file cannot
  // hold a chunk at all.
  if (size < 20) return std::unexpected(std::string("missing fmt chunk"));

  bool have_fmt = false;
  std::optional<std::span<const uint8_t>> data;
  uint64_t pos = 12;
  // Fewer than 8 bytes left over at the end cannot form a chunk header and are ignored.
  while (pos + 8 <= size) {
    const uint8_t* id = p + pos;
    const uint64_t len = le32(p + pos + 4);
    const uint64_t body = pos + 8;
    // Both terms are 64-bit and len comes from 32 bits, so a huge declared length cannot wrap
    // round and pass this test.
    if (body + len > size) return std::unexpected(std::string("truncated chunk"));
    if (is_id(id, "fmt ")) {
      if (auto problem = wav_fmt_problem(bytes.subspan(static_cast<size_t>(body), static_cast<size_t>(len)))) {
        return std::unexpected(std::move(*problem));
      }
      have_fmt = true;
    } else if (is_id(id, "data")) {
      // Chunks may come in either order, and unknown ones are skipped. If there are several data
      // chunks, the last one is used.
      data = bytes.subspan(static_cast<size_t>(body), static_cast<size_t>(len));
    }
    // Chunks start on even offsets, so an odd length is followed by a pad byte: a body at 44 with
    // length 5 puts the next header at 50. If the pad is absent at the end of the file, pos passes
    // size and the loop ends.
    pos = body + len + (len & 1);
  }
  if (!have_fmt) return std::unexpected(std::string("missing fmt chunk"));
  if (!data) return std::unexpected(std::string("missing data chunk"));

  // An odd last byte is dropped: 7 bytes give 3 samples.
  std::vector<int16_t> samples(data->size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(le16(data->data() + 2 * i));
  return samples;
}

void fake_feed_loop(std::vector<float> samples, uint64_t chunk_len, std::chrono::milliseconds period,
                    std::shared_ptr<CaptureBuf> buf, std::shared_ptr<FeedSwitch> running) {
  // An empty loop source would never fill a chunk, and the position would be taken modulo zero.
  if (samples.empty()) return;
  auto next = std::chrono::steady_clock::now() + period;
  size_t pos = 0;
  std::vector<float> chunk(static_cast<size_t>(std::max<uint64_t>(chunk_len, 1)));
  while (running->on.load()) {
    if (std::chrono::steady_clock::now() < next) {
      std::unique_lock lock(running->mu);
      running->wake.wait_until(lock, next, [&] { return !running->on.load(); });
      // Goes back to test both the switch and the clock, so a stop during the wait pushes no
      // further chunk.
      continue;
    }
    // Counted from the old deadline, not from now. With a 40 ms period and a thread 100 ms late,
    // three chunks go out back to back before it waits again.
    next += period;
    // Wraps round the file as often as needed: with 100 samples and a chunk of 640, the file is
    // copied six times, then 40 samples more, and the next chunk starts at 40.
    for (size_t filled = 0; filled < chunk.size();) {
      const size_t n = std::min(chunk.size() - filled, samples.size() - pos);
      std::copy_n(samples.begin() + static_cast<ptrdiff_t>(pos), n, chunk.begin() + static_cast<ptrdiff_t>(filled));
      filled += n;
      pos = (pos + n) % samples.size();
    }
    // The chunk is filled and measured before the buffer's lock is taken, which keeps the time
    // under the lock short.
    const float level = block_level(std::span<const float>(chunk));
    std::lock_guard lock(buf->mu);
    buf->push(std::span<const float>(chunk), level);
  }
}

std::expected<FakeCapture, core::error::ClientError> start_fake_capture(const std::string& path, LevelSender level,
                                                                  SilentSender silent) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(core::error::ClientError::audio(fake_error(path, bytes.error())));
  auto pcm = parse_wav_16k_mono_s16le(*bytes);
  if (!pcm) return std::unexpected(core::error::ClientError::audio(fake_error(path, pcm.error())));
  // The raw bytes are no longer needed once decoded; they are let go before the float copy is
  // allocated.
  bytes->clear();
  bytes->shrink_to_fit();
  if (pcm->empty()) return std::unexpected(core::error::ClientError::audio("fake input WAV has no samples"));
  std::vector<float> samples(pcm->size());
  std::transform(pcm->begin(), pcm->end(), samples.begin(), [](int16_t v) { return float(v) * kI16Scale; });
  const size_t frames = pcm->size();

  const uint64_t chunk_ms = fake_chunk_ms();
  // 16 frames per millisecond at 16 kHz, so the default 40 ms gives 640.
  const uint64_t chunk_len = std::max<uint64_t>(chunk_ms * 16, 1);
  const auto period = std::chrono::milliseconds(chunk_ms);

  FakeCapture capture;
  // Taken before the thread is spawned, so the start time precedes the first chunk.
  capture.started = std::chrono::steady_clock::now();
  capture.buf = std::make_shared<CaptureBuf>(kFakeRate, 1, kFakeRunRoom, std::move(level), std::move(silent));
  auto running = std::make_shared<FeedSwitch>();
  auto thread = util::spawn_named(std::string(kFeedThreadName),
                                  [samples = std::move(samples), chunk_len, period, buf = capture.buf, running]() mutable {
                                    fake_feed_loop(std::move(samples), chunk_len, period, buf, running);
                                  });
  if (!thread) {
    return std::unexpected(
        core::error::ClientError::audio(fmt::format("spawn fake audio thread: {}", std::strerror(thread.error().code))));
  }
  capture.source = std::make_unique<FakeSource>(std::move(running), std::move(*thread));
  util::log::info(kTarget, "capture started: FAKE input wav={} frames={} chunk_ms={}", path, frames, chunk_ms);
  return capture;
}

}  // namespace brindor::audio
