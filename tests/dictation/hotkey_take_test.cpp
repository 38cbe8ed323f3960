// Takes driven from the keyboard: synthetic key events through the sim tap,
// the tap guard, the event tap and its worker into the real take.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "app/hosts/app_hosts.h"
#include "hotkey/event_tap.h"
#include "hotkey/tap_guard.h"
#include "inference/sidecar_token.h"
#include "platform/key_synth.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "keyboard_rig.h"
#include "take_rig.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::dictation::test {
namespace {

namespace testkit = voice_server::testkit;
using platform::TapEventType;
using platform::TapVerdict;

TEST(HotkeyTake, TwoOptionDoubleTapsStartAndStopASpokenTake) {
  TakeRig rig;
  auto wav = testkit::speak_to_wav("we will ship the new version next week", rig.home.path() / "sentence.wav");
  // Skips before the server is started, so a machine without the speech tool does not fail the
  // test.
  if (!wav) GTEST_SKIP() << "no flite: " << wav.error();
  auto server = rig.start_voice_server();
  ASSERT_TRUE(server) << server.error();
  // The services are replaced before rig.start(), ahead of the first key event.
  rig.services->transcriber = std::make_shared<SingleAttemptTranscriber>(rig.engine);
  rig.services->hud = std::make_shared<AnsweringHud>();
  rig.start();
  Keyboard keyboard(rig, "OptionDouble");

  keyboard.double_option();
  // The key events pass through a worker, so the audio must wait until the take is really
  // listening.
  ASSERT_TRUE(eventually([&] { return rig.ctx->state->recorder() == core::state::RecorderState::Listening; }));
  ASSERT_TRUE(rig.feed(samples_of(testkit::pcm_of_wav(*wav))));
  keyboard.double_option();
  // Waits for both the text and the idle recorder: text alone could be seen before the take has
  // finished, and idle alone would not show a delivery. Real recognition gets 60 s.
  ASSERT_TRUE(eventually([&] { return !rig.handler->texts().empty() && rig.idle(); }, 60s)) << server->log();
  const auto texts = rig.handler->texts();
  ASSERT_EQ(texts.size(), 1u);
  // One distinctive word is enough, since the recogniser's exact wording may vary.
  EXPECT_NE(texts[0].find("version"), std::string::npos) << texts[0];
  // Modifier taps always reach the front application.
  for (const auto& answer : keyboard.keys.answers()) EXPECT_EQ(answer.verdict, TapVerdict::Pass);
}

TEST(HotkeyTake, EscCancelsAListeningTakeAndStillPasses) {
  TakeRig rig;
  rig.services->hud = std::make_shared<AnsweringHud>();
  rig.start();
  Keyboard keyboard(rig, "F13");

  // The bound key is swallowed, whereas Esc below passes through even though it cancels the take.
  EXPECT_EQ(keyboard.press(TapEventType::KeyDown, kF13), TapVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return rig.ctx->state->recorder() == core::state::RecorderState::Listening; }));
  ASSERT_TRUE(rig.feed(tone(300)));
  EXPECT_EQ(keyboard.press(TapEventType::KeyDown, kEsc), TapVerdict::Pass);
  ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  // A missing delivery cannot be polled for, so a late one gets 200 ms to show up before the
  // checks that nothing was transcribed or delivered.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(rig.handler->texts().empty());
  EXPECT_EQ(rig.transcriber->calls(), 0u);
}

}  // namespace
}  // namespace brindor::dictation::test
