// The input level of a real pulse source, on a private pulseaudio daemon.
#include "platform/posix/pulse_mic_volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "audio/mic_volume.h"
#include "platform/posix/pulse_audio_host.h"
#include "support/pulse_server.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;

// Drives the input level of a pulse source through the host's volume interface and compares it
// with what pactl reports. SetUp starts the server, adds one source and only then connects, so the
// device exists before a test looks it up. Tests turn the device name into an id first, because
// reads, writes, conversions and the watch take that id. The last two tests change the level with
// pactl and wait on a condition variable for the callback to report it.
class PulseMicVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto started = server.start(); !started) GTEST_SKIP() << "no pulseaudio daemon: " << started.error();
    server.add_pipe_source("desk_mic", "DeskMic", 48000, 2);
    auto connected = platform::posix::PulseAudioHost::connect();
    ASSERT_TRUE(connected) << connected.error();
    host = std::move(*connected);
    hal = host->mic_volume();
  }

  // Members are destroyed in reverse order: hal goes before the host it came from, and both go
  // before the server.
  PulseServer server;
  std::unique_ptr<platform::posix::PulseAudioHost> host;
  std::unique_ptr<platform::MicVolumeHal> hal;
};

TEST_F(PulseMicVolumeTest, WritesReachTheServerAndReadBack) {
  EXPECT_FALSE(hal->device_id("NoSuchMic").has_value());
  auto id = hal->device_id("DeskMic");
  ASSERT_TRUE(id);
  EXPECT_TRUE(hal->settable(*id));
  ASSERT_TRUE(hal->write(*id, 0.5f));
  EXPECT_NEAR(*hal->read(*id), 0.5f, 0.001f);
  auto shown = server.pactl({"get-source-volume", "desk_mic"});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->find("50%"), std::string::npos) << *shown;
  // A level above the range is accepted and cut to full scale, so 1.7 reads back as 1.0.
  ASSERT_TRUE(hal->write(*id, 1.7f));
  EXPECT_NEAR(*hal->read(*id), 1.0f, 0.001f);
  // An id far from the real one stands for a device that is not there; it must give no value, not
  // a level of 0.
  EXPECT_FALSE(hal->read(*id + 1000).has_value());
  EXPECT_FALSE(hal->write(*id + 1000, 0.5f));
}

TEST_F(PulseMicVolumeTest, DecibelsFollowTheServersLaw) {
  auto id = hal->device_id("DeskMic");
  ASSERT_TRUE(id);
  // The software law is cubic: half the slider is a linear gain of 1/8.
  auto db = hal->scalar_to_db(*id, 0.5f);
  ASSERT_TRUE(db);
  // 60 is 20 times the cube's exponent 3: 60 * log10(0.5) is about -18.06 dB, the same as 20 *
  // log10(1/8).
  EXPECT_NEAR(*db, 60.0 * std::log10(0.5), 0.05);
  EXPECT_NEAR(*hal->scalar_to_db(*id, 1.0f), 0.0f, 0.01f);
  EXPECT_FALSE(hal->scalar_to_db(*id, 0.0f).has_value()) << "silence has no finite level";
  EXPECT_NEAR(*hal->db_to_scalar(*id, *db), 0.5f, 0.001f);
  EXPECT_FALSE(hal->scalar_to_db(*id + 1000, 0.5f).has_value());
}

TEST_F(PulseMicVolumeTest, AChangeMadeElsewhereReachesTheWatch) {
  auto id = hal->device_id("DeskMic");
  ASSERT_TRUE(id);
  std::mutex mu;
  std::condition_variable cv;
  int changes = 0;
  hal->set_on_change([&] {
    std::lock_guard lock(mu);
    ++changes;
    cv.notify_all();
  });
  hal->watch(*id);
  ASSERT_TRUE(server.pactl({"set-source-volume", "desk_mic", "30%"}));
  {
    std::unique_lock lock(mu);
    // The predicate covers a change that was counted before this wait began.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return changes > 0; }));
  }
  EXPECT_NEAR(*hal->read(*id), 0.3f, 0.005f);
  // The callback refers to mu, cv and changes on this stack frame, while hal lives on in the
  // fixture, so it is detached before they go.
  hal->set_on_change(nullptr);
}

// The slider and the change events of the input level, over the real server.
TEST_F(PulseMicVolumeTest, TheSliderAndOutsideChangesThroughTheService) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<audio::mic_volume::MicVolume> events;
  audio::mic_volume::Service service(
      *hal, false, [](const auto&) { return std::optional<std::string>("DeskMic"); },
      [&](const audio::mic_volume::MicVolume& v) {
        std::lock_guard lock(mu);
        events.push_back(v);
        cv.notify_all();
      });
  service.start();
  EXPECT_TRUE(service.get(std::nullopt).settable);  // the page looks first: the device is watched
  auto moved = service.set_volume(0.4, std::nullopt, false);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->settable);
  EXPECT_NEAR(*moved->level, 0.4f, 0.001f);
  auto shown = server.pactl({"get-source-volume", "desk_mic"});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("40%"), std::string::npos) << *shown;
  ASSERT_TRUE(server.pactl({"set-source-volume", "desk_mic", "65%"}));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
    // The move to 0.4 may report events too, so the wait passes over them until the newest one is
    // near 0.65.
    return !events.empty() && events.back().level && std::abs(*events.back().level - 0.65f) < 0.005f;
  }));
  EXPECT_EQ(events.back().device, std::optional<std::string>("DeskMic"));
}

}  // namespace
}  // namespace brindor::testing
