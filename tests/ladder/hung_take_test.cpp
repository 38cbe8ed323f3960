// A whole take whose sidecar stops answering: the real voice-server frozen
// with SIGSTOP, the attempt's client ceiling fires, the hung process is
// killed and respawned once, and the clip waits in the failed-clip store;
// the paste chord then retries it, into the front application and the
// history.
// Also: a transcription that throws still ends its take.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstring>
#include <latch>

#include "app/hosts/app_retry_host.h"
#include "app/hosts/paste_chord_hosts.h"
#include "dictation/transcript_handler.h"
#include "history/history.h"
#include "platform/sim/sim_workspace.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"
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
  // The base is built with a null argument; the two overrides below pass their work to inner_.
  explicit SignallingSupervisor(std::shared_ptr<dictation::FailureSupervisor> inner)
      : FailureSupervisor(nullptr), inner_(std::move(inner)) {}
  dictation::HungVerdict supervise_hung(const ClientError& failure, uint64_t generation, uint8_t attempt) override {
    return inner_->supervise_hung(failure, generation, attempt);
  }
  // The latch drops only after the inner supervisor has returned, so a test that gets past
  // wait_done sees the finished effects of the supervision, not its beginning.
  void after_failure(const shell::AppHandle& app, const dictation::FailureReport& report) override {
    inner_->after_failure(app, report);
    done_.count_down();
  }
  // std::latch has no wait with a time limit, so its state is polled; false means the limit passed
  // first.
  bool wait_done(std::chrono::milliseconds limit) {
    return eventually([&] { return done_.try_wait(); }, limit);
  }

 private:
  std::shared_ptr<dictation::FailureSupervisor> inner_;
  // A latch of one cannot be raised again, so one wrapper serves a single failed take.
  std::latch done_{1};
};

// The real voice-server supervised over the rig's shell, with the
// application's retry host behind the take's ladder and the paste chord.
struct LiveSidecar {
  std::shared_ptr<inference::InferenceProcess> process;
  std::shared_ptr<inference::Supervisor> supervisor;
  std::shared_ptr<app::hosts::AppRetryHost> host;
  // The same object the take's services call, kept here so that a test can wait on it.
  std::shared_ptr<SignallingSupervisor> watched;
};

// Call before rig.start(); finish with start_live() after it.
std::shared_ptr<inference::InferenceProcess> prepare_sidecar(TakeRig& rig) {
  // One port goes both to the process and into the server URL below; the take would find no server
  // if the two differed.
  const uint16_t port = inference::test::free_port();
  auto sidecar = std::make_shared<inference::InferenceProcess>(inference::test::voice_server_path(), "127.0.0.1", port);
  sidecar->attach_runtime(rig.runtime);
  const auto data = rig.home.path() / "sidecar";
  std::filesystem::create_directories(data);
  // Both paths lie under the rig's home directory, which keeps each test's sidecar data apart from
  // that of other runs.
  sidecar->set_env({{"MERLOW_BACKEND", "mlx_local"},
                    {"MERLOW_MODELS_DIR", (data / "models").string()},
                    {"MERLOW_BIASING_PATH", (data / "vocab.json").string()}});
  rig.ctx->sidecar = sidecar;
  rig.ctx->config.server_url = fmt::format("ws://127.0.0.1:{}/ws/transcribe", port);
  rig.services->engine = std::make_shared<dictation::SidecarEngine>(sidecar);
  return sidecar;
}

// Brings the parts up in dependency order: supervisor, process, readiness, retry host, and only
// then the swap into the take's services. Failures are reported with EXPECT, since a function that
// returns a value cannot use ASSERT.
LiveSidecar start_live(TakeRig& rig, std::shared_ptr<inference::InferenceProcess> sidecar,
                       const dictation::attempt_ladder::LadderLimits& limits, inference::test::LogCapture& log) {
  LiveSidecar live;
  live.process = sidecar;
  const auto app = rig.shell.handle();
  live.supervisor = std::make_shared<inference::Supervisor>(app, sidecar, rig.runtime, nullptr,
                                                            [sidecar] { return inference::EnvList{}; });
  // Installed before the spawn so that the child is watched from its first moment.
  live.supervisor->install_exit_monitor();
  {
    // The lock is what spawn_locked requires as proof of exclusive use. The inner block gives it
    // back before the wait for readiness begins.
    auto ops = sidecar->lock_ops();
    EXPECT_TRUE(sidecar->spawn_locked(ops).has_value());
  }
  EXPECT_TRUE(sidecar->wait_ready().has_value()) << log.dump();
  // Being ready and having a model loaded are separate states; a take started between them could
  // fail for a reason other than the one under test.
  EXPECT_TRUE(eventually([&] { return sidecar->loaded_model_key().has_value(); }, 10s)) << log.dump();
  live.host = std::make_shared<app::hosts::AppRetryHost>(app, sidecar, live.supervisor, rig.runtime);
  live.host->keep_into(rig.takes);
  // No take runs yet: the context's parts are swapped for the ones over the live shell.
  rig.takes->services.transcriber = std::make_shared<dictation::attempt_ladder::LadderTranscriber>(live.host, limits);
  // The wrapper goes around the real supervisor, so the take gets the genuine decision while the
  // test gets its signal.
  live.watched = std::make_shared<SignallingSupervisor>(
      std::make_shared<dictation::SidecarFailureSupervisor>(rig.telemetry, live.host, sidecar, live.supervisor));
  rig.takes->services.supervisor = live.watched;
  rig.ctx->supervisor = live.supervisor;
  rig.ctx->retry_host = live.host;
  rig.ctx->takes = rig.takes;
  return live;
}

