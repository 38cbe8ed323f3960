#pragma once
// The developer fake input: with MERLOW_FAKE_INPUT_WAV naming a 16 kHz mono
// 16-bit PCM WAV file, every start replays that file, looped and in real
// time, into the capture buffer, exactly as a device callback would; stop,
// cut, probe, cancel and the mirror work unchanged. Only developer and audit
// builds look at the variable (production builds also remove it at start-up).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_buf.h"
#include "core/config.h"
#include "core/error.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::audio {

inline constexpr std::string_view kFakeInputWavVar = "MERLOW_FAKE_INPUT_WAV";
inline constexpr std::string_view kFakeInputChunkMsVar = "MERLOW_FAKE_INPUT_CHUNK_MS";
inline constexpr uint32_t kFakeRate = 16'000;
inline constexpr uint64_t kFakeRunRoom = 480'000;  // 30 s at 16 kHz mono
inline constexpr uint64_t kDefaultFakeChunkMs = 40;
// Longer chunks are shortened to this: a chunk is held in memory whole.
inline constexpr uint64_t kMaxFakeChunkMs = 60'000;

// The feed's on switch; stop() wakes a parked feed at once.
struct FeedSwitch {
  std::atomic<bool> on{true};
  std::mutex mu;
  std::condition_variable wake;
  void stop();
};

// The feeding thread. Destroying the source stops it and waits for it to end.
class FakeSource {
 public:
  FakeSource(std::shared_ptr<FeedSwitch> running, util::JoinHandle thread);
  ~FakeSource();
  FakeSource(const FakeSource&) = delete;
  FakeSource& operator=(const FakeSource&) = delete;

 private:
  std::shared_ptr<FeedSwitch> running_;
  util::JoinHandle thread_;
};

// The chunk length of MERLOW_FAKE_INPUT_CHUNK_MS: digits with at most one
// leading '+'; 40 when unset, empty or not a number; at least 1.
uint64_t parse_fake_chunk_ms(std::optional<std::string_view> value);
uint64_t fake_chunk_ms();

// The fake input path when this build takes one and the variable is set to
// something other than blanks.
std::optional<std::string> fake_input_wav();
// The same decision for a given build flavour and variable value (null: unset).
std::optional<std::string> fake_input_path(core::config::Flavour flavour, const char* value);

// A RIFF/WAVE file of 16-bit signed little-endian PCM, mono, 16,000 Hz; the
// error is the reason ("not a RIFF/WAVE file", "truncated chunk", ...).
std::expected<std::vector<int16_t>, std::string> parse_wav_16k_mono_s16le(std::span<const uint8_t> bytes);
// The check of a "fmt " chunk's body that the parser makes: nothing when it
// says 16-bit PCM, mono, 16,000 Hz; else the reason.
std::optional<std::string> wav_fmt_problem(std::span<const uint8_t> body);

// The body of "merlow-fake-audio": one chunk per period on a deadline that
// advances by exactly one period, so the feed keeps real time on average and
// catches up after a delay.
void fake_feed_loop(std::vector<float> samples, uint64_t chunk_len, std::chrono::milliseconds period,
                    std::shared_ptr<CaptureBuf> buf, std::shared_ptr<FeedSwitch> running);

struct FakeCapture {
  std::shared_ptr<CaptureBuf> buf;
  std::unique_ptr<FakeSource> source;
  util::Instant started;
};

// Reads and checks the file, then starts the feed.
std::expected<FakeCapture, core::error::ClientError> start_fake_capture(const std::string& path, LevelSender level,
                                                                  SilentSender silent);

}  // namespace brindor::audio
