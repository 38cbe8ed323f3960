// The meeting microphone cues as the HUD receives them: emitted through a
// headless shell, read back by the HUD's payload reader and turned into the
// catalogue's title and detail.
#include <gtest/gtest.h>

#include "hud/catalogue.h"
#include "hud/payloads.h"
#include "keeper_fixture.h"
#include "shell_fixture.h"

namespace brindor::recordings::testing {
namespace {

constexpr uint64_t MIC = 1;
const model::InputRow kBuds{"AirPods Pro", 11, true, model::InputTransport::Bluetooth};
const model::InputRow kBuiltIn{"Built-in Audio Analog Stereo", 12, false, model::InputTransport::BuiltIn};

// Keeps a running shell with a hidden HUD window and a slot that leads to it. A test sends cues
// through the slot, and cues() collects what the shell recorded for that window, so the two sides
// meet in the payload text alone.
class MeetingCues : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder builder;
    shell.build(builder, shell::BuildContext{"io.brindor.dev", "Brindor", "0.3.11", {}});
    shell::WindowConfig config;
    // cues() asks for the events of this same label, so the two must stay equal.
    config.label = "hud";
    config.visible = false;
    ASSERT_TRUE(shell.handle().create_window(config).has_value());
    shell.start();
    app.set(shell.handle());
  }
  // Every capture cue the HUD window received, as the HUD reads it.
  std::vector<hud::copy::CaptureCuePayload> cues() {
    shell.settle();
    std::vector<hud::copy::CaptureCuePayload> read;
    for (const auto& e : shell.front.events_for("hud")) {
      // Other events are passed over. A capture cue that cannot be read fails the test here and is
      // left out of the result, so the caller's check of the size fails too.
      if (e.name != "capture_cue") continue;
      auto payload = hud::copy::read_capture_cue(hud::copy::BusPayload::parse(e.payload));
      EXPECT_TRUE(payload.has_value()) << e.payload;
      if (payload) read.push_back(*payload);
    }
    return read;
  }

  // Declared before app, so it is destroyed after the slot that holds its handle.
  shell::test::RunningShell shell;
  events::AppSlot app;
};

TEST_F(MeetingCues, EachCueIsReadBackWithTheCataloguesTitleAndTheDeviceName) {
  struct Case {
    const char* kind;
    std::optional<std::string> device;
    const char* title;
    const char* detail;
  };
  // The same kind appears with and without a device name: a missing name must give general words
  // such as "Microphone disconnected." and not a gap in the sentence.
  const Case cases[] = {
      {"meeting_mic_fallback", "AirPods Pro", "AirPods Pro disconnected.", "Recording on the built-in microphone."},
      {"meeting_mic_fallback_at_start", "AirPods Pro", "Unable to connect to AirPods Pro.",
       "Recording on the built-in microphone."},
      {"meeting_mic_never_connected", "AirPods Pro", "Unable to connect to AirPods Pro.",
       "Please select another microphone."},
      {"meeting_mic_pick_failed", std::nullopt, "That microphone did not start.", "Still recording on the one before."},
      {"meeting_mic_lost", "AirPods Pro", "AirPods Pro disconnected.",
       "Your voice is no longer being recorded. The call still is."},
      {"meeting_mic_ended", "AirPods Pro", "AirPods Pro disconnected.", "The meeting ended and was saved."},
      {"meeting_mic_fallback", std::nullopt, "Microphone disconnected.", "Recording on the built-in microphone."},
      {"meeting_mic_never_connected", std::nullopt, "Unable to connect to your microphone.",
       "Please select another microphone."},
  };
  // The whole batch is sent before anything is read, and results are matched to cases by index, so
  // this also checks that the cues arrive in the order sent.
  for (const Case& c : cases) events::hud_cue_through(app, c.kind, c.device);
  const auto read = cues();
  // Must stop the test on a mismatch, because the loop below indexes cases by the number of cues
  // read.
  ASSERT_EQ(read.size(), std::size(cases));
  for (size_t i = 0; i < read.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(read[i].kind, c.kind);
    EXPECT_EQ(read[i].device_name, c.device) << c.kind;
    EXPECT_TRUE(read[i].captured) << c.kind;
    EXPECT_EQ(read[i].preferred, std::nullopt) << c.kind;
    auto banner = hud::copy::capture_cue_banner(read[i]);
    ASSERT_TRUE(banner.has_value()) << c.kind;
    EXPECT_EQ(banner->title, c.title) << c.kind;
    EXPECT_EQ(banner->detail, c.detail) << c.kind;
  }
}

TEST_F(MeetingCues, TheKeeperLoopsFallbackCueReachesTheHudNamingTheLostMicrophone) {
  FakeDevices devices;
  auto clock = std::make_shared<SteppedClock>(devices);
  auto host = std::make_shared<KeeperHost>(devices);
  host->set_events_app(&app);
  auto thread = mic_keeper::spawn_keeper(host, clock);
  ASSERT_TRUE(thread.has_value());

  // The same two rows go to the fake devices and, as InputsFound, to the keeper, so the keeper
  // knows the built-in microphone before the loss and the trial open can find it.
  devices.set_inputs({kBuds, kBuiltIn}, "");
  host->set_mic(kBuds.name, MIC);
  host->post(mic_keeper::InputsFound{{kBuds, kBuiltIn}});
  host->post(mic_keeper::In{mic_keeper::MicInUse{kBuds.name, MIC}});
  host->post(mic_keeper::MicLost{MIC, mic_keeper::Lost::Gone, true});
  ASSERT_TRUE(eventually([&] { return devices.opens() == 1; }));
  ASSERT_TRUE(eventually([&] { return host->count_of("state") >= 1; }));
  // The trial's first sound may come before its open is seen: either order promotes.
  devices.feed(model::LiveStream::Input, devices.now_ns(), {12, -7});
  ASSERT_TRUE(eventually([&] { return host->count_of("cue") == 1; }));

  // The host writes its cue line before it passes the cue to the app, so having seen the line does
  // not prove that the HUD has the cue. Joining the keeper thread does, which is why cues() is
  // read after it. The trial threads use the host and the devices and are joined before both go
  // away.
  host->post(mic_keeper::In{mic_keeper::End{}});
  thread->join();
  host->join_trials();
  const auto read = cues();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].kind, "meeting_mic_fallback");
  EXPECT_EQ(hud::copy::capture_cue_banner(read[0])->title, "AirPods Pro disconnected.");
}

}  // namespace
}  // namespace brindor::recordings::testing
