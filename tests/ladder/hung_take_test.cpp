// A whole take whose sidecar stops answering: the real voice-server frozen
// with SIGSTOP, the attempt's client ceiling fires, the hung process is
// killed and respawned once, and the clip waits in the failed-clip store.
// Also: a transcription that throws still ends its take.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <latch>

#include "app/app_retry_host.h"
#include "dictation/attempt_ladder.h"
#include "dictation/failure_supervision.h"
#include "history/pending.h"
#include "inference/supervisor.h"
#include "scripted_host.h"
#include "sidecar_fixture.h"
#include "take_rig.h"

namespace brindor::ladder::test {
namespace {

using namespace std::chrono_literals;
using dictation::test::eventually;
using dictation::test::TakeRig;

// Runs the take's failure supervision and then says so.
class SignallingSupervisor final : public dictation::FailureSupervisor {
 public:
  explicit SignallingSupervisor(std::shared_ptr<dictation::FailureSupervisor> inner)
      : FailureSupervisor(nullptr), inner_(std::move(inner)) {}
  dictation::HungVerdict supervise_hung(const ClientError& failure, uint64_t generation, uint8_t attempt) override {
    return inner_->supervise_hung(failure, generation, attempt);
  }
  void after_failure(const shell::AppHandle& app, const dictation::FailureReport& report) override {
    inner_->after_failure(app, report);
    done_.count_down();
  }
  bool wait_done(std::chrono::milliseconds limit) {
    return eventually([&] { return done_.try_wait(); }, limit);
  }

