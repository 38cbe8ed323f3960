// One take end to end: the toggle command, speech from flite through the sim
// microphone and the real audio thread, the real voice-server over the
// dictation stream, and the transcript at the transcript handler.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "history/archive.h"
#include "history/history.h"
#include "history/pending.h"
#include "inference/sidecar_token.h"
#include "platform/sim/sim_workspace.h"
#include "take_rig.h"
#include "util/json.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::dictation::test {
namespace {

namespace testkit = voice_server::testkit;
constexpr const char* kSentence = "please send the report to the team by friday morning";

TEST(SpokenTake, ToggleSpeakToggleDeliversTheTranscriptWithItsEvents) {
  TakeRig rig;
  auto wav = testkit::speak_to_wav(kSentence, rig.home.path() / "sentence.wav");
  if (!wav) GTEST_SKIP() << "no flite: " << wav.error();
  auto server = rig.start_voice_server();
  ASSERT_TRUE(server) << server.error();
  rig.services->transcriber = std::make_shared<SingleAttemptTranscriber>(rig.engine);
  rig.services->hud = std::make_shared<AnsweringHud>();
  rig.start();

  ASSERT_TRUE(rig.invoke("toggle_recording").has_value());
  ASSERT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Listening);
  ASSERT_TRUE(rig.feed(samples_of(testkit::pcm_of_wav(*wav))));
  ASSERT_TRUE(rig.invoke("toggle_recording").has_value());
  ASSERT_TRUE(eventually([&] { return !rig.handler->texts().empty() && rig.idle(); }, 60s)) << server->log();

  const auto texts = rig.handler->texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("report"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("team"), std::string::npos) << texts[0];

  // The idle state is told after the state has gone idle.
  ASSERT_TRUE(eventually([&] { return rig.payloads("state_changed").size() >= 3; }));
  const auto states = rig.payloads("state_changed");
  ASSERT_EQ(states.size(), 3u);
  const auto listening = util::Json::parse(states[0]);
  const auto transcribing = util::Json::parse(states[1]);
  const auto idle = util::Json::parse(states[2]);
  EXPECT_EQ(listening["state"], "listening");
  EXPECT_EQ(transcribing["state"], "transcribing");
  EXPECT_EQ(idle["state"], "idle");
  ASSERT_TRUE(listening["session_id"].is_string());
  EXPECT_EQ(transcribing["session_id"], listening["session_id"]);
  EXPECT_TRUE(idle["session_id"].is_null());
  const std::string session = listening["session_id"];

  const auto transcripts = rig.payloads("transcript");
  ASSERT_EQ(transcripts.size(), 1u);
  auto ordered = util::OrderedJson::parse(transcripts[0]);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "backend", "latency_ms", "duration_ms", "word_count"}));
  EXPECT_EQ(ordered["text"], texts[0]);
  EXPECT_TRUE(ordered["duration_ms"].is_number_unsigned());
  EXPECT_GE(ordered["word_count"].get<int>(), 5);

  // The history row names the application that was in front at the press.
  const auto rows = rig.ctx->history->list(std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id, session);
  EXPECT_EQ(rows[0].text, texts[0]);
  EXPECT_EQ(rows[0].target_app_bundle_id, platform::sim::SimWorkspace::default_front_app().bundle_id);

  // The rescue copy moved into the archive; nothing is left in the failed-clip store.
  ASSERT_TRUE(eventually([&] { return !history::archive::list_in(history::archive::archive_dir()).empty(); }));
  EXPECT_EQ(history::archive::list_in(history::archive::archive_dir())[0].session_id, session);
  EXPECT_TRUE(history::pending::list_all_in(history::pending::pending_dir()).empty());
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"ok"}));

  // The HUD answered the press, so the model was warmed over the sidecar's own endpoint.
  auto spans = [&] { return rig.trace->spans(); };
  EXPECT_TRUE(eventually([&] {
    auto s = spans();
    return std::find(s.begin(), s.end(), "prewarm_ok") != s.end();
  })) << server->log();
}

}  // namespace
}  // namespace brindor::dictation::test
