// The microphone through a real pulseaudio daemon that the test starts.
#include "platform/posix/pulse_audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "audio/audio_controller.h"
#include "audio/device_listener.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "voice_server/sidecar_fixture.h"

namespace brindor::platform::posix {
namespace {

using namespace std::chrono_literals;
using testing::PipeFeeder;
using testing::PulseServer;
namespace vs = voice_server::testing_support;

using brindor::testing::eventually;

class PulseAudioHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("MERLOW_FAKE_INPUT_WAV");
    core::paths::init(std::string(core::bundle::kDeveloperId));
    auto started = server_.start();
    if (!started) GTEST_SKIP() << "no pulseaudio daemon for this test: " << started.error();
    auto host = PulseAudioHost::connect();
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
  }

  std::optional<PulseSource> find(const std::string& name) {
    auto all = host_->sources();
    // A failed query and a name that is not listed both come back as nullopt, so a caller can't
    // tell them apart.
    if (!all) return std::nullopt;
    for (auto& s : *all)
      if (s.name == name) return s;
    return std::nullopt;
  }

  std::vector<float> speech(uint32_t rate, uint16_t channels, std::chrono::milliseconds silence_after = 600ms) {
    auto samples = testing::speech_as(vs::speech().dir / "sentence.wav", rate, channels, home_.path());
    if (!samples) throw std::runtime_error(samples.error());
    // Adds silence in interleaved samples, so the channel count is a factor: 600 ms at 44100 Hz
    // with 2 channels is 44100 * 2 * 600 / 1000 = 52920 zeros.
    samples->resize(samples->size() + size_t(rate) * channels * silence_after.count() / 1000, 0.0f);
    return *samples;
  }

  testing::TempHome home_;
  PulseServer server_;
  // Declared after server_, so the host is destroyed while the daemon's object still exists.
  std::unique_ptr<PulseAudioHost> host_;
};

TEST_F(PulseAudioHostTest, ListsTheSourcesWithNamesFormatsAndTheDefaultAndReportsARemoval) {
  server_.add_pipe_source("mic44", "Test-Mic-44", 44100, 2);
  // The module's index is kept because unloading it is how the test removes the source later.
  const uint32_t module48 = server_.add_pipe_source("mic48", "Test-Mic-48", 48000, 1);
  server_.set_default_source("mic48");

  auto mic44 = find("mic44"), mic48 = find("mic48"), monitor = find("test_sink.monitor");
  ASSERT_TRUE(mic44 && mic48 && monitor);
  EXPECT_EQ(mic44->config, (StreamConfig{44100, 2, SampleFormat::F32}));
  EXPECT_EQ(mic48->config, (StreamConfig{48000, 1, SampleFormat::F32}));
  EXPECT_TRUE(monitor->is_monitor);
  EXPECT_EQ(host_->device_name(mic44->id), "Test-Mic-44");
  EXPECT_EQ(host_->transport_type(mic44->id), kTransportVirtual);
  EXPECT_EQ(host_->default_input_config(mic48->id).value(), mic48->config);
  // The sink's monitor is among the sources but not among the input devices, so the list holds
  // just the two pipe sources.
  EXPECT_EQ(host_->input_devices(), (std::vector<AudioDeviceId>{mic44->id, mic48->id}));
  EXPECT_EQ(host_->default_input_device(), mic48->id);

  std::mutex mu;
  std::vector<DeviceChange> changes;
  auto token = host_->add_device_listener([&](DeviceChange c) {
    std::lock_guard lock(mu);
    changes.push_back(c);
  });
  ASSERT_TRUE(token);
  server_.unload(module48);
  // More than one notice may come for a removal, so one is enough. This is an EXPECT so that a
  // failure still reaches the removal of the listener, which refers to mu and changes on this
  // stack.
  EXPECT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mu);
        return std::count(changes.begin(), changes.end(), DeviceChange::DeviceList) > 0;
      },
      5s));
  host_->remove_device_listener(*token);
  EXPECT_EQ(host_->input_devices(), std::vector<AudioDeviceId>{mic44->id});
  EXPECT_FALSE(host_->device_name(mic48->id));
  EXPECT_FALSE(host_->default_input_config(mic48->id));
  // The default source has just been unloaded, so the default moves to the microphone that is
  // left, not to the monitor.
  EXPECT_EQ(host_->default_input_device(), mic44->id);
}

struct Format {
  uint32_t rate;
  uint16_t channels;
};

// Adds only the format parameter; the daemon and the host come from the base fixture, started anew
// for each format.
class SpokenTakeTest : public PulseAudioHostTest, public ::testing::WithParamInterface<Format> {};

