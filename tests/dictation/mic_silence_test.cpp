// A take whose microphone gives no sound: the silence watch's notices, the
// waiting cues and mark, and the stop at the silence limit, with the
// silence clock stepped by the test.
#include <gtest/gtest.h>

#include "audio/audio_controller.h"
#include "audio/mic_notices.h"
#include "audio/silence_watch.h"
#include "core/events.h"
#include "core/secrets_updates.h"
#include "dictation/feedback.h"
#include "app/hosts/hud_hosts.h"
#include "hud/twin_waiting.h"
#include "hud/window.h"
#include "platform/sim/sim_hud_panel.h"
#include "platform/sim/sim_system_facts.h"
#include "support/stepped_sleeper.h"
#include "take_rig.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::dictation::test {
namespace {

struct SilenceRig {
  // With `hud_window` the takes' HUD is the application's, over a HUD window.
  explicit SilenceRig(uint32_t transport = platform::kTransportBuiltIn, bool hud_window = false) {
    util::log::install({log});
    if (hud_window) {
      window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
          .panel = &panel,
          .workspace = nullptr,
          .shadow = nullptr,
          .host = std::make_shared<app::hosts::AppHudWindowHost>(rig.ctx->state, nullptr, rig.trace),
          .runtime = rig.runtime,
      });
      rig.services->hud = std::make_shared<app::hosts::AppHudHost>(window);
    }
    rig.host->add_input({.id = kMic,
                         .name = "Test Mic",
                         .transport = transport,
                         .config = platform::StreamConfig{16000, 1, platform::SampleFormat::I16}});
    audio::CaptureHooks hooks;
    hooks.lid_closed = [this] { return lid.load() ? std::optional<bool>(true) : std::optional<bool>(false); };
    hooks.silence = std::make_shared<audio::DeviceSilenceWatch>(notices.sender(), clock, sleeper);
    rig.ctx->audio = audio::AudioController::spawn(*rig.platform->audio_host, std::move(hooks));
    rig.start();
    auto app = rig.shell.handle();
    notices.start(notice_cues(app, rig.takes->services.hud));
  }
  ~SilenceRig() {
    sleeper->release();
    util::log::install({});
  }
  std::vector<std::string> cue_kinds() {
    std::vector<std::string> out;
    for (const auto& p : rig.payloads("capture_cue")) out.push_back(util::Json::parse(p)["kind"]);
    return out;
  }
  bool cued(const std::string& kind) {
    return eventually([&] {
      auto kinds = cue_kinds();
      return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    });
  }
  // Starts a take and lets the silence clock reach its first sleep.
  void start_take() {
    ASSERT_TRUE(rig.invoke("start_recording").has_value());
    ASSERT_TRUE(rig.host->wait_playing(kMic, 5s));
    ASSERT_TRUE(sleeper->wait_sleeps(1));
  }

  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  util::ManualClock clock;
  std::shared_ptr<testing::SteppedSleeper> sleeper = std::make_shared<testing::SteppedSleeper>(clock);
  std::atomic<bool> lid{false};
  platform::sim::SimHudPanel panel;
  TakeRig rig;
  std::shared_ptr<hud::HudWindow> window;
  audio::mic_rule::NoticeListener notices;
};

