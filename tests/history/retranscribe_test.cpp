// Re-transcription of archived clips on the archive road against a scripted
// sidecar, and the store step's checks.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "history/archive.h"
#include "history/retranscribe.h"
#include "history_fixture.h"
#include "inference/sidecar_http.h"
#include "inference/sidecar_token.h"
#include "support/scripted_http_server.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::history::retranscribe {
namespace {

using brindor::history::test::HomeTest;
using testing::HttpRoute;
using testing::ScriptedHttpServer;

class RetranscribeTest : public HomeTest {
 protected:
  std::filesystem::path dir() const { return data_dir() / "archive"; }
  // Every test starts from one German clip with a single version, made by "small". The 320 bytes
  // of samples are not meant to last the stated 10 seconds; the duration is simply what the entry
  // says.
  void SetUp() override {
    archive::ArchiveEntry e;
    e.session_id = "S";
    e.duration_ms = 10'000;
    e.language = "de";
    e.versions = {{"first", "mlx_local", 5, 1, "small"}};
    const std::vector<uint8_t> samples(320, 1);
    ASSERT_TRUE(archive::save_in(dir(), "S", samples, e));
  }
  // Asks for "large" while "small" is running, which sends the request down the archive road. The
  // live address points at port 1, where no server is expected, so a run that took the wrong road
  // would fail. 777 is the time to store and 300 ms the limit on the wait.
  std::expected<void, std::string> run(const ScriptedHttpServer& peer, KeepHistory keep = [] { return true; }) {
    Request r{"S", "large", "small", 777, std::chrono::milliseconds(300)};
    return run_in(dir(), r, keep, {"ws://127.0.0.1:1/ws/transcribe", peer.address()});
  }
  size_t versions() const { return archive::read_sidecar(dir(), "S")->versions.size(); }
};

TEST_F(RetranscribeTest, AnotherModelPostsTheWavAndStoresItsVersion) {
  // The blanks around the text, the fractional latency and the unknown member x each test one
  // rule: text is stored untrimmed, latency is stored unrounded, and extra members are ignored.
  ScriptedHttpServer peer({{"/transcribe_archive",
                            HttpRoute{.body = R"({"text":" again ","latency_ms":12.6,"backend":"mlx","model_key":"large","x":1})"}}});
  ASSERT_TRUE(run(peer));
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The server is sent the path of the WAV and not its bytes, so it must be able to read the
  // archive folder. The language comes from the stored entry, as the request has none.
  EXPECT_EQ(util::Json::parse(seen[0].body),
            (util::Json{{"wav_path", (dir() / "S.wav").string()}, {"model_key", "large"}, {"language", "de"}}));
  const auto entry = archive::read_sidecar(dir(), "S");
  ASSERT_EQ(entry->versions.size(), 2u);
  // The new version is added after the old one and carries the request's 777, not the time of the
  // run.
  EXPECT_EQ(entry->versions[1], (archive::TranscriptVersion{" again ", "mlx", 12.6, 777, "large"}));
  // Only the log rounds: 12.6 becomes 13 here and stays 12.6 in the entry.
  EXPECT_TRUE(logged("session=S re-transcribed via mlx (large) in 13ms"));
}

TEST_F(RetranscribeTest, FailedAnswersAreRepliedAndStoreNothing) {
  struct Case {
    HttpRoute route;
    std::string reply;
  };
  const auto url = [](const ScriptedHttpServer& p) { return "http://" + p.address() + "/transcribe_archive"; };
  const std::string refused = R"({"detail":"model large is not installed"})";
  // The expected text is a function because one message contains the server's address, which is
  // known only after that case's server has started.
  std::vector<std::pair<Case, std::function<std::string(const ScriptedHttpServer&)>>> cases = {
      {{HttpRoute{.status = 404, .body = refused}, ""},
       [&](const ScriptedHttpServer&) { return inference::archive_refusal("large", 404, refused).display(); }},
      {{HttpRoute{.body = R"({"text":"t","latency_ms":1,"backend":"b"})"}, ""},
       [&](const ScriptedHttpServer& p) { return "transport error: decode " + url(p) + ": missing field `model_key`"; }},
      {{HttpRoute{.body = R"({"text":"   ","latency_ms":1,"backend":"b","model_key":"large"})"}, ""},
       [](const ScriptedHttpServer&) { return std::string("the model heard no words in this clip; the row keeps its text"); }},
      {{HttpRoute{.body = "{}", .head_delay = std::chrono::milliseconds(3000)}, ""},
       [](const ScriptedHttpServer&) {
         // The answer is held back for 3000 ms against the 300 ms limit set in run(), hence 0.3 s
         // in the message.
         return std::string("on-device transcription was stopped (timeout): no answer to /transcribe_archive within 0.3 s");
       }},
  };
  for (const auto& [c, want] : cases) {
    ScriptedHttpServer peer({{"/transcribe_archive", c.route}});
    auto stored = run(peer);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), want(peer));
    // Still only the version from SetUp, whatever way the answer failed.
    EXPECT_EQ(versions(), 1u);
  }
}

