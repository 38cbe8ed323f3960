/*
 * Drives the audio controller against a simulated host and checks what a take returns. A typical
 * test starts a capture, feeds samples to a device, waits until the host has delivered them, then
 * stops, cuts, probes or cancels. The returned PCM is compared with the same input converted in
 * one piece, so a sample lost, doubled or shifted at a block or cut border shows up. Other tests
 * follow the mirror, which receives the raw float samples alongside the take, or read the captured
 * log. The wait for delivery has to come before the command, or the sample counts would depend on
 * timing.
 */
#include "audio/audio_controller.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "audio/resample.h"
#include "audio_test_env.h"
#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"
#include "test_mirror.h"
#include "util/log.h"

namespace brindor::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::sim::SimAudioHost;
using platform::StreamConfig;
using testing::MirrorLog;
using testing::TestMirrorStart;
using brindor::testing::eventually;

constexpr platform::AudioDeviceId kBuiltIn = 1;   // 48 kHz mono F32, the default
constexpr platform::AudioDeviceId kAirPods = 2;   // 16 kHz mono F32, bluetooth
constexpr platform::AudioDeviceId kUsb = 3;       // 44.1 kHz stereo I16
constexpr platform::AudioDeviceId kInterface = 4; // 16 kHz mono U16
// An upper bound for waiting, not a delay: a wait that is met earlier returns earlier.
const auto kWait = brindor::testing::scaled(10s);

// Repeatable noise from a linear congruential generator: the same seed gives the same samples. The
// top 24 bits fit a float exactly and are mapped to -1 up to just below 1, then scaled, so an
// amplitude up to 1 stays in range.
std::vector<float> noise(size_t n, float amplitude, uint32_t seed = 1) {
  std::vector<float> out(n);
  for (float& v : out) {
    // Relies on unsigned arithmetic wrapping at 32 bits.
    seed = seed * 1664525u + 1013904223u;
    v = (float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f) * amplitude;
  }
  return out;
}

// A sawtooth from -1000/1024 to 1000/1024 that repeats every 2001 samples. Dividing by a power of
// two keeps each value exact in a float. Index 0 gives -0.9765625 and index 1000 gives 0.
std::vector<float> ramp(size_t n) {
  std::vector<float> out(n);
  // The cast to int comes before the subtraction, since an unsigned value below 1000 would wrap
  // around.
  for (size_t i = 0; i < n; ++i) out[i] = float(int(i % 2001) - 1000) / 1024.0f;
  return out;
}

// The reference for a take: the whole input as a single run, so a match also shows that the block
// sizes used in feeding leave no trace. The result is dereferenced unchecked, so the input must be
// one that can be resampled.
std::vector<uint8_t> expected_pcm(std::vector<float> input, uint16_t channels, uint32_t rate) {
  std::vector<std::vector<float>> runs;
  runs.push_back(std::move(input));
  return f32_to_pcm16_le(*streaming_downmix_resample(std::move(runs), channels, rate));
}

// Takes pointers because an initializer_list of vectors would copy each of them.
std::vector<uint8_t> concat(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

class AudioControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member initialisers have already spawned the controller by now. That works because a
    // start looks up its device at that moment, so devices may be added at any time before it.
    util::log::install({log_});
    host_.add_input({.id = kBuiltIn, .name = "MacBook Microphone", .transport = platform::kTransportBuiltIn,
                     .config = StreamConfig{48000, 1, SampleFormat::F32}});
    host_.add_input({.id = kAirPods, .name = "AirPods", .transport = platform::kTransportBluetooth,
                     .config = StreamConfig{16000, 1, SampleFormat::F32}});
    host_.add_input({.id = kUsb, .name = "USB Mic", .transport = platform::kTransportUsb,
                     .config = StreamConfig{44100, 2, SampleFormat::I16}});
    host_.add_input({.id = kInterface, .name = "Old Interface", .transport = platform::kTransportUsb,
                     .config = StreamConfig{16000, 1, SampleFormat::U16}});
    host_.set_default_input(kBuiltIn);
  }
  void TearDown() override {
    // The controller goes first, while the log sink is still installed. A test that has already
    // reset it loses nothing by the second reset.
    audio_.reset();
    util::log::install({});
  }

  // Starts a capture and waits for the acknowledgement. A failed ASSERT here leaves only this
  // helper, not the test that called it, though the test is still marked as failed.
  void start_ok(std::shared_ptr<MirrorStart> mirror = nullptr, LevelSender level = {}, SilentSender silent = {}) {
    auto handle = audio_->start_async(std::move(level), std::move(silent), std::move(mirror));
    auto ack = std::move(handle).wait();
    ASSERT_TRUE(ack.has_value()) << ack.error().display();
  }

  // Waiting for the begin lets a test read what the mirror was given straight away. A begin that
  // fails counts too, which the "disk full" test depends on.
  void start_mirrored(const std::shared_ptr<MirrorLog>& log) {
    start_ok(std::make_shared<TestMirrorStart>(log));
    ASSERT_TRUE(log->wait_begun(kWait));
  }

  // Feeds float samples in blocks of the given sizes, cycling, and waits until delivered.
  void feed(platform::AudioDeviceId id, const std::vector<float>& samples, std::vector<size_t> blocks = {480}) {
    size_t pos = 0;
    for (size_t i = 0; pos < samples.size(); ++i) {
      // The last block is cut to what is left. With 500 samples and blocks of 160, 7 and 333, the
      // positions are 0, 160, 167 and 500. The list must not be empty, and must hold at least one
      // size above zero, or the loop would not end.
      const size_t n = std::min(blocks[i % blocks.size()], samples.size() - pos);
      host_.feed(id, std::vector<float>(samples.begin() + pos, samples.begin() + pos + n));
      pos += n;
    }
    ASSERT_TRUE(host_.wait_drained(id, kWait));
  }

  std::shared_ptr<util::log::CaptureSink> log_ = std::make_shared<util::log::CaptureSink>();
  // Declared before audio_, which is spawned over it, so it is also destroyed after it.
  SimAudioHost host_;
  std::shared_ptr<AudioController> audio_ = AudioController::spawn(host_);
};

