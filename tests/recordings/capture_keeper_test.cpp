// The recorder with its microphone keeper running over fake devices: a lost
// microphone replaced once its trial is heard, a start that waits for its
// microphone, a pick shown as wanted before it is current, the device-list
// notice, and the stop that always reaches the keeper.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_devices.h"
#include "keep_fixture.h"
#include "log_capture.h"
#include "recordings/capture/inputs.h"
#include "recordings/capture/recorder.h"
#include "recordings/events/events.h"
#include "shell_fixture.h"
#include "shell_slot.h"
#include "support/eventually.h"

namespace brindor::recordings::capture {
namespace {

using namespace std::chrono_literals;
using model::EndedReason;
using model::LiveKind;
using recordings::testing::FakeDevices;
using recordings::testing::FakeEncoder;

const model::InputRow kHeadset{"Headset", 4, false, model::InputTransport::Bluetooth};
const model::InputRow kBuiltIn{"Built-in Microphone", 1, true, model::InputTransport::BuiltIn};
const std::vector<int16_t> kQuiet(160, 0);
const std::vector<int16_t> kVoice(160, 700);

using brindor::testing::eventually;

struct KeeperRig {
  brindor::testing::TempDir dir;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  std::shared_ptr<Recorder> recorder;

  explicit KeeperRig(std::function<void(RecorderParts&)> adjust = {}) {
    testing::clear_shell_events();
    RecorderParts parts{dir.path(), "1.2.3", true, devices, encoder,
                        []() -> std::expected<void, RecError> { return {}; }, [] {}};
    parts.limits.open = 600ms;
    parts.limits.close = 300ms;
    parts.limits.close_one = 300ms;
    parts.keeper_timing.trial_window_ns = 200'000'000;  // on the fake clock, which the tests step
    if (adjust) adjust(parts);
    recorder = std::make_shared<Recorder>(std::move(parts));
  }
  ~KeeperRig() {
    devices->release();
    (void)recorder->finish(EndedReason::Stopped);
  }
  std::expected<model::LiveState, RecError> start(LiveKind kind = LiveKind::VideoCall) {
    return recorder->start(kind, true, "2026-12-27T10:00:00+01:00", "2026-12-27 10:00");
  }
  std::optional<std::string> mic() const { return recorder->recorded_input(); }
};

TEST(CaptureKeeper, ALostBluetoothMicrophoneIsReplacedByTheBuiltInOneOnlyOnceItsTrialIsHeard) {
  KeeperRig rig;
  rig.devices->set_inputs({kHeadset, kBuiltIn}, kHeadset.name);
  ASSERT_TRUE(rig.start().has_value());
  auto running = *rig.recorder->current();
  rig.devices->lose(LiveStream::Input, Lost::Gone);
  ASSERT_TRUE(eventually([&] { return rig.devices->opens_of(LiveStream::Input) == 2; })) << "no trial";
  EXPECT_EQ(rig.devices->last_request(LiveStream::Input).target->name, kBuiltIn.name);
  EXPECT_FALSE(rig.recorder->live_state()->streams[0].left);  // stalled while a fallback is sought
  rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), kQuiet);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.mic(), kHeadset.name) << "swapped in before it was heard";
  rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), kVoice);
  ASSERT_TRUE(eventually([&] { return rig.mic() == kBuiltIn.name; }));
  // The cue follows the swap.
  EXPECT_TRUE(eventually([&] { return !testing::shell_cues().empty(); }));
  EXPECT_EQ(testing::shell_cues(), std::vector<std::string>{"meeting_mic_fallback Headset"});
  // The built-in microphone now writes into the recording.
  uint64_t before = 0;
  rig.recorder->with_session(*running, [&](Session& s) { before = s.lane(LiveStream::Input).position; });
  rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), kVoice);
  rig.recorder->with_session(*running, [&](Session& s) {
    EXPECT_GT(s.lane(LiveStream::Input).position, before);
    EXPECT_EQ(s.lane(LiveStream::Input).lost, LostMark::None);
  });
  EXPECT_FALSE(rig.devices->closed(LiveStream::Input));  // the built-in device stays open
}