TEST_F(RetranscribeTest, HistoryTurnedOffDuringTheRunStoresNothing) {
  ScriptedHttpServer peer({{"/transcribe_archive",
                            HttpRoute{.body = R"({"text":"t","latency_ms":1,"backend":"b","model_key":"large"})"}}});
  std::atomic<int> checks{0};
  // Says yes to the first check and no to the second, as if the setting were switched off while
  // the model worked. Two checks are needed: one before the run and one just before storing, since
  // a run can take long enough for the setting to change.
  auto stored = run(peer, [&] { return checks++ == 0; });
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "History was turned off during the run; no text kept");
  EXPECT_EQ(checks.load(), 2);
  EXPECT_EQ(versions(), 1u);
  // Refused at the first check, with a message of its own, so a user can tell a run that never
  // started from one whose text was dropped.
  EXPECT_EQ(run(peer, [] { return false; }).error(), "History is off; re-transcribe is unavailable");
}

TEST_F(RetranscribeTest, AMissingClipOrWavIsNamed) {
  // No routes are scripted: both faults must be found in the archive itself, and the error has to
  // name the clip and not a failed request.
  ScriptedHttpServer peer({});
  Request r{"T", std::nullopt, std::nullopt, 1, std::nullopt};
  EXPECT_EQ(run_in(dir(), r, [] { return true; }, {"", peer.address()}).error(), "archive clip T not found");
  // Removes the audio but leaves the sidecar, so the entry is found and only its WAV is missing.
  std::filesystem::remove(dir() / "S.wav");
  r.session_id = "S";
  EXPECT_EQ(run_in(dir(), r, [] { return true; }, {"", peer.address()}).error(), "archive clip S has no audio");
}