// Each refused command leaves the controller running: the last stop, after the cancel, still gets
// the ordinary answer and not the one for a thread that is gone.
TEST_F(AudioControllerTest, CommandsWithoutACaptureAnswerNoActiveCapture) {
  const std::string expected = "audio device error: no active capture";
  EXPECT_EQ(audio_->stop().error().display(), expected);
  EXPECT_EQ(audio_->probe_pause().error().display(), expected);
  EXPECT_EQ(audio_->request_cut().wait().error().display(), expected);
  audio_->cancel();  // nothing to cancel, nothing reported
  EXPECT_EQ(audio_->stop().error().display(), expected);
}

TEST_F(AudioControllerTest, AStartReportsTheTransportAndAStopReturnsTheWholeTake) {
  audio_->set_preferred_device("AirPods");
  // Room for eight levels, while the feed below sends three blocks, so none has to be dropped.
  auto [level_tx, level_rx] = util::make_bounded<float>(8);
  auto handle = audio_->start_async(level_tx, {}, nullptr);
  // The transport is answered separately from the acknowledgement. It is read first because the
  // wait on the next line consumes the handle.
  EXPECT_EQ(handle.transport.wait(), audio::mic_rule::Transport::Bluetooth);
  ASSERT_TRUE(std::move(handle).wait().has_value());

  const auto input = ramp(500);
  feed(kAirPods, input, {160, 7, 333});
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // The device already runs at 16 kHz mono, so the take is the plain conversion of the input with
  // no resampling.
  EXPECT_EQ(out->pcm, f32_to_pcm16_le(input));
  EXPECT_EQ(out->samples, 500u);
  EXPECT_EQ(out->take_samples, 500u);
  EXPECT_EQ(out->device, "AirPods");
  EXPECT_FALSE(out->fallback_from.has_value());
  EXPECT_FALSE(out->stream_death.has_value());
  EXPECT_FALSE(out->mirror);
  EXPECT_TRUE(out->bluetooth);
  EXPECT_FALSE(out->continuity);
  EXPECT_FALSE(out->lid_closed);

  // The same split as the feed above: 160, 7, then the remaining 333. One level is expected per
  // block, in order, and a missing one reads as -1 instead of dereferencing an empty value.
  const std::span<const float> blocks[] = {std::span(input).first(160), std::span(input).subspan(160, 7),
                                           std::span(input).subspan(167)};
  for (auto block : blocks) EXPECT_FLOAT_EQ(level_rx.try_recv().value_or(-1.0f), block_level(block));
  EXPECT_TRUE(log_->contains("audio: mic rule Saved: recording on \"AirPods\" (bluetooth, preferred \"AirPods\")"));
  // Stops right after "build_ms=" because the time itself differs from run to run.
  EXPECT_TRUE(log_->contains("capture started: device=\"AirPods\" sample_rate=16000 channels=1 mode=retain build_ms="));
  EXPECT_TRUE(log_->contains("capture finalized: samples=500 first_sample_after_build_ms="));
}