 private:
  std::shared_ptr<dictation::FailureSupervisor> inner_;
  std::latch done_{1};
};

std::optional<history::pending::PendingClip> pending_clip(const std::string& session) {
  for (auto& clip : history::pending::list()) {
    if (clip.session_id == session) return clip;
  }
  return std::nullopt;
}

// Starts a take, feeds it, stops it and waits for the session to end.
std::string take(TakeRig& rig, std::chrono::milliseconds limit) {
  EXPECT_TRUE(rig.invoke("start_recording").has_value());
  const auto session = rig.ctx->state->snapshot().session_id.value_or("");
  EXPECT_TRUE(rig.feed(dictation::test::tone(600)));
  EXPECT_TRUE(rig.invoke("stop_recording").has_value());
  EXPECT_TRUE(eventually([&] { return rig.idle(); }, limit));
  return session;
}

TEST(HungTake, AFrozenSidecarIsKilledAndRespawnedOnceAndTheClipWaitsForARetry) {
  inference::test::LogCapture log;
  TakeRig rig;
  const uint16_t port = inference::test::free_port();
  auto sidecar = std::make_shared<inference::InferenceProcess>(inference::test::voice_server_path(), "127.0.0.1", port);
  sidecar->attach_runtime(rig.runtime);
  const auto data = rig.home.path() / "sidecar";
  std::filesystem::create_directories(data);
  sidecar->set_env({{"MERLOW_BACKEND", "mlx_local"},
                    {"MERLOW_MODELS_DIR", (data / "models").string()},
                    {"MERLOW_BIASING_PATH", (data / "vocab.json").string()}});
  rig.ctx->sidecar = sidecar;
  rig.ctx->config.server_url = fmt::format("ws://127.0.0.1:{}/ws/transcribe", port);
  rig.services->engine = std::make_shared<dictation::SidecarEngine>(sidecar);
  rig.start();

  const auto app = rig.shell.handle();
  auto supervisor = std::make_shared<inference::Supervisor>(app, sidecar, rig.runtime, nullptr,
                                                            [sidecar] { return inference::EnvList{}; });
  supervisor->install_exit_monitor();
  {
    auto ops = sidecar->lock_ops();
    ASSERT_TRUE(sidecar->spawn_locked(ops).has_value());
  }
  ASSERT_TRUE(sidecar->wait_ready().has_value()) << log.dump();

  auto host = std::make_shared<app::AppRetryHost>(app, sidecar, supervisor, rig.runtime);
  host->keep_into(rig.takes);
  dictation::attempt_ladder::LadderLimits limits;
  limits.fallback_ceiling = 1500ms;
  // No take runs yet: the context's parts are swapped for the ones over the live shell.
  rig.takes->services.transcriber = std::make_shared<dictation::attempt_ladder::LadderTranscriber>(host, limits);
  auto watched = std::make_shared<SignallingSupervisor>(
      std::make_shared<dictation::SidecarFailureSupervisor>(rig.telemetry, host, sidecar, supervisor));
  rig.takes->services.supervisor = watched;

  const pid_t frozen = *sidecar->child_pid();
  const uint64_t generation = sidecar->generation();
  ASSERT_EQ(::kill(frozen, SIGSTOP), 0);

  const std::string session = take(rig, 60s);
  ASSERT_FALSE(session.empty());

  // The attempt timed out on the client's ceiling and the clip was kept.
  auto clip = pending_clip(session);
  ASSERT_TRUE(clip.has_value()) << log.dump();
  EXPECT_EQ(clip->error_code, "timeout");
  EXPECT_TRUE(std::filesystem::exists(history::pending::wav_path_for(session)));
  EXPECT_TRUE(log.contains(fmt::format("session={} ladder: on-device guard (timeout) on None: no terminal frame from "
                                       "the sidecar within 1.5 s",
                                       session)))
      << log.dump();
  const auto errors = rig.payloads("voice_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("timeout"), std::string::npos) << errors[0];

  // The frozen process was killed on the attempt's word and replaced once.
  EXPECT_EQ(log.count(fmt::format("inference: killing the hung sidecar (pid=Some({}), generation {}) and respawning "
                                  "it through the auto-respawn budget: the client ceiling (the fallback ceiling) "
                                  "fired on attempt 1 while the sidecar was alive",
                                  frozen, generation)),
            1u)
      << log.dump();
  EXPECT_TRUE(inference::test::group_gone(frozen));
  ASSERT_TRUE(eventually([&] { return sidecar->is_ready() && sidecar->child_pid() != frozen; }, 30s)) << log.dump();
  EXPECT_EQ(sidecar->generation(), generation + 1);
  ASSERT_TRUE(watched->wait_done(30s));
  ASSERT_TRUE(eventually([&] { return !sidecar->is_respawning(); }, 15s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after"), 1u) << log.dump();
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after Hung"), 1u);
  EXPECT_EQ(log.count("inference: auto-respawn suppressed"), 0u) << log.dump();
  EXPECT_EQ(sidecar->generation(), generation + 1);
  EXPECT_TRUE(rig.idle());

  // The new sidecar serves.
  EXPECT_TRUE(sidecar->probe_responsive(5s));
  sidecar->shutdown();
}

// The take's claim on the recorder is given back even when the
// transcription throws: the clip is kept as a failure and the recorder idles.
TEST(HungTake, ATranscriptionThatThrowsStillEndsTheTake) {
  TakeRig rig;
  auto host = std::make_shared<ScriptedHost>();
  host->throw_in_transcribe = true;
  rig.services->transcriber = std::make_shared<dictation::attempt_ladder::LadderTranscriber>(host);
  rig.start();

  const std::string session = take(rig, 20s);
  ASSERT_FALSE(session.empty());
  EXPECT_TRUE(rig.idle());
  auto clip = pending_clip(session);
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->error_code, "transcribe_failed");
  const auto states = rig.payloads("state_changed");
  ASSERT_FALSE(states.empty());
  EXPECT_NE(states.back().find("\"idle\""), std::string::npos) << states.back();
}

// A retry holds its claim as a scope guard: leaving the scope by an
// exception after the ladder ran gives the recorder back.
TEST(HungTake, ARetryClaimIsGivenBackWhenItsScopeIsLeftByAnException) {
  state::AppState recorder;
  ScriptedHost host;
  host.attempts = {transcript("text")};
  try {
    auto claim = recorder.try_start_retry("20250101-000000.000Z");
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(recorder.recorder(), state::RecorderState::Transcribing);
    auto out = dictation::attempt_ladder::transcribe_first_attempt(std::vector<uint8_t>(64), host, "s", "en", "ws://x/ws");
    ASSERT_TRUE(out.result.has_value());
    throw std::runtime_error("the delivery failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(recorder.is_idle());
}

}  // namespace
}  // namespace brindor::ladder::test