TEST(RunningModelKey, OnlyALocalBackendWithAKeyNamesOne) {
  using Env = std::map<std::string, std::string, std::less<>>;
  // Stands in for the process environment, so the cases need not change real variables and cannot
  // disturb other tests.
  auto key = [](Env env) {
    return running_model_key([&](std::string_view n) -> std::optional<std::string> {
      // Works with a string_view because the map is declared with std::less<>; the default
      // comparison would need a std::string built first.
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  EXPECT_EQ(key({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MODEL_KEY", "small"}}), "small");
  EXPECT_EQ(key({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MODEL_KEY", ""}}), std::nullopt);
  // The backend name must match exactly: one trailing blank is enough for no key to be reported. A
  // key without any backend, as in the next case, does not count either.
  EXPECT_EQ(key({{"MERLOW_BACKEND", "mlx_local "}, {"MERLOW_MODEL_KEY", "small"}}), std::nullopt);
  EXPECT_EQ(key({{"MERLOW_MODEL_KEY", "small"}}), std::nullopt);
}

TEST(DictationTimeVersion, HistoryOffKeepsEverythingButTheText) {
  // Only the words are withheld: backend, latency, time and model are still recorded, so the clip
  // keeps its first version.
  EXPECT_EQ(dictation_time_version("hi", "mlx", 3.5, 9, false, "small"),
            (archive::TranscriptVersion{"", "mlx", 3.5, 9, "small"}));
  EXPECT_EQ(dictation_time_version("hi", "mlx", 3.5, 9, true, std::nullopt),
            (archive::TranscriptVersion{"hi", "mlx", 3.5, 9, std::nullopt}));
}

}  // namespace
}  // namespace brindor::history::retranscribe

namespace brindor::history::retranscribe {
namespace {

namespace testkit = voice_server::testkit;

// Both roads against the real voice-server, whose data folder is ours so the
// archive's WAVs are inside it.
class RealSidecarTest : public HomeTest {};

TEST_F(RealSidecarTest, BothRoadsStoreAVersionFromTheRealVoiceServer) {
  const auto dir = data_dir() / "archive";
  auto wav = testkit::speak_to_wav("please send the report to the team", data_dir() / "speech.wav");
  // Without the speech program there is nothing to transcribe, so the test is skipped and not
  // failed; the same goes for a server that cannot start.
  if (!wav) GTEST_SKIP() << "no flite: " << wav.error();
  archive::ArchiveEntry e;
  e.session_id = "S";
  e.duration_ms = 3000;
  e.language = "en";
  e.versions = {{"first", "mlx_local", 5, 1, std::nullopt}};
  const auto pcm = testkit::pcm_of_wav(*wav);
  const std::vector<uint8_t> samples(pcm.begin(), pcm.end());
  ASSERT_TRUE(archive::save_in(dir, "S", samples, e));

  testkit::ServerOptions options;
  // The server gets the token held by this process, so that both ends agree on it.
  options.token = inference::sidecar_token::SIDECAR_TOKEN.get();
  options.log_file = data_dir() / "inference.log";
  // Home, models and vocabulary all point into the test's own folders, which keeps the real user's
  // files out of the run.
  options.env = {{"HOME", home_.path().string()},
                 {"MERLOW_BACKEND", "mlx_local"},
                 {"MERLOW_MODELS_DIR", (data_dir() / "models").string()},
                 {"MERLOW_BIASING_PATH", (data_dir() / "vocab.json").string()},
                 {"MERLOW_KEEP_HISTORY", "1"}};
  auto server = testkit::ServerProcess::start(options);
  if (!server) GTEST_SKIP() << "voice-server did not start: " << server.error();
  const SidecarAddresses sidecar{fmt::format("ws://127.0.0.1:{}/ws/transcribe", server->port()),
                                 fmt::format("127.0.0.1:{}", server->port())};
  const std::string model = "parakeet-tdt-0.6b-v3-8bit";
  const auto keep = [] { return true; };

  // No running model key: the requested model goes through the archive endpoint.
  ASSERT_TRUE(run_in(dir, {"S", model, std::nullopt, 100, std::nullopt}, keep, sidecar)) << server->log();
  // The running model asked for by name: the live road, under "S-v2".
  ASSERT_TRUE(run_in(dir, {"S", model, model, 200, std::nullopt}, keep, sidecar)) << server->log();
  // No model asked for: the live road, with no model key.
  ASSERT_TRUE(run_in(dir, {"S", std::nullopt, std::nullopt, 300, std::nullopt}, keep, sidecar)) << server->log();

  // The version saved above plus one from each of the three runs.
  const auto entry = archive::read_sidecar(dir, "S");
  ASSERT_EQ(entry->versions.size(), 4u);
  // The last run names no model, so its version must have no key rather than a guessed one.
  const std::vector<std::optional<std::string>> keys = {model, model, std::nullopt};
  // Starts at 1 to pass over the version that was saved by hand. The runs used the times 100, 200
  // and 300, so i * 100 also proves that they were stored in order.
  for (size_t i = 1; i < 4; ++i) {
    const auto& v = entry->versions[i];
    // Looks for one distinctive word and not the whole sentence, since a real model may differ in
    // punctuation or capitals.
    EXPECT_NE(v.text.find("report"), std::string::npos) << v.text;
    EXPECT_EQ(v.model_key, keys[i - 1]) << i;
    EXPECT_EQ(v.transcribed_at, static_cast<int64_t>(i * 100));
  }
  EXPECT_TRUE(logged("session=S re-transcribed via "));
  // Marks a run that took the live road, which the archive road's log line does not carry.
  EXPECT_TRUE(logged("(live) in "));
  EXPECT_NE(server->log().find("S-v2"), std::string::npos) << server->log();
}

}  // namespace
}  // namespace brindor::history::retranscribe