TEST(MicSilence, ASilentMicrophoneStopsTheTakeAtTheBuiltInLimit) {
  for (const bool lid_closed : {false, true}) {
    SilenceRig s;
    s.lid = lid_closed;
    s.start_take();
    s.sleeper->advance(400ms);
    ASSERT_TRUE(s.cued("mic_waiting"));
    EXPECT_EQ(hud::twin_waiting::TWIN_WAITING.load(), hud::twin_waiting::kWaitingNoSound);
    EXPECT_TRUE(s.log->contains("capture: no sound in the first 400 ms (exact zeros or no buffers; "
                                "device=\"Test Mic\" transport=built-in)"));
    // Nothing stops the take before the limit.
    ASSERT_TRUE(s.sleeper->wait_sleeps(2));
    s.sleeper->advance(599ms);
    EXPECT_FALSE(s.rig.idle());
    s.sleeper->advance(1ms);
    ASSERT_TRUE(eventually([&] { return s.rig.idle(); }));
    const std::string silent_cue = lid_closed ? "mic_lid_silent" : "mic_silent";
    ASSERT_TRUE(s.cued(silent_cue)) << lid_closed;
    // The notice thread logs the stop and clears the mark on its own, maybe
    // after the take has already ended.
    EXPECT_TRUE(eventually([&] {
      return s.log->contains("capture: 1000 ms without sound (exact zeros or no buffers; device=\"Test Mic\" "
                             "transport=built-in); stopping the dictation");
    }));
    EXPECT_TRUE(s.log->contains("mic stop signal received (mic death or no sound); auto-stopping the dictation"));
    // The pill is not left dimmed, and nothing was pasted or kept.
    EXPECT_TRUE(eventually(
        [] { return hud::twin_waiting::TWIN_WAITING.load() == hud::twin_waiting::kWaitingNone; }));
    EXPECT_TRUE(s.rig.handler->texts().empty());
    EXPECT_TRUE(s.rig.ctx->history->list(std::nullopt).empty());
  }
}

TEST(MicSilence, AMicrophoneThatComesAliveAfterWaitingEndsTheWaiting) {
  SilenceRig s;
  s.start_take();
  s.sleeper->advance(400ms);
  ASSERT_TRUE(s.cued("mic_waiting"));
  s.clock.advance(250ms);
  ASSERT_TRUE(s.rig.feed(tone(200)));
  ASSERT_TRUE(s.cued("mic_waiting_done"));
  EXPECT_TRUE(eventually([&] { return s.rig.level_feed->offered.load() > 0; }))
      << "the take's levels are offered to the automatic input level";
  EXPECT_EQ(hud::twin_waiting::TWIN_WAITING.load(), hud::twin_waiting::kWaitingNone);
  EXPECT_TRUE(s.log->contains("capture: first sound after 650 ms on \"Test Mic\" (built-in)"));
  // The limit passes with sound heard: the take goes on until it is stopped.
  s.sleeper->advance(1000ms);
  ASSERT_TRUE(s.rig.invoke("stop_recording").has_value());
  ASSERT_TRUE(eventually([&] { return s.rig.idle(); }));
  const auto kinds = s.cue_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "mic_silent"), 0);
  EXPECT_EQ(s.rig.handler->texts(), (std::vector<std::string>{"scripted text"}));
}

TEST(MicSilence, AWirelessMicrophoneShowsItsWaitingCueAtTheStart) {
  struct Case {
    std::optional<core::secrets::ConnectingSignal> signal;
    uint8_t mark;
    const char* cue;
  };
  const Case cases[] = {
      {std::nullopt, hud::twin_waiting::kWaitingWireless,
       R"({"kind":"mic_waiting","device_name":null,"captured":false,"preferred":null,"transport":"bluetooth"})"},
      {core::secrets::ConnectingSignal::DimBars, hud::twin_waiting::kWaitingDimBars,
       R"({"kind":"mic_waiting","device_name":null,"captured":false,"preferred":null,"transport":"bluetooth",)"
       R"("connecting_signal":"dim_bars"})"},
  };
  for (const auto& c : cases) {
    SilenceRig s(platform::kTransportBluetooth);
    if (c.signal) {
      ASSERT_TRUE(core::secrets::set_connecting_signal(*c.signal).has_value());
    }
    s.start_take();
    ASSERT_TRUE(s.cued("mic_waiting"));
    EXPECT_EQ(s.rig.payloads("capture_cue").front(), c.cue);
    EXPECT_EQ(hud::twin_waiting::TWIN_WAITING.load(), c.mark);
    // Its Waiting notice adds no second cue; the first sound ends the waiting.
    s.sleeper->advance(400ms);
    ASSERT_TRUE(s.sleeper->wait_sleeps(2));
    ASSERT_TRUE(s.rig.feed(tone(100)));
    ASSERT_TRUE(s.cued("mic_waiting_done"));
    const auto kinds = s.cue_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "mic_waiting"), 1);
    EXPECT_EQ(hud::twin_waiting::TWIN_WAITING.load(), hud::twin_waiting::kWaitingNone);
    ASSERT_TRUE(s.rig.invoke("cancel_recording").has_value());
    ASSERT_TRUE(eventually([&] { return s.rig.idle(); }));
  }
}