TEST(CaptureKeeper, AStartWaitingForItsMicrophoneIsAnsweredByTheSwapOrFailsNeverConnected) {
  struct Case {
    const char* name;
    bool heard;
    std::vector<std::string> cues;
  };
  const Case cases[] = {{"the built-in trial is heard", true, {"meeting_mic_fallback_at_start Headset"}},
                        {"the trial stays silent", false, {"meeting_mic_never_connected Headset"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recordings::testing::LogCapture logs;
    KeeperRig rig;
    rig.devices->set_inputs({kHeadset, kBuiltIn}, kHeadset.name);
    rig.devices->delay_opens(LiveStream::Input, {FakeDevices::kForGood});  // the headset hangs
    std::atomic<bool> done{false};
    std::thread device([&] {
      // The trial of the built-in microphone is the first open to return.
      if (!eventually([&] { return rig.devices->opens_of(LiveStream::Input) == 1 || done.load(); })) return;
      while (!done.load()) {
        if (c.heard) {
          rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), kVoice);
        } else {
          rig.devices->step(1'000'000'000);  // past the trial's listening window
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    auto started = rig.start(LiveKind::InPerson);
    done.store(true);
    device.join();
    if (c.heard) {
      std::string all;
      for (const auto& l : logs.lines()) all += l + "\n";
      ASSERT_TRUE(started.has_value()) << started.error().detail << "\n" << all;
      EXPECT_EQ(rig.mic(), kBuiltIn.name);
      EXPECT_FALSE(started->streams[0].never_connected);
    } else {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), RecError::failed("mic_never_connected"));
      EXPECT_FALSE(rig.recorder->current().has_value());
    }
    EXPECT_EQ(testing::shell_cues(), c.cues);
  }
}

TEST(CaptureKeeper, APickShowsAsWantedAtOnceAndAsCurrentOnlyAfterTheSwap) {
  KeeperRig rig;
  rig.devices->set_inputs({kHeadset, kBuiltIn}, kHeadset.name);
  ASSERT_TRUE(rig.start().has_value());
  ASSERT_TRUE(pick_input(*rig.recorder, kBuiltIn.name).has_value());
  auto shown = live_inputs(*rig.recorder);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->wanted, kBuiltIn.name);
  EXPECT_EQ(shown->current, kHeadset.name);
  ASSERT_TRUE(eventually([&] { return rig.devices->opens_of(LiveStream::Input) == 2; })) << "no trial for the pick";
  EXPECT_EQ(live_inputs(*rig.recorder)->current, kHeadset.name);
  rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), kVoice);
  ASSERT_TRUE(eventually([&] { return live_inputs(*rig.recorder)->current == kBuiltIn.name; }));
  EXPECT_EQ(live_inputs(*rig.recorder)->wanted, kBuiltIn.name);
  EXPECT_TRUE(testing::shell_cues().empty());  // a pick that worked tells nothing
}

// A keeper far behind on its messages: the finish does not wait for it, and
// the stop still reaches it after all it has not read.
TEST(CaptureKeeper, TheStopReachesAKeeperThatFellBehind) {
  std::optional<mic_keeper::Receiver> receiver;
  std::shared_ptr<mic_keeper::Host> host;
  KeeperRig rig([&](RecorderParts& parts) {
    parts.spawn_keeper = [&](std::shared_ptr<mic_keeper::Host> h) {
      host = h;
      receiver = h->take_receiver();  // the loop starts only once the recording ended
      return true;
    };
  });
  ASSERT_TRUE(rig.start().has_value());
  auto running = *rig.recorder->current();
  for (int i = 0; i < 500; ++i) post(*running, mic_keeper::In{mic_keeper::SoundSeen{12'345}});
  auto finished = std::async(std::launch::async, [&] { return rig.recorder->finish(EndedReason::Stopped); });
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready) << "the finish waited for the keeper";
  EXPECT_TRUE(finished.get().has_value());
  auto clock = std::make_shared<mic_keeper::MonotonicClock>([devices = rig.devices] { return devices->now_ns(); });
  auto loop = std::async(std::launch::async, [&] { mic_keeper::keeper_loop(host, *clock, {}, std::move(*receiver)); });
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready) << "the keeper never saw the stop";
}

TEST(CaptureKeeper, ADeviceListChangeMakesTheRunningRecordingsKeeperLookAgain) {
  // The process's recorder is built once; its folder and devices live with it.
  static brindor::testing::TempDir dir;
  if (!RECORDER.get()) {
    device_notice();  // no recorder yet: nothing
    auto devices = std::make_shared<FakeDevices>();
    devices->set_inputs({kHeadset, kBuiltIn}, kHeadset.name);
    init(RecorderParts{dir.path(), "1.2.3", true, devices, std::make_shared<FakeEncoder>(),
                       []() -> std::expected<void, RecError> { return {}; }, [] {}});
  }
  auto recorder = *RECORDER.get();
  auto& devices = dynamic_cast<FakeDevices&>(recorder->devices());
  ASSERT_TRUE(recorder->start(LiveKind::VideoCall, true, "2026-12-27T10:00:00+01:00", "2026-12-27 10:00").has_value());
  ASSERT_TRUE(eventually([&] { return devices.listings() >= 1; }));
  std::this_thread::sleep_for(50ms);  // the keeper has taken the start's listing
  const size_t listed = devices.listings();
  device_notice();
  ASSERT_TRUE(eventually([&] { return devices.listings() == listed + 1; })) << "no lookup after the notice";
  (void)recorder->finish(EndedReason::Stopped);
  device_notice();  // nothing runs: dropped
}

}  // namespace
}  // namespace brindor::recordings::capture