TEST_P(SpokenTakeTest, ASentenceSpokenIntoTheSourceIsRecognised) {
  const Format f = GetParam();
  const std::string name = fmt::format("mic{}x{}", f.rate, f.channels);
  server_.add_pipe_source(name, "Spoken-Test-Mic", f.rate, f.channels);
  server_.set_default_source(name);
  const auto samples = speech(f.rate, f.channels);

  auto audio = audio::AudioController::spawn(*host_);
  ASSERT_TRUE(audio->start_async().wait());
  {
    // The feeder lives only in this block, so it is gone before the take is stopped.
    PipeFeeder feeder(server_.fifo(name), samples, f.rate, f.channels);
  }
  std::this_thread::sleep_for(100ms);  // the last fragment on its way
  auto out = audio->stop();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_FALSE(out->stream_death);
  EXPECT_EQ(out->device, "Spoken-Test-Mic");
  // Both counts include every channel's samples. The take also runs before and after the feeding,
  // so it may hold more than was fed, but never less.
  EXPECT_GE(out->samples, samples.size());
  EXPECT_EQ(host_->stats().samples_lost, 0u);
  EXPECT_EQ(host_->stats().overflows, 0u);

  vs::Sidecar sidecar;
  auto exchange = sidecar.dictate(std::string(out->pcm.begin(), out->pcm.end()));
  ASSERT_TRUE(exchange.terminal()) << exchange.failure;
  const std::string text = (*exchange.terminal()).value("text", "");
  // One wrong word is allowed, so that a small slip of the recogniser does not fail a test about
  // the audio path.
  EXPECT_LE(vs::word_errors_against(vs::kSentence, text), 1u) << text;
}

// Names each case by its format, such as "at44100x2"; googletest accepts only letters, digits and
// underscores here.
INSTANTIATE_TEST_SUITE_P(Formats, SpokenTakeTest, ::testing::Values(Format{44100, 2}, Format{48000, 1}),
                         [](const auto& info) { return fmt::format("at{}x{}", info.param.rate, info.param.channels); });

TEST_F(PulseAudioHostTest, ADaemonKilledMidTakeEndsTheTakeWithItsErrorAndTheNextTakeWorks) {
  server_.add_pipe_source("mic", "Test-Mic", 48000, 1);
  server_.set_default_source("mic");
  auto audio = audio::AudioController::spawn(*host_);
  ASSERT_TRUE(audio->start_async().wait());
  {
    // 24000 mono samples at 48000 Hz, which is half a second at a constant level.
    PipeFeeder feeder(server_.fifo("mic"), std::vector<float>(48000 / 2, 0.25f), 48000, 1);
  }
  // The audio has to reach the host before the daemon dies, or the check that it is kept would
  // have nothing to find.
  ASSERT_TRUE(eventually([&] { return host_->stats().samples >= 48000 / 2; }, 5s));
  auto sink = std::make_shared<util::log::CaptureSink>();
  // Installed before the kill, so that the error line can't be logged before the sink listens.
  util::log::install({sink});
  server_.kill();
  // The death reaches the capture through libpulse's loop; a stop before
  // that would find a stream that simply ended.
  const bool seen = eventually([&] { return sink->contains("audio stream error"); }, 10s);
  // The capture sink is removed before the assertion, so that a failure does not leave it
  // installed for later tests.
  util::log::install({});
  ASSERT_TRUE(seen);
  auto out = audio->stop();
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_TRUE(out->stream_death);
  EXPECT_NE(out->stream_death->error.find(server_.address()), std::string::npos) << out->stream_death->error;
  EXPECT_GE(out->samples, 48000u / 2);  // the audio before the crash is kept

  // The restarted daemon has none of the modules loaded into the old one, so the source and the
  // default are set again. The host and the controller are the same objects as before, which is
  // what puts their recovery to the test.
  ASSERT_TRUE(server_.start());
  server_.add_pipe_source("mic", "Test-Mic", 48000, 1);
  server_.set_default_source("mic");
  ASSERT_TRUE(audio->start_async().wait());
  // The host's sample count runs on across takes, so the second wait has to measure from here; the
  // first take alone would already satisfy a plain 24000.
  const uint64_t before = host_->stats().samples;
  {
    PipeFeeder feeder(server_.fifo("mic"), std::vector<float>(48000 / 2, 0.25f), 48000, 1);
  }
  ASSERT_TRUE(eventually([&] { return host_->stats().samples >= before + 48000 / 2; }, 5s));
  auto again = audio->stop();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(again->stream_death);
  EXPECT_GE(again->samples, 48000u / 2);
}