TEST_F(AudioControllerTest, EverySampleFormatArrivesConverted) {
  struct Case {
    platform::AudioDeviceId id;
    std::string name;
    CaptureFormat format;
  };
  const Case cases[] = {
      {kBuiltIn, "MacBook Microphone", {"MacBook Microphone", "F32", 48000, 1}},
      {kUsb, "USB Mic", {"USB Mic", "I16", 44100, 2}},
      {kInterface, "Old Interface", {"Old Interface", "U16", 16000, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audio_->set_preferred_device(c.name);
    start_ok();
    // 8821 samples for the stereo device, which is 4410 full frames and one sample over. The take
    // must count that odd sample as well. The mono devices get 4411.
    const size_t n = 4410 * c.format.channels + 1;  // a trailing partial frame too
    std::vector<float> expected(n);
    if (c.format.sample_format == "F32") {
      expected = noise(n, 0.8f);
      feed(c.id, expected, {441, 3});
    } else {
      std::vector<int16_t> raw(n);
      // Steps of 37 through the full 16-bit range, wrapping several times: -32768, -32731 and so
      // on. Both ends of the scale are therefore approached or reached.
      for (size_t i = 0; i < n; ++i) raw[i] = int16_t(int(i * 37 % 65536) - 32768);
      // Dividing by 32768 makes the lowest value exactly -1, while the highest, 32767, stays just
      // below 1.
      for (size_t i = 0; i < n; ++i) expected[i] = float(raw[i]) / 32768.0f;
      if (c.format.sample_format == "I16") {
        host_.feed(c.id, raw);
      } else {
        std::vector<uint16_t> u(n);
        // Unsigned samples have their zero at 32768, so -32768 becomes 0 and 0 becomes 32768. The
        // expected floats are the same as for the signed format.
        for (size_t i = 0; i < n; ++i) u[i] = uint16_t(int(raw[i]) + 32768);
        host_.feed(c.id, u);
      }
      ASSERT_TRUE(host_.wait_drained(c.id, kWait));
    }
    auto out = audio_->stop();
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(out->pcm, expected_pcm(expected, c.format.channels, c.format.sample_rate));
    EXPECT_EQ(out->samples, n);
    // The format is still there after the stop and describes the device's own stream, not the
    // converted PCM.
    EXPECT_EQ(last_capture_format(), c.format);
  }
}

// A start can fail when asking for the configuration, building the stream or playing it, and the
// text names the step. A sample format the controller does not take is refused with the format's
// name.
TEST_F(AudioControllerTest, StartFailuresReachTheAcknowledgement) {
  struct Case {
    platform::sim::SimInputDevice device;
    std::string error;
  };
  const Case cases[] = {
      {{.id = 9, .name = "Broken", .config = std::unexpected(std::string("busy"))},
       "audio device error: default_input_config: busy"},
      {{.id = 9, .name = "Broken", .build_error = "no permission"}, "audio device error: build_input_stream: no permission"},
      {{.id = 9, .name = "Broken", .play_error = "device busy"}, "audio device error: stream.play: device busy"},
      {{.id = 9, .name = "Broken", .config = StreamConfig{48000, 1, SampleFormat::I24}},
       "audio device error: unsupported format: I24"},
      {{.id = 9, .name = "Broken", .config = StreamConfig{48000, 1, SampleFormat::F64}},
       "audio device error: unsupported format: F64"},
  };
  audio_->set_preferred_device("Broken");
  for (const auto& c : cases) {
    // Uses id 9 and the same name each time. Every case expects its own error, so the newest entry
    // has to be the one found.
    host_.add_input(c.device);
    auto ack = audio_->start_async().wait();
    ASSERT_FALSE(ack.has_value());
    EXPECT_EQ(ack.error().display(), c.error);
    // A failed start leaves no capture behind, otherwise the next case would be refused as already
    // capturing.
    EXPECT_EQ(audio_->stop().error().display(), "audio device error: no active capture");
  }
}

TEST_F(AudioControllerTest, NoDeviceMeansNoMicrophone) {
  // A host of its own without inputs, declared before the controller so that it outlives it.
  SimAudioHost empty;
  auto audio = AudioController::spawn(empty);
  auto handle = audio->start_async();
  // The transport wait must return empty here instead of blocking, although no device was ever
  // chosen.
  EXPECT_FALSE(handle.transport.wait().has_value());
  auto ack = std::move(handle).wait();
  ASSERT_FALSE(ack.has_value());
  EXPECT_EQ(ack.error().kind, core::error::ClientError::Kind::NoMicrophone);
  EXPECT_EQ(ack.error().display(), "no microphone available");
}

TEST_F(AudioControllerTest, ASecondStartIsRefusedAndTheFirstTakeGoesOn) {
  start_ok();
  auto second = audio_->start_async();
  EXPECT_FALSE(second.transport.wait().has_value());
  EXPECT_EQ(std::move(second).wait().error().display(), "audio device error: already capturing");
  const auto input = noise(4800, 0.5f);
  feed(kBuiltIn, input);
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pcm, expected_pcm(input, 1, 48000));
  // The refused start opened no stream of its own.
  EXPECT_EQ(host_.streams().size(), 1u);
}

TEST_F(AudioControllerTest, AMissingPreferredDeviceFallsBackAndAChangeWaitsForTheNextStart) {
  audio_->set_preferred_device("Missing Mic");
  start_ok();
  // Set while the first take is running: that take keeps its device and still reports "Missing
  // Mic" as the one it fell back from.
  audio_->set_preferred_device("USB Mic");
  feed(kBuiltIn, noise(480, 0.5f));
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->device, "MacBook Microphone");
  EXPECT_EQ(out->fallback_from, "Missing Mic");
  EXPECT_TRUE(log_->contains("audio: preferred device 'Missing Mic' not found; recording on \"MacBook Microphone\""));
  EXPECT_TRUE(log_->contains("audio: mic rule SystemDefault: recording on \"MacBook Microphone\" (built-in, preferred "
                             "\"Missing Mic\")"));

  start_ok();
  ASSERT_TRUE(audio_->stop().has_value());
  // The host also lists streams that have ended, in the order they were opened, so both takes can
  // be checked at the end.
  const auto streams = host_.streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].device, kBuiltIn);
  EXPECT_EQ(streams[1].device, kUsb);
  EXPECT_EQ(audio_->preferred_device(), "USB Mic");
}