// An empty answer means that no clip of this session waits, which is also how a test sees that a
// retry has cleared it.
std::optional<history::pending::PendingClip> pending_clip(const std::string& session) {
  for (auto& clip : history::pending::list()) {
    if (clip.session_id == session) return clip;
  }
  return std::nullopt;
}

// Starts a take, feeds it, stops it and waits for the session to end.
std::string take(TakeRig& rig, std::chrono::milliseconds limit) {
  // The session id is read while the take is still running. If nothing started, the id is empty,
  // and callers assert on that before they look for a clip.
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
  auto sidecar = prepare_sidecar(rig);
  rig.start();
  dictation::attempt_ladder::LadderLimits limits;
  // The ceiling is cut to 1.5 s so that the hang is noticed quickly; the default is 195 s, longer
  // than the 60 s this test gives the take. The same figure shows up in the expected log line.
  limits.fallback_ceiling = 1500ms;
  auto live = start_live(rig, sidecar, limits, log);
  auto& watched = live.watched;

  // Both values are read before the freeze, because afterwards the same calls describe the
  // replacement.
  const pid_t frozen = *sidecar->child_pid();
  const uint64_t generation = sidecar->generation();
  // SIGSTOP cannot be caught or ignored. The process stays alive but stops answering, which makes
  // this a hang and not an exit.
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
  // One failed attempt must surface as a single error event, with no second one from the kill or
  // the respawn.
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
  // Readiness alone would not do, as it could still describe the old process; the changed pid
  // shows that the answer comes from the replacement.
  ASSERT_TRUE(eventually([&] { return sidecar->is_ready() && sidecar->child_pid() != frozen; }, 30s)) << log.dump();
  EXPECT_EQ(sidecar->generation(), generation + 1);
  // Supervision and respawn both have to be over before the counts below mean anything.
  ASSERT_TRUE(watched->wait_done(30s));
  ASSERT_TRUE(eventually([&] { return !sidecar->is_respawning(); }, 15s));
  // The checks that follow assert that something did not happen, so a second respawn gets a moment
  // to show itself first.
  std::this_thread::sleep_for(300ms);
  // This prefix matches a respawn for whatever cause, the next line only one after a hang. Both
  // being 1 means the killed child's exit did not cause another respawn on top.
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after"), 1u) << log.dump();
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after Hung"), 1u);
  EXPECT_EQ(log.count("inference: auto-respawn suppressed"), 0u) << log.dump();
  EXPECT_EQ(sidecar->generation(), generation + 1);
  EXPECT_TRUE(rig.idle());

  // The new sidecar serves.
  EXPECT_TRUE(sidecar->probe_responsive(5s));
  sidecar->shutdown();
}

// Freezes the sidecar for one take, then waits until its replacement serves.
std::string take_on_frozen_sidecar(TakeRig& rig, LiveSidecar& live, const std::vector<int16_t>& speech,
                                   inference::test::LogCapture& log) {
  // Remembered before the freeze so that the wait below can tell the replacement from the process
  // that was stopped.
  const pid_t frozen = *live.process->child_pid();
  EXPECT_EQ(::kill(frozen, SIGSTOP), 0);
  EXPECT_TRUE(rig.invoke("start_recording").has_value());
  const auto session = rig.ctx->state->snapshot().session_id.value_or("");
  EXPECT_TRUE(rig.feed(speech));
  EXPECT_TRUE(rig.invoke("stop_recording").has_value());
  EXPECT_TRUE(eventually([&] { return rig.idle(); }, 60s));
  // Waiting for the supervisor first puts the kill decision behind us; the polls after it then
  // follow the respawn to its end.
  EXPECT_TRUE(live.watched->wait_done(30s));
  EXPECT_TRUE(eventually(
      [&] {
        // There may be no child for a while between the kill and the respawn, so the pid is tested
        // before it is read.
        const auto pid = live.process->child_pid();
        return pid && *pid != frozen && live.process->is_ready();
      },
      30s))
      << log.dump();
  EXPECT_TRUE(eventually([&] { return !live.process->is_respawning(); }, 15s));
  // The caller goes on to retry the clip on this sidecar, so a model has to be loaded by the time
  // this returns.
  EXPECT_TRUE(eventually([&] { return live.process->loaded_model_key().has_value(); }, 10s)) << log.dump();
  return session;
}