// The waiting cues draw no banner: once each is out the HUD drops the banner
// flag it raised, unless an overlay of its own shows.
TEST(MicSilence, TheWaitingCuesLeaveTheBannerFlagToWhatTheHudShows) {
  struct Case {
    const char* mode;  // what the page shows when the cues come
    bool banner_after;
  };
  for (const Case c : {Case{nullptr, false}, Case{"prompt", true}}) {
    SCOPED_TRACE(c.mode ? c.mode : "the record pill");
    SilenceRig s(platform::kTransportBuiltIn, true);
    auto app = s.rig.shell.handle();
    s.start_take();
    EXPECT_EQ(s.window->current_mode(), "record");
    if (c.mode) {
      ASSERT_TRUE(s.window->set_hud_mode(app, c.mode));
    }
    s.sleeper->advance(400ms);
    ASSERT_TRUE(s.cued("mic_waiting"));
    EXPECT_TRUE(eventually([&] { return core::events::HUD_SHADOW_BANNER_ACTIVE.load() == c.banner_after; }));
    core::events::HUD_SHADOW_BANNER_ACTIVE.store(true);
    ASSERT_TRUE(s.rig.feed(tone(200)));
    ASSERT_TRUE(s.cued("mic_waiting_done"));
    EXPECT_TRUE(eventually([&] { return core::events::HUD_SHADOW_BANNER_ACTIVE.load() == c.banner_after; }));
    ASSERT_TRUE(s.rig.invoke("cancel_recording").has_value());
    ASSERT_TRUE(eventually([&] { return s.rig.idle(); }));
  }
}


// After a delivered take on a Bluetooth microphone the note suggests the
// built-in microphone, unless the lid is closed or there is none.
TEST(MicSilence, TheBluetoothNoteAfterATakeNamesTheBuiltInMicrophone) {
  struct Case {
    const char* name;
    bool builtin;
    std::optional<bool> lid_closed;
    const char* cue;
  };
  const Case cases[] = {
      {"lid open", true, false,
       R"({"kind":"mic_bluetooth_note","device_name":"Built-in Microphone","captured":false,"preferred":null})"},
      {"lid unknown", true, std::nullopt,
       R"({"kind":"mic_bluetooth_note","device_name":"Built-in Microphone","captured":false,"preferred":null})"},
      {"lid closed", true, true,
       R"({"kind":"mic_bluetooth_note","device_name":null,"captured":false,"preferred":null})"},
      {"no built-in", false, false,
       R"({"kind":"mic_bluetooth_note","device_name":null,"captured":false,"preferred":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilenceRig s(platform::kTransportBluetooth);
    s.rig.ctx->audio->set_preferred_device("Test Mic");  // chosen by the user, the Bluetooth one is used
    if (c.builtin) {
      s.rig.host->add_input({.id = kMic + 1,
                             .name = "Built-in Microphone",
                             .transport = platform::kTransportBuiltIn,
                             .config = platform::StreamConfig{16000, 1, platform::SampleFormat::I16}});
    }
    auto* facts = dynamic_cast<platform::sim::SimSystemFacts*>(s.rig.platform->system_facts.get());
    ASSERT_NE(facts, nullptr);
    auto values = facts->values();
    values.lid_closed = c.lid_closed;
    facts->set(values);
    s.start_take();
    ASSERT_TRUE(s.rig.feed(tone(300)));
    ASSERT_TRUE(s.rig.invoke("stop_recording").has_value());
    ASSERT_TRUE(eventually([&] { return s.rig.idle(); }));
    ASSERT_TRUE(s.cued("mic_bluetooth_note"));
    // The waiting cues of the wireless device come and go beside it.
    const auto cues = s.rig.payloads("capture_cue");
    std::vector<std::string> notes;
    std::copy_if(cues.begin(), cues.end(), std::back_inserter(notes),
                 [](const std::string& p) { return util::Json::parse(p)["kind"] == "mic_bluetooth_note"; });
    EXPECT_EQ(notes, std::vector<std::string>{c.cue});
  }
}

}  // namespace
}  // namespace brindor::dictation::test