TEST_F(AudioControllerTest, StreamErrorsKeepTheFirstTextAndTheAudio) {
  // Holds four signals, so a second one would fit and be seen. Two stream errors must still send
  // just one.
  auto [silent_tx, silent_rx] = util::make_bounded<std::monostate>(4);
  start_ok(nullptr, {}, silent_tx);
  const auto before = noise(480, 0.5f, 7);
  host_.feed(kBuiltIn, before);
  host_.fail(kBuiltIn, "overrun");
  host_.fail(kBuiltIn, "second failure");
  // One wait covers the samples and both errors, which were queued for the same device.
  ASSERT_TRUE(host_.wait_drained(kBuiltIn, kWait));
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->stream_death.has_value());
  EXPECT_EQ(out->stream_death->error, "overrun");
  EXPECT_EQ(out->stream_death->device, "MacBook Microphone");
  // The 480 samples delivered before the first error stay in the take, and the stop succeeds.
  EXPECT_EQ(out->pcm, expected_pcm(before, 1, 48000));
  EXPECT_TRUE(silent_rx.try_recv().has_value());
  EXPECT_FALSE(silent_rx.try_recv().has_value());
  EXPECT_TRUE(log_->contains("audio stream error: overrun"));
  EXPECT_TRUE(log_->contains("audio stream error: second failure"));
  EXPECT_TRUE(log_->contains("capture truncated by stream error after 480 samples: overrun"));
}

TEST_F(AudioControllerTest, ADeviceThatDisappearsBeforeAnyAudioGivesAnEmptyTake) {
  start_ok();
  host_.remove_input(kBuiltIn);
  // The removal has to reach the capture before the stop, or the take would end without a stream
  // death.
  ASSERT_TRUE(host_.wait_drained(kBuiltIn, kWait));
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->pcm.empty());
  EXPECT_EQ(out->samples, 0u);
  ASSERT_TRUE(out->stream_death.has_value());
  EXPECT_EQ(out->stream_death->error, SimAudioHost::kDisconnectText);
  EXPECT_TRUE(log_->contains(fmt::format("input stream died before any audio was captured: {}",
                                         SimAudioHost::kDisconnectText)));
  // -1 stands for a first sample that never came.
  EXPECT_TRUE(log_->contains("capture finalized: samples=0 first_sample_after_build_ms=-1 pre_roll_prepended_ms=0"));
}

TEST_F(AudioControllerTest, AnAllZeroTakeIsLoggedAndStillReturned) {
  start_ok();
  feed(kBuiltIn, std::vector<float>(960, 0.0f));
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  // 960 samples at 48 kHz are 20 ms, which is 320 samples at 16 kHz of two bytes each.
  EXPECT_EQ(out->pcm.size(), 2u * 320);
  EXPECT_TRUE(log_->contains("capture finalized: all 960 samples were exact zero (device=\"MacBook Microphone\")"));
}

