/*
 * Tests the replay of a WAV file in place of a microphone, from the bytes up to a finished take.
 * Parser tests build their input with the wav_builder helpers and compare samples or the exact
 * error text. Controller tests write a file, point the environment at it before start_async, count
 * level messages to learn how much audio was fed, and compare the stopped take with the file. The
 * simulated host has a usable microphone there, so its stream count tells which source a start
 * used.
 */
#include "audio/fake_source.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_controller.h"
#include "audio/resample.h"
#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "wav_builder.h"

namespace brindor::audio {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // wav_builder
using brindor::testing::eventually;

// Sets or unsets one environment variable for a scope and restores the earlier state on exit. An
// absent variable and an empty one stay distinct: with old_ unset, the destructor removes the
// variable instead of writing "". Scopes over the same name must nest, since each restores what it
// found.
class ScopedEnv {
 public:
  ScopedEnv(std::string_view name, std::optional<std::string> value) : name_(name) {
    // Copied before the change below, because the pointer from getenv may not survive a setenv on
    // the same name.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string text(std::vector<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::expected<std::vector<int16_t>, std::string> parse(const std::vector<uint8_t>& bytes) {
  return parse_wav_16k_mono_s16le(bytes);
}

// Overwrites a little-endian chunk length and leaves the body alone, so the two disagree. In a
// wav_16k_mono file the fmt length is at 16 and the data length at 40: 12 header bytes, 8 + 16 for
// fmt, then 4 for the "data" id. The caller keeps at + 3 inside the vector.
std::vector<uint8_t> with_chunk_length(std::vector<uint8_t> wav, size_t at, uint32_t len) {
  for (int i = 0; i < 4; ++i) wav[at + i] = uint8_t(len >> (8 * i));
  return wav;
}

// Some rows are wrong in several ways, and the message must name the first failing check. The last
// row has a bad format, channel count, rate and depth together and reports only the format.
TEST(WavReader, RefusesWithTheFirstReasonThatApplies) {
  std::vector<uint8_t> fmt_only;
  put_chunk(fmt_only, "fmt ", fmt_body(1, 1, 16000, 16));
  std::vector<uint8_t> data_only;
  put_chunk(data_only, "data", pcm_bytes({1, 2}));
  std::vector<uint8_t> short_fmt;
  put_chunk(short_fmt, "fmt ", std::vector<uint8_t>(14, 0));
  put_chunk(short_fmt, "data", pcm_bytes({1}));
  const auto good = wav_16k_mono({1, 2, 3});
  const std::vector<uint8_t> header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // Seven bytes after the 12-byte header are one short of a chunk header, so they count as no
  // chunk.
  std::vector<uint8_t> nineteen = header;
  nineteen.resize(19, 0);

  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{}, "not a RIFF/WAVE file"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "not a RIFF/WAVE file"},
      {{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF/WAVE file"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF/WAVE file"},
      {header, "missing fmt chunk"},
      {nineteen, "missing fmt chunk"},
      {riff(data_only), "missing fmt chunk"},
      {riff(fmt_only), "missing data chunk"},
      {with_chunk_length(good, 16, 0xFFFFFFFFu), "truncated chunk"},
      {with_chunk_length(good, 40, 7), "truncated chunk"},  // the data body is 6 bytes
      {std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated chunk"},
      {riff(short_fmt), "short fmt chunk"},
      {wav_16k_mono({1}, 3), "audio_format=3, need PCM (1)"},
      {wav_16k_mono({1}, 0xFFFE), "audio_format=65534, need PCM (1)"},
      {wav_16k_mono({1}, 1, 2), "channels=2, need mono (1)"},
      {wav_16k_mono({1}, 1, 1, 44100), "sample_rate=44100, need 16000"},
      {wav_16k_mono({1}, 1, 1, 16000, 8), "bits_per_sample=8, need 16"},
      {wav_16k_mono({1}, 3, 2, 8000, 8), "audio_format=3, need PCM (1)"},
  };
  for (const auto& [bytes, reason] : cases) {
    auto out = parse(bytes);
    ASSERT_FALSE(out.has_value()) << reason;
    EXPECT_EQ(out.error(), reason);
  }
}

// Chunk order is free, and the later data chunk replaces {9, 9}. Its seven bytes give 01 00 as 1,
// ff 7f as 32767 and 00 80 as -32768; the lone 0x55 is dropped.
TEST(WavReader, SkipsOtherChunksWithTheirPadAndKeepsTheLastData) {
  std::vector<uint8_t> chunks;
  put_chunk(chunks, "LIST", {'a', 'b', 'c'});  // odd: a pad byte follows
  put_chunk(chunks, "data", pcm_bytes({9, 9}));
  put_chunk(chunks, "fmt ", fmt_body(1, 1, 16000, 16));
  put_chunk(chunks, "data", {0x01, 0x00, 0xff, 0x7f, 0x00, 0x80, 0x55});  // an odd last byte
  auto wav = riff(chunks);
  wav.push_back('x');  // fewer than 8 bytes left: not a chunk
  auto out = parse(wav);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, (std::vector<int16_t>{1, 32767, -32768}));
}

TEST(WavReader, AnOddLastChunkWithoutItsPadStillReads) {
  std::vector<uint8_t> chunks;
  put_chunk(chunks, "fmt ", fmt_body(1, 1, 16000, 16));
  put_chunk(chunks, "data", {0x02, 0x00, 0x03});
  auto wav = riff(chunks);
  wav.pop_back();  // the pad byte
  EXPECT_EQ(*parse(wav), (std::vector<int16_t>{2}));
}

// Reading is strict: one optional plus, then digits. A space, a minus or a number too large for 64
// bits gives 40 rather than an error. A valid 0 becomes 1, so a chunk never has zero length.
TEST(FakeChunk, ReadsDigitsWithOnePlusAndFallsBackTo40) {
  const std::pair<std::optional<std::string>, uint64_t> cases[] = {
      {std::nullopt, 40}, {"", 40},   {"abc", 40},    {"-5", 40},        {"0", 1},
      {"+20", 20},        {"++20", 40}, {" 20", 40},  {"25", 25},        {"99999999999999999999999", 40},
      {"86400000", kMaxFakeChunkMs},
  };
  for (const auto& [value, ms] : cases) {
    EXPECT_EQ(parse_fake_chunk_ms(value), ms) << value.value_or("<unset>");
  }
}

// Production ignores the setting even when it names a path. In a developer build blank, empty and
// null values mean no fake input; whitespace only decides whether a value is blank and is not
// trimmed from a real path.
TEST(FakeInput, OnlyDeveloperAndAuditBuildsTakeIt) {
  using core::config::Flavour;
  EXPECT_FALSE(fake_input_path(Flavour::Production, "/tmp/x.wav").has_value());
  EXPECT_EQ(fake_input_path(Flavour::Developer, "/tmp/x.wav"), "/tmp/x.wav");
  EXPECT_EQ(fake_input_path(Flavour::Audit, " /tmp/x.wav"), " /tmp/x.wav");  // the value itself is the path
  EXPECT_FALSE(fake_input_path(Flavour::Developer, " \t ").has_value());
  EXPECT_FALSE(fake_input_path(Flavour::Developer, "").has_value());
  EXPECT_FALSE(fake_input_path(Flavour::Developer, nullptr).has_value());
}

class FakeInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::log::install({log_});
    host_.add_input({.id = 1, .name = "MacBook Microphone"});
    host_.set_default_input(1);
  }
  void TearDown() override {
    // The controller is released while log_ is still installed, so what it logs on closing can
    // still be captured.
    audio_.reset();
    util::log::install({});
  }

  std::filesystem::path write_wav(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = dir_.path() / name;
    brindor::testing::write_file(path, text(bytes));
    return path;
  }

  // Waits until the feed has pushed at least `chunks` chunks (one level each).
  void wait_chunks(util::Receiver<float>& levels, size_t chunks) {
    // The 10 s limit applies to each wait, not to the sum. A failed ASSERT returns from this
    // helper only.
    for (size_t got = 0; got < chunks;) {
      auto [v, err] = levels.recv_for(10s);
      ASSERT_TRUE(v.has_value()) << "the fake feed stalled after " << got << " chunks";
      ++got;
    }
  }

  std::shared_ptr<util::log::CaptureSink> log_ = std::make_shared<util::log::CaptureSink>();
  brindor::testing::TempDir dir_;
  platform::sim::SimAudioHost host_;
  std::shared_ptr<AudioController> audio_ = AudioController::spawn(host_);
};