// Returns an empty vector when no speech could be synthesized, which the caller turns into a
// skipped test.
std::vector<int16_t> spoken(TakeRig& rig, const char* sentence) {
  namespace testkit = voice_server::testkit;
  auto wav = testkit::speak_to_wav(sentence, rig.home.path() / "sentence.wav");
  if (!wav) return {};
  const std::string pcm = testkit::pcm_of_wav(*wav);
  // Two bytes make one sample, so 3200 bytes give 1600 samples; a trailing odd byte would be
  // dropped. Copying the bytes avoids reading the string's storage through a pointer of another
  // type.
  std::vector<int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

TEST(HungTake, AClipThatTimedOutIsRetriedByThePasteChordIntoTheFrontApplicationAndTheHistory) {
  inference::test::LogCapture log;
  TakeRig rig;
  auto speech = spoken(rig, "please send the report to the team by friday morning");
  // The skip comes before a sidecar is prepared or spawned, so there is no process to shut down on
  // this path.
  if (speech.empty()) GTEST_SKIP() << "no flite";
  rig.ctx->transcript_handler = std::make_shared<dictation::PasteIntoActiveApp>(rig.platform);
  auto sidecar = prepare_sidecar(rig);
  rig.start();
  dictation::attempt_ladder::LadderLimits limits;
  limits.fallback_ceiling = 1500ms;
  auto live = start_live(rig, sidecar, limits, log);

  const std::string session = take_on_frozen_sidecar(rig, live, speech, log);
  auto clip = pending_clip(session);
  ASSERT_TRUE(clip.has_value()) << log.dump();
  EXPECT_EQ(clip->error_code, "timeout");

  // The cast is unchecked and relies on the rig's platform being the simulated one.
  auto& front = static_cast<platform::sim::SimWorkspace&>(*rig.platform->workspace);
  app::hosts::press_paste_chord(rig.shell.handle(), *rig.ctx, std::nullopt);
  // The text can arrive before the retry has finished, so idleness is awaited as well; the history
  // and the failed-clip store are read right after this.
  ASSERT_TRUE(eventually([&] { return front.front_text().find("report") != std::string::npos && rig.idle(); }, 60s))
      << log.dump();
  // Single words are looked for instead of the whole sentence, which leaves room for small
  // differences in recognition.
  EXPECT_NE(front.front_text().find("team"), std::string::npos) << front.front_text();
  const auto rows = rig.ctx->history->list(std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].text.find("report"), std::string::npos) << rows[0].text;
  // A delivered retry takes the clip out of the store, so it cannot be delivered a second time
  // from there.
  EXPECT_FALSE(pending_clip(session).has_value());
  sidecar->shutdown();
}

// The take's claim on the recorder is given back even when the
// transcription throws: the clip is kept as a failure and the recorder idles.
TEST(HungTake, ATranscriptionThatThrowsStillEndsTheTake) {
  TakeRig rig;
  auto host = std::make_shared<ScriptedHost>();
  host->throw_in_transcribe = true;
  // Set on rig.services before rig.start(), whereas start_live replaces the transcriber in
  // rig.takes afterwards. No sidecar process is involved here.
  rig.services->transcriber = std::make_shared<dictation::attempt_ladder::LadderTranscriber>(host);
  rig.start();

  const std::string session = take(rig, 20s);
  ASSERT_FALSE(session.empty());
  EXPECT_TRUE(rig.idle());
  auto clip = pending_clip(session);
  ASSERT_TRUE(clip.has_value());
  // The code differs from the "timeout" of a hung sidecar, so a thrown exception is not taken for
  // a hang.
  EXPECT_EQ(clip->error_code, "transcribe_failed");
  const auto states = rig.payloads("state_changed");
  ASSERT_FALSE(states.empty());
  // The last event is checked besides the state itself, because listeners learn only from events
  // that the recorder is free again.
  EXPECT_NE(states.back().find("\"idle\""), std::string::npos) << states.back();
}

// A retry holds its claim as a scope guard: leaving the scope by an
// exception after the ladder ran gives the recorder back.
TEST(HungTake, ARetryClaimIsGivenBackWhenItsScopeIsLeftByAnException) {
  core::state::AppState recorder;
  ScriptedHost host;
  host.attempts = {transcript("text")};
  try {
    // The claim lives inside the try block, so unwinding destroys it before the handler is
    // entered.
    auto claim = recorder.try_start_retry("20250101-000000.000Z");
    ASSERT_TRUE(claim.has_value());
    // Shows that the claim really took the recorder; without this, the idle check at the end would
    // pass even for a claim that did nothing.
    EXPECT_EQ(recorder.recorder(), core::state::RecorderState::Transcribing);
    auto out = dictation::attempt_ladder::transcribe_first_attempt(std::vector<uint8_t>(64), host, "s", "en", "ws://x/ws");
    ASSERT_TRUE(out.result.has_value());
    // Thrown by the test itself, because the ladder turns a host's exception into a result and
    // would not let one out.
    throw std::runtime_error("the delivery failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(recorder.is_idle());
}

}  // namespace
}  // namespace brindor::ladder::test