TEST_F(AudioControllerTest, ATakePastThirtySecondsKeepsEverySampleWhileTheMirrorPulls) {
  auto log = std::make_shared<MirrorLog>();
  audio_->set_preferred_device("AirPods");
  start_mirrored(log);
  ASSERT_EQ(log->begins, 1);
  EXPECT_EQ(log->rate, 16000u);
  EXPECT_EQ(log->device, "AirPods");

  std::atomic<bool> pulling{true};
  std::thread writer([&] {
    bool pulled = false;
    // Goes on until at least one pull has succeeded, even if the feed is over before this thread
    // gets going. Otherwise the test could pass without pulling during the take.
    while (pulling || !pulled) {
      if (log->pull_once()) pulled = true;
      else std::this_thread::sleep_for(1ms);
    }
  });
  // 35 seconds, 560000 samples, in uneven blocks so that pulls and block borders do not line up.
  const auto input = ramp(16000 * 35);
  feed(kAirPods, input, {160, 161, 159});
  pulling = false;
  // Joined before the stop, so no pull runs alongside the final flush or the reading of the log.
  writer.join();

  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->take_samples, input.size());
  EXPECT_EQ(out->pcm, f32_to_pcm16_le(input));
  EXPECT_TRUE(out->mirror);
  EXPECT_EQ(log->end, MirrorEnd::Stopped);
  std::vector<float> mirrored;
  ASSERT_TRUE(log->assemble(mirrored));
  // Compared as floats, without tolerance: the mirror gets the samples before any conversion to
  // PCM.
  EXPECT_EQ(mirrored, input);
}

TEST_F(AudioControllerTest, AProbeMeasuresTheLastThreeSecondsAndChangesNothing) {
  audio_->set_preferred_device("AirPods");
  start_ok();
  // Before any audio the level is 0 and there is no quietest part yet.
  EXPECT_EQ(audio_->probe_pause()->rms, 0.0f);
  EXPECT_FALSE(audio_->probe_pause()->quietest_rms.has_value());
  std::vector<float> input(16000 * 2, 0.5f);
  // resize fills only the new part, giving two seconds at 0.5 followed by two at 0.01.
  input.resize(16000 * 4, 0.01f);
  feed(kAirPods, input, {1600});
  auto probe = audio_->probe_pause();
  ASSERT_TRUE(probe.has_value());
  // The last three seconds hold 16000 samples at 0.5 and 32000 at 0.01, so the result is about
  // 0.2888. Measuring the whole take would give about 0.354.
  EXPECT_NEAR(probe->rms, std::sqrt((16000 * 0.25 + 32000 * 0.0001) / 48000), 1e-5);
  ASSERT_TRUE(probe->quietest_rms.has_value());
  EXPECT_NEAR(*probe->quietest_rms, 0.01f, 1e-6);
  auto out = audio_->stop();
  EXPECT_EQ(out->pcm, f32_to_pcm16_le(input));
}

TEST_F(AudioControllerTest, CutsTakeTheHeadUpToTheQuietestMomentAndKeepAbsoluteIndexes) {
  auto log = std::make_shared<MirrorLog>();
  audio_->set_preferred_device("AirPods");
  start_mirrored(log);
  auto input = noise(16000 * 12, 0.5f);
  std::fill(input.begin() + 128000, input.begin() + 131200, 0.0f);  // 200 ms of silence at 8 s
  feed(kAirPods, input, {160});
  ASSERT_TRUE(log->pull_once().has_value());  // the writer saw part of it

  auto head = audio_->request_cut().wait();
  ASSERT_TRUE(head.has_value()) << head.error().display();
  // The latest all-zero window on the 10 ms grid of the last ten seconds starts at 129600.
  EXPECT_EQ(head->head_samples, 130400u);
  EXPECT_EQ(head->tail_samples, 192000u - 130400);
  EXPECT_EQ(head->window_rms, 0.0f);
  // Counted from the start of the ten seconds searched, which begin at 192000 - 160000 = 32000, to
  // the middle of the window.
  EXPECT_EQ(head->window_offset, 129600u - 32000 + 800);
  EXPECT_EQ(head->rate, 16000u);
  EXPECT_EQ(head->channels, 1u);
  EXPECT_EQ(head->device, "AirPods");
  EXPECT_TRUE(log_->contains("capture cut: head_ms=8150 tail_ms=3850 cut_window_rms_dbfs=-180.0"));

  const auto later = noise(16000, 0.3f, 99);
  feed(kAirPods, later, {160});
  input.insert(input.end(), later.begin(), later.end());
  auto second = audio_->request_cut().wait();
  ASSERT_TRUE(second.has_value());
  // Copied out now, because into_output consumes the heads further down.
  const uint64_t first_head = head->head_samples;
  const uint64_t second_head = second->head_samples;
  // The second head starts where the first ended, so head and tail together make up 208000 -
  // 130400 = 77600 samples.
  EXPECT_EQ(second_head + second->tail_samples, input.size() - first_head);

  auto out1 = std::move(*head).into_output();
  auto out2 = std::move(*second).into_output();
  ASSERT_TRUE(out1.has_value());
  ASSERT_TRUE(out2.has_value());
  // A cut piece carries no facts about the whole take: no total, no mirror, and bluetooth stays
  // false even though the device is the AirPods. Those come with the final stop.
  EXPECT_FALSE(out1->take_samples.has_value());
  EXPECT_FALSE(out1->mirror);
  EXPECT_FALSE(out1->stream_death.has_value());
  EXPECT_FALSE(out1->bluetooth);
  EXPECT_EQ(out1->samples, first_head);
  EXPECT_EQ(out1->device, "AirPods");

  auto rest = audio_->stop();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->take_samples, input.size());
  EXPECT_EQ(rest->samples, input.size() - first_head - second_head);
  // The three pieces joined equal the input converted in one go, so neither cut lost or repeated a
  // sample.
  EXPECT_EQ(concat({&out1->pcm, &out2->pcm, &rest->pcm}), f32_to_pcm16_le(input));
  for (const auto* out : {&*out1, &*out2, &*rest}) EXPECT_EQ(out->peak, pcm16_peak(out->pcm));
  EXPECT_GT(rest->peak, 0);

  // Boundaries are positions in the whole take, so the second one is the sum of both heads.
  EXPECT_EQ(log->boundaries, (std::vector<uint64_t>{first_head, first_head + second_head}));
  std::vector<float> mirrored;
  ASSERT_TRUE(log->assemble(mirrored));
  EXPECT_EQ(mirrored, input);
}