// Three spaces count as no path, so the start opens the simulated microphone, seen as one stream.
TEST_F(FakeInputTest, BlanksMeanNoFakeInput) {
  ScopedEnv wav(kFakeInputWavVar, "   ");
  EXPECT_FALSE(fake_input_wav().has_value());
  ASSERT_TRUE(audio_->start_async().wait().has_value());
  ASSERT_TRUE(audio_->stop().has_value());
  EXPECT_EQ(host_.streams().size(), 1u);
}

// A file of 4800 samples lasts 300 ms and repeats every 30 chunks of 10 ms. 100 chunks are 16000
// samples, three passes and a third, so sample 4800 of the take must be file[0] again.
TEST_F(FakeInputTest, TheFileIsReplayedLoopedAndInOrder) {
  std::vector<int16_t> file(4800);
  // 13 and 20000 share no factor, so no value occurs twice in the file and a skipped, repeated or
  // shifted chunk changes the bytes. i = 1539 gives 20007 % 20000 - 10000 = -9993.
  for (size_t i = 0; i < file.size(); ++i) file[i] = int16_t(int(i * 13 % 20000) - 10000);
  const auto path = write_wav("loop.wav", wav_16k_mono(file));
  ScopedEnv wav(kFakeInputWavVar, path.string());
  ScopedEnv chunk(kFakeInputChunkMsVar, "10");
  const auto format_before = last_capture_format();

  auto [level_tx, level_rx] = util::make_bounded<float>(4096);
  auto handle = audio_->start_async(level_tx, {}, nullptr);
  EXPECT_FALSE(handle.transport.wait().has_value());
  ASSERT_TRUE(std::move(handle).wait().has_value());
  wait_chunks(level_rx, 100);  // a second: the file three times over and more
  auto probe = audio_->probe_pause();
  ASSERT_TRUE(probe.has_value());
  EXPECT_GT(probe->rms, 0.1f);
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value()) << out.error().display();

  EXPECT_FALSE(out->device.has_value());
  EXPECT_FALSE(out->fallback_from.has_value());
  // One 10 ms chunk is 160 samples at 16 kHz; a stop must not leave part of one in the take.
  EXPECT_EQ(out->samples % 160, 0u);
  ASSERT_GE(out->samples, 16000u);
  ASSERT_EQ(out->pcm.size(), out->samples * 2);
  std::vector<float> expected(out->samples);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = float(file[i % file.size()]) / 32768.0f;
  EXPECT_EQ(out->pcm, f32_to_pcm16_le(expected));
  EXPECT_EQ(last_capture_format(), format_before);
  EXPECT_TRUE(host_.streams().empty());
  EXPECT_TRUE(log_->contains(fmt::format("capture started: FAKE input wav={} frames=4800 chunk_ms=10", path.string())));
}