TEST_F(PulseAudioHostTest, ASourceRemovedMidTakeEndsItThroughTheDisconnect) {
  const uint32_t module = server_.add_pipe_source("mic", "Test-Mic", 44100, 2);
  server_.set_default_source("mic");
  auto audio = audio::AudioController::spawn(*host_);
  ASSERT_TRUE(audio->start_async().wait());
  {
    // 44100 interleaved samples in 2 channels are 22050 frames, half a second at this rate.
    PipeFeeder feeder(server_.fifo("mic"), std::vector<float>(44100, 0.25f), 44100, 2);
  }
  ASSERT_TRUE(eventually([&] { return host_->stats().samples >= 44100; }, 5s));
  server_.unload(module);
  // A query on the host's own connection is answered after the server's
  // earlier news of the killed stream, so the stop below cannot outrun it.
  ASSERT_TRUE(eventually([&] {
    for (auto id : host_->input_devices()) {
      if (host_->device_name(id) == "Test-Mic") return false;
    }
    return true;
  }, 5s));
  auto out = audio->stop();
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_TRUE(out->stream_death);
  // The daemon is still alive here, so the take has to end with the error for a lost source,
  // unlike the killed daemon's error, which names the server.
  EXPECT_EQ(out->stream_death->error, PulseAudioHost::kSourceGone);
  EXPECT_GE(out->samples, 44100u);
}

TEST_F(PulseAudioHostTest, AServerThatAnswersNothingIsAnErrorWithinTheWait) {
  server_.add_pipe_source("mic", "Test-Mic", 48000, 1);
  server_.freeze();
  auto host = PulseAudioHost::connect(300ms);
  // Thawed before the assertions, so that a failed one does not leave the daemon frozen for the
  // teardown.
  server_.thaw();
  ASSERT_FALSE(host);
  EXPECT_NE(host.error().find("no answer within 300 ms"), std::string::npos) << host.error();
  EXPECT_NE(host.error().find(server_.address()), std::string::npos) << host.error();
  // The connection made in SetUp lived through the freeze and answers again.
  EXPECT_EQ(host_->device_name(find("mic")->id), "Test-Mic");
}

// A plain TEST, since the fixture would start a daemon before the case that needs none.
TEST(PulseAudioHostFaults, NoServerIsAnErrorThatNamesItAndNoSourceIsNoMicrophone) {
  testing::TempDir dir;
  // The folder exists but nothing listens at this path, so the connection fails whatever daemon
  // the machine itself runs.
  const std::string address = "unix:" + (dir.path() / "nobody-here").string();
  ::setenv("PULSE_SERVER", address.c_str(), 1);
  auto host = PulseAudioHost::connect(1000ms);
  ::unsetenv("PULSE_SERVER");
  ASSERT_FALSE(host);
  EXPECT_NE(host.error().find(address), std::string::npos) << host.error();

  PulseServer server;
  auto started = server.start();
  if (!started) GTEST_SKIP() << "no pulseaudio daemon for this test: " << started.error();
  auto live = PulseAudioHost::connect();
  ASSERT_TRUE(live) << live.error();
  // Only the null sink's monitor: no microphone.
  EXPECT_TRUE((*live)->input_devices().empty());
  EXPECT_FALSE((*live)->default_input_device());
  auto audio = audio::AudioController::spawn(**live);
  auto ack = audio->start_async().wait();
  // With no input device the take must be refused at its start, not begin and deliver silence.
  ASSERT_FALSE(ack);
}

}  // namespace
}  // namespace brindor::platform::posix

namespace brindor::platform::posix {
namespace {

// The device listener over the real server's source events.
TEST_F(PulseAudioHostTest, PluggedSourcesAndADefaultChangeReachTheDeviceListener) {
  std::mutex mu;
  uint32_t bits = 0;
  // Atomic because the hook that counts may run on another thread than the wait that reads it.
  std::atomic<int> emitted{0};
  audio::DeviceListenerHooks hooks;
  hooks.emit_changed = [&] { ++emitted; };
  hooks.trace_notices = [&](uint32_t b) {
    std::lock_guard lock(mu);
    bits |= b;
  };
  // Declared after the state its hooks refer to, so it is destroyed before mu, bits and emitted
  // are.
  audio::DeviceListener listener(*host_, hooks);
  listener.start();
  for (int i = 0; i < 3; ++i) server_.add_pipe_source(fmt::format("plug_{}", i), fmt::format("Plug{}", i), 48000, 1);
  // At least one notice is asked for, not one for each of the three sources.
  ASSERT_TRUE(eventually([&] { return emitted > 0; }, 10s));
  server_.set_default_source("plug_1");
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mu);
        // The hook ORs each notice into bits, so this bit stays set whatever comes after it, and
        // the earlier bit can still be checked at the end.
        return (bits & 2) != 0;
      },
      10s));
  // Declared after the listener, so the lock is released before the listener's destructor runs,
  // and a hook waiting for mu can finish.
  std::lock_guard lock(mu);
  EXPECT_NE(bits & 1, 0u);
}

}  // namespace
}  // namespace brindor::platform::posix