// A cut must fall where input and 16 kHz output line up, so that both sides convert as if never
// separated. At 48 kHz that is every 3 samples, at 44.1 kHz every 441 frames.
TEST_F(AudioControllerTest, CutsLandOnWholeSamplePeriodsAtBothRates) {
  struct Case {
    platform::AudioDeviceId id;
    std::string name;
    size_t samples;
    uint64_t head;
    bool window;
  };
  const Case cases[] = {
      {kBuiltIn, "MacBook Microphone", 2401, 2400, false},  // under 100 ms: all but at most two frames
      {kUsb, "USB Mic", 4000, 2 * 1764, false},            // 2000 stereo frames, steps of 441
      {kBuiltIn, "MacBook Microphone", 57601, 0, true},     // 1.2 s: a window fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.samples));
    audio_->set_preferred_device(c.name);
    start_ok();
    if (c.id == kUsb) {
      host_.feed(c.id, std::vector<int16_t>(c.samples, 1000));
      ASSERT_TRUE(host_.wait_drained(c.id, kWait));
    } else {
      feed(c.id, noise(c.samples, 0.5f));
    }
    auto head = audio_->request_cut().wait();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->window_rms.has_value(), c.window);
    if (c.window) {
      // Where the quietest window lies depends on the noise, so only the alignment is checked and
      // the 0 in the table is not used.
      EXPECT_EQ(head->head_samples % 3, 0u);
    } else {
      EXPECT_EQ(head->head_samples, c.head);
    }
    EXPECT_EQ(head->head_samples + head->tail_samples, c.samples);
    ASSERT_TRUE(audio_->stop().has_value());
  }
  const auto messages = log_->messages();
  // Looks for the exact message, not a part of it: the lone dash means no window was measured, and
  // a partial match would also accept a negative level.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "capture cut: head_ms=50 tail_ms=0 cut_window_rms_dbfs=-"),
            messages.end());
}

TEST_F(AudioControllerTest, AMirrorThatFallsBehindAtACutRecordsTheLossAndTheTakeGoesOn) {
  auto log = std::make_shared<MirrorLog>();
  // Makes the mirror refuse the boundary that the cut wants to hand over.
  log->send_failure = "writer behind";
  audio_->set_preferred_device("AirPods");
  start_mirrored(log);
  feed(kAirPods, noise(16000, 0.5f), {160});
  auto head = audio_->request_cut().wait();
  ASSERT_TRUE(head.has_value());
  ASSERT_EQ(log->dropped.size(), 1u);
  // Nothing had been pulled, so the loss covers the take from its first sample up to all 16000.
  EXPECT_EQ(log->dropped[0], std::make_tuple(uint64_t{0}, uint64_t{16000}, std::string("writer behind")));
  EXPECT_TRUE(log_->contains(
      fmt::format("mirror: session=take-1 boundary at sample {} not recorded (writer behind)", head->head_samples)));
  feed(kAirPods, noise(1600, 0.5f), {160});
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->take_samples, 17600u);
}