TEST_F(FakeInputTest, SpeechSpokenByFliteComesBackAsTheSameSamples) {
  const auto path = dir_.path() / "speech.wav";
  const std::string command =
      "flite -voice slt -t 'the quick brown fox jumps over the lazy dog' -o '" + path.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "flite is not installed";
  const std::string bytes = brindor::testing::read_file(path);
  auto file = parse_wav_16k_mono_s16le(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_GT(file->size(), 16000u);

  ScopedEnv wav(kFakeInputWavVar, path.string());
  ScopedEnv chunk(kFakeInputChunkMsVar, "20");
  auto [level_tx, level_rx] = util::make_bounded<float>(4096);
  ASSERT_TRUE(audio_->start_async(level_tx, {}, nullptr).wait().has_value());
  // Rounds up to whole chunks of 320 samples, so one full pass has been fed: 16001 samples need 51
  // chunks, not 50.
  wait_chunks(level_rx, (file->size() + 319) / 320);
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_GE(out->pcm.size(), file->size() * 2);

  // The quantiser scales by 32767: each sample comes back as the conversion
  // gives it, at most one step toward zero from the file's.
  std::vector<float> as_float(file->size());
  for (size_t i = 0; i < file->size(); ++i) as_float[i] = float((*file)[i]) / 32768.0f;
  const auto expected = f32_to_pcm16_le(as_float);
  // Only the first pass is compared, as the feed loops until the stop; the size check above keeps
  // std::equal inside out->pcm.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out->pcm.begin()));
  for (size_t i = 0; i < file->size(); ++i) {
    const int16_t got = int16_t(out->pcm[2 * i] | (out->pcm[2 * i + 1] << 8));
    ASSERT_LE(std::abs(int(got) - int((*file)[i])), 1) << "sample " << i;
  }
}

// One controller serves all rows, so a refused start must leave it able to report the next file's
// own reason. A well-formed file without samples is refused too, as there is nothing to loop over.
TEST_F(FakeInputTest, UnusableFilesGiveTheirReason) {
  std::vector<uint8_t> empty_data;
  put_chunk(empty_data, "fmt ", fmt_body(1, 1, 16000, 16));
  put_chunk(empty_data, "data", {});
  const auto missing = dir_.path() / "missing.wav";
  const auto stereo = write_wav("stereo.wav", wav_16k_mono({1, 2}, 1, 2));
  const auto cd = write_wav("cd.wav", wav_16k_mono({1, 2}, 1, 1, 44100));
  const auto silent = write_wav("empty.wav", riff(empty_data));
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {missing, fmt::format("fake input WAV '{}': No such file or directory", missing.string())},
      {dir_.path(), fmt::format("fake input WAV '{}': Is a directory", dir_.path().string())},
      {stereo, fmt::format("fake input WAV '{}': channels=2, need mono (1)", stereo.string())},
      {cd, fmt::format("fake input WAV '{}': sample_rate=44100, need 16000", cd.string())},
      {silent, "fake input WAV has no samples"},
  };
  for (const auto& [path, reason] : cases) {
    ScopedEnv wav(kFakeInputWavVar, path.string());
    auto ack = audio_->start_async().wait();
    ASSERT_FALSE(ack.has_value()) << path;
    EXPECT_EQ(ack.error().display(), "audio device error: " + reason);
  }
  // A bad file is an error and not a reason to fall back: the usable microphone stays unopened.
  EXPECT_TRUE(host_.streams().empty());
}

// Drives the feed without a controller. A 1 ms chunk is 16 samples and the file has 100, so the
// seventh chunk takes samples 96 to 99 and then 0 to 11; chunks stay whole across the loop point.
TEST(FakeSource, ReleasingTheSourceStopsTheFeed) {
  brindor::testing::TempDir dir;
  const auto path = dir.path() / "tick.wav";
  brindor::testing::write_file(path, text(wav_16k_mono(std::vector<int16_t>(100, 1000))));
  ScopedEnv chunk(kFakeInputChunkMsVar, "1");
  auto fake = start_fake_capture(path.string(), {}, {});
  ASSERT_TRUE(fake.has_value()) << fake.error().display();
  auto total = [&] {
    std::lock_guard lock(fake->buf->mu);
    return fake->buf->total;
  };
  ASSERT_TRUE(eventually([&] { return total() >= 16u * 5; }));
  fake->source.reset();
  // The feed must have ended by the time reset returns, so this count is already final. A feed
  // still running would add about 30 chunks during the sleep.
  const uint64_t after = total();
  EXPECT_EQ(after % 16, 0u);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(total(), after);
}

}  // namespace
}  // namespace brindor::audio