TEST_F(AudioControllerTest, AStopFlushesTheMirrorAndTheLeftoversGoToTheFinish) {
  auto log = std::make_shared<MirrorLog>();
  audio_->set_preferred_device("AirPods");
  start_mirrored(log);
  const auto input = noise(3200, 0.5f);
  feed(kAirPods, std::vector<float>(input.begin(), input.begin() + 1600));
  // The first pull starts at sample 0 and takes the 1600 samples delivered so far. The second half
  // is fed only afterwards, so it is still waiting when the stop comes.
  ASSERT_EQ(log->pull_once(), 0u);
  feed(kAirPods, std::vector<float>(input.begin() + 1600, input.end()));
  MirrorPull pull;
  {
    std::lock_guard lock(log->mu);
    // With the queue full the stop cannot pass on the second half the usual way, so it has to
    // arrive with the finish as leftovers starting at 1600. The lock is released before the stop.
    log->queue_full = true;
    pull = log->pull;
  }
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->mirror);
  EXPECT_EQ(log->end, MirrorEnd::Stopped);
  ASSERT_EQ(log->leftovers.size(), 1u);
  EXPECT_EQ(log->leftovers[0].start, 1600u);
  std::vector<float> mirrored;
  ASSERT_TRUE(log->assemble(mirrored));
  EXPECT_EQ(mirrored, input);
  std::vector<float> nothing;
  // A pull function kept beyond the end of the take finds nothing more to read.
  EXPECT_FALSE(pull(nothing).has_value());
}

TEST_F(AudioControllerTest, AMirrorThatCannotOpenLeavesTheTakeUnmirrored) {
  auto log = std::make_shared<MirrorLog>();
  log->begin_failure = "disk full";
  // The start still succeeds: a mirror that fails to open costs only the mirror.
  start_mirrored(log);
  feed(kBuiltIn, noise(480, 0.5f));
  auto out = audio_->stop();
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->mirror);
  EXPECT_EQ(out->samples, 480u);
  EXPECT_TRUE(log_->contains("mirror: could not open; recording goes on unmirrored: disk full"));
}

TEST_F(AudioControllerTest, ACancelDropsTheTakeAndFinishesTheMirrorAsCancelled) {
  auto log = std::make_shared<MirrorLog>();
  start_mirrored(log);
  feed(kBuiltIn, noise(4800, 0.5f));
  audio_->cancel();
  // This answer also proves that the cancel has been carried out, so the mirror can be read
  // without a further wait.
  EXPECT_EQ(audio_->stop().error().display(), "audio device error: no active capture");
  EXPECT_EQ(log->end, MirrorEnd::Cancelled);
  std::vector<float> mirrored;
  ASSERT_TRUE(log->assemble(mirrored));
  EXPECT_EQ(mirrored.size(), 4800u);  // flushed before the finish
  EXPECT_EQ(host_.open_streams(), 0u);
}

TEST_F(AudioControllerTest, DroppingTheLastHolderShutsTheRunningCaptureDown) {
  auto log = std::make_shared<MirrorLog>();
  start_mirrored(log);
  audio_.reset();
  // The end of the capture is waited for and not assumed to be complete when reset returns. A take
  // that is shut down this way ends as cancelled, not as stopped.
  ASSERT_TRUE(log->wait_end(kWait));
  EXPECT_EQ(log->end, MirrorEnd::Cancelled);
  EXPECT_TRUE(eventually([&] { return host_.open_streams() == 0; }));
}

TEST_F(AudioControllerTest, OnceTheThreadHasEndedEveryCallSaysItIsGone) {
  CaptureHooks hooks;
  // An exception out of this hook ends the audio thread in the middle of a start.
  hooks.choose_device = [](platform::AudioHost&, const std::string&) -> std::optional<ChosenDevice> {
    throw std::runtime_error("device layer exploded");
  };
  auto audio = AudioController::spawn(host_, hooks);
  // The start that was under way loses its acknowledgement and gets its own text. Calls made after
  // that find the thread gone.
  EXPECT_EQ(audio->start_async().wait().error().display(), "audio device error: audio thread dropped ack");
  const std::string gone = "audio device error: audio thread is gone";
  EXPECT_EQ(audio->stop().error().display(), gone);
  EXPECT_EQ(audio->probe_pause().error().display(), gone);
  EXPECT_EQ(audio->request_cut().wait().error().display(), gone);
  EXPECT_EQ(audio->start_async().wait().error().display(), gone);
  // Has no result to carry an error, so it just has to return.
  audio->cancel();
}

TEST_F(AudioControllerTest, TheLastCaptureFormatHasItsJsonForm) {
  // Earlier tests in the same process may have set the format already, so its first state is asked
  // from the helper and not from last_capture_format.
  EXPECT_TRUE(testing::format_was_empty_at_start());
  audio_->set_preferred_device("USB Mic");
  start_ok();
  ASSERT_TRUE(audio_->stop().has_value());
  auto format = last_capture_format();
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->to_json().dump(), R"({"device":"USB Mic","sample_rate":44100,"channels":2,"sample_format":"I16"})");
}

// ---- the hooks ----

struct RecordingWatch final : SilenceWatch {
  // Guards both lists, which are filled through the controller's callbacks and read by the test.
  std::mutex mu;
  std::vector<std::pair<bool, uint64_t>> blocks;
  std::vector<uint64_t> clocks;
  // Notes each block and acts on the buffer as a watch would: an all-zero block marks the take as
  // silent, and a block with sound sets the state to Heard, after which no more blocks are
  // expected here.
  void observe(CaptureBuf& buf, bool all_zero, uint64_t n) override {
    std::lock_guard lock(mu);
    blocks.emplace_back(all_zero, n);
    if (all_zero) {
      buf.went_silent = true;
    } else {
      buf.zero_state = ZeroState::Heard;
    }
  }
  std::optional<std::string> start_clock(std::weak_ptr<CaptureBuf> buf, util::Instant, uint64_t limit) override {
    std::lock_guard lock(mu);
    clocks.push_back(limit);
    EXPECT_FALSE(buf.expired());
    // Only the second clock fails, so one test covers both outcomes.
    return clocks.size() == 2 ? std::optional<std::string>("no threads left") : std::nullopt;
  }
};

// Adds an empty slot when an open begins and fills it if an outcome is set, so an open that never
// reports one stays visible as nullopt. It writes to the last slot, which requires opens to come
// one after another.
struct RecordingTrace final : OpenTrace {
  explicit RecordingTrace(std::vector<std::optional<std::string>>* outcomes) : outcomes_(outcomes) {
    outcomes_->emplace_back();
  }
  void set_outcome(std::string outcome) override { outcomes_->back() = std::move(outcome); }
  std::vector<std::optional<std::string>>* outcomes_;
};

TEST_F(AudioControllerTest, HooksSeeTheSilenceTheLidAndTheOpens) {
  auto watch = std::make_shared<RecordingWatch>();
  std::vector<std::optional<std::string>> outcomes;  // touched by the audio thread only during starts
  CaptureHooks hooks;
  hooks.silence = watch;
  hooks.lid_closed = [] { return std::optional<bool>(true); };
  hooks.open_begun = [&](const OpenFacts&) { return std::make_unique<RecordingTrace>(&outcomes); };
  std::vector<std::string> picks;
  hooks.trace_pick = [&](const std::string& name) { picks.push_back(name); };
  // Spawned after outcomes and picks, which its hooks refer to, so it is destroyed before them.
  auto audio = AudioController::spawn(host_, hooks);

  ASSERT_TRUE(audio->start_async().wait().has_value());  // built-in: lid closed counts
  host_.feed(kBuiltIn, std::vector<float>(480, 0.0f));
  host_.feed(kBuiltIn, noise(480, 0.5f));
  // A second block with sound that the watch must not see: the list checked below ends with the
  // first one.
  host_.feed(kBuiltIn, noise(480, 0.5f));
  ASSERT_TRUE(host_.wait_drained(kBuiltIn, kWait));
  auto built_in = audio->stop();
  ASSERT_TRUE(built_in.has_value());
  EXPECT_TRUE(built_in->lid_closed);
  EXPECT_TRUE(built_in->went_silent);
  // The silence at the start does not make this an all-zero take, as sound followed.
  EXPECT_FALSE(log_->contains("exact zero"));

  audio->set_preferred_device("AirPods");  // bluetooth: the lid does not matter
  ASSERT_TRUE(audio->start_async().wait().has_value());
  auto airpods = audio->stop();
  ASSERT_TRUE(airpods.has_value());
  EXPECT_FALSE(airpods->lid_closed);
  // A clock that cannot start is only logged; the take itself went through.
  EXPECT_TRUE(log_->contains("audio: silence clock failed to spawn: no threads left"));

  host_.add_input({.id = 9, .name = "Busy", .play_error = "busy"});
  host_.add_input({.id = 10, .name = "Odd", .config = StreamConfig{48000, 1, SampleFormat::U8}});
  audio->set_preferred_device("Busy");
  EXPECT_FALSE(audio->start_async().wait().has_value());
  audio->set_preferred_device("Odd");
  EXPECT_FALSE(audio->start_async().wait().has_value());

  {
    std::lock_guard lock(watch->mu);
    EXPECT_EQ(watch->blocks, (std::vector<std::pair<bool, uint64_t>>{{true, 480}, {false, 480}}));
    // One clock for each start that succeeded: a limit of 1000 for the built-in microphone and
    // 10000 for the bluetooth one. The two failed starts below it asked for none.
    EXPECT_EQ(watch->clocks, (std::vector<uint64_t>{1000, 10000}));
  }
  // Four opens were begun. The one that failed to play carries its error text, while the refused
  // format leaves its slot unset.
  EXPECT_EQ(outcomes, (std::vector<std::optional<std::string>>{
                          "", "", "audio device error: stream.play: busy", std::nullopt}));
  // The first start had no preferred device and does not appear. Starts that fail later are still
  // listed, as the pick comes before the open.
  EXPECT_EQ(picks, (std::vector<std::string>{"AirPods", "Busy", "Odd"}));
}

}  // namespace
}  // namespace brindor::audio
