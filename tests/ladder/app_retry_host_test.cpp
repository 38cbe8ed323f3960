// The application's retry host against the test stand-in sidecar: engine
// swaps and their refusal during model downloads, the engine check, and the
// kill of a hung sidecar with its one respawn.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "dictation/attempt_ladder.h"
#include "host_rig.h"

namespace brindor::ladder::test {
namespace {

using inference::test::eventually;

// Signal 0 delivers nothing and only asks whether the process exists; a child that has exited but
// is not yet reaped still counts as existing.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class AppRetryHostTest : public HostRig {};

TEST_F(AppRetryHostTest, SwapsAndRestartsAreRefusedWhileAModelDownloadsAndTheSavedEngineComesBackAfter) {
  ASSERT_NO_FATAL_FAILURE(start_sidecar(inference::test::stub_path()));
  // Taken before the refusals: an unchanged pid shows that no swap happened, a changed one that
  // the restore did.
  const pid_t before = *sidecar->child_pid();
  supervisor->model_download_started();

  // A refused swap to a named engine and a refused restart are dropped and leave no restart
  // pending. The swap without a key, which restores the saved selection, is refused with the same
  // text but remembered as pending.
  EXPECT_EQ(host->swap_engine("parakeet-small"), std::unexpected(std::string("model download in progress")));
  EXPECT_FALSE(supervisor->deferral().restart_pending());
  EXPECT_EQ(host->restart_in_place(), std::unexpected(std::string("model download in progress")));
  EXPECT_FALSE(supervisor->deferral().restart_pending());
  EXPECT_EQ(host->swap_engine(std::nullopt), std::unexpected(std::string("model download in progress")));
  EXPECT_TRUE(supervisor->deferral().restart_pending());

  // Nothing reached the sidecar.
  EXPECT_EQ(sidecar->child_pid(), before);
  EXPECT_FALSE(sidecar->env_value("MERLOW_MODEL_KEY").has_value());

  // Through the ladder the refusal is the engine-not-running error of the pinned rung.
  std::atomic<bool> swapped{false};
  // parakeet-small is the pinned engine, so the ladder has to swap before it can transcribe. The
  // swap is refused, which leaves zero attempts while engine_swapped is still set.
  auto out = dictation::attempt_ladder::transcribe_ladder(std::vector<uint8_t>(64), dictation::attempt_ladder::kHotkeyRetry, *host, "s1", "en",
                                             "ws://127.0.0.1:9/ws/transcribe", swapped, "parakeet-small", false);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().display(), "transcription engine is not running: model download in progress");
  EXPECT_TRUE(out.engine_swapped);
  EXPECT_EQ(out.attempts, 0);

  // The restore asked for meanwhile happens once the download ends.
  supervisor->model_download_ended();
  // Readiness alone could already hold for the old child, so the wait also asks for a new pid.
  EXPECT_TRUE(eventually([&] { return sidecar->is_ready() && sidecar->child_pid() != before; })) << log.dump();
  EXPECT_FALSE(supervisor->deferral().restart_pending());
}

TEST_F(AppRetryHostTest, ASwapPinsTheOnDeviceEngineAndTheCheckReadsTheEnvironment) {
  ASSERT_NO_FATAL_FAILURE(start_sidecar(inference::test::stub_path()));
  const pid_t before = *sidecar->child_pid();

  ASSERT_TRUE(host->swap_engine("parakeet-small").has_value()) << log.dump();
  EXPECT_TRUE(sidecar->is_ready());
  EXPECT_NE(sidecar->child_pid(), before);
  // The key is compared whole and untrimmed: neither a prefix nor a trailing space matches.
  EXPECT_TRUE(host->sidecar_runs_engine("parakeet-small"));
  EXPECT_FALSE(host->sidecar_runs_engine("parakeet"));
  EXPECT_FALSE(host->sidecar_runs_engine("parakeet-small "));
  EXPECT_TRUE(log.contains("inference: swapping engine for the ladder (parakeet-small)"));

  struct Case {
    inference::EnvList env;
    bool runs;
  };
  // Both variables have to fit: for key k, mlx_local answers true, while cohere_api, a missing
  // backend or a missing key answers false.
  const Case cases[] = {
      {{{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MODEL_KEY", "k"}}, true},
      {{{"MERLOW_BACKEND", "cohere_api"}, {"MERLOW_MODEL_KEY", "k"}}, false},
      {{{"MERLOW_MODEL_KEY", "k"}}, false},
      {{{"MERLOW_BACKEND", "mlx_local"}}, false},
  };
  for (const auto& c : cases) {
    // No spawn is asked for here, so the answer follows the environment as it is set now, not the
    // one the child was started with.
    sidecar->set_env(c.env);
    EXPECT_EQ(host->sidecar_runs_engine("k"), c.runs) << c.env.size();
  }

  // No key: the saved selection, which names no model here.
  ASSERT_TRUE(host->swap_engine(std::nullopt).has_value()) << log.dump();
  EXPECT_TRUE(log.contains("inference: swapping engine for the ladder (saved selection)"));
  EXPECT_FALSE(host->sidecar_runs_engine("parakeet-small"));
  EXPECT_TRUE(host->restart_in_place().has_value());
  EXPECT_TRUE(log.contains("inference: restarting the unresponsive sidecar in place for the ladder"));
}

TEST_F(AppRetryHostTest, TheHungKillSparesAReplacedChildAndRespawnsTheOneTheAttemptHungOnOnce) {
  ASSERT_NO_FATAL_FAILURE(start_sidecar(inference::test::stub_path()));
  const pid_t hung = *sidecar->child_pid();
  // Identifies the child that an attempt ran on; the kill below goes ahead only while this number
  // is still the running one.
  const uint64_t generation = host->sidecar_generation();
  EXPECT_EQ(generation, sidecar->generation());

  // An attempt that ran on an earlier child: the one running now is left alone.
  EXPECT_FALSE(host->respawn_hung_sidecar("stale", generation - 1));
  EXPECT_TRUE(alive(hung));
  EXPECT_EQ(sidecar->child_pid(), hung);
  EXPECT_TRUE(log.contains(fmt::format(
      "inference: not killing the sidecar: the attempt hung on generation {} and generation {} is running now",
      generation - 1, generation)));

  // Unlike a swap, the kill is not refused during a download; the one started here is the count of
  // 1 in the warning.
  supervisor->model_download_started();
  ASSERT_TRUE(host->respawn_hung_sidecar("the client ceiling fired", generation));
  EXPECT_TRUE(log.contains("inference: killing the hung sidecar with 1 model download(s) in flight; they die with "
                           "it (the model directory may need a re-download)"));
  EXPECT_TRUE(inference::test::group_gone(hung));
  ASSERT_TRUE(eventually([&] { return sidecar->is_ready() && sidecar->child_pid() != hung; })) << log.dump();
  // One kill gives one new child, so the number rises by exactly one.
  EXPECT_EQ(sidecar->generation(), generation + 1);
  // Waits until the last status is running before the list is copied, so that the earlier starting
  // status is already in it.
  EXPECT_TRUE(eventually([&] {
    auto s = statuses();
    return !s.empty() && s.back() == kRunning;
  }));
  const auto seen = statuses();
  EXPECT_NE(std::find(seen.begin(), seen.end(), kStarting), seen.end());

  // The kill claimed its exit: neither the exit monitor nor a second kill recovers it again.
  EXPECT_FALSE(host->respawn_hung_sidecar("again", generation));
  // Leaves the exit monitor time for a late second recovery, which would raise the count of
  // respawn lines above 1.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count("inference: auto-respawning sidecar after Hung"), 1u) << log.dump();
  EXPECT_EQ(log.count("between requests; noticed by the exit monitor"), 0u);
  supervisor->model_download_ended();
}

TEST_F(AppRetryHostTest, HungFactsSeeAnExitedChildAndTheSpentBudget) {
  ASSERT_NO_FATAL_FAILURE(start_sidecar(inference::test::stub_path()));
  auto facts = host->hung_facts();
  EXPECT_FALSE(facts.no_live_child);
  EXPECT_FALSE(facts.respawn_budget_spent);
  EXPECT_EQ(facts.generation, sidecar->generation());

  const pid_t pid = *sidecar->child_pid();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(inference::test::group_gone(pid));
  EXPECT_TRUE(host->hung_facts().no_live_child);
  // The read handed the exit to recovery, which spends the window's respawn.
  EXPECT_TRUE(eventually([&] { return sidecar->is_ready(); })) << log.dump();
  // The facts are a snapshot, so they are read again after the recovery: a live child is back, but
  // that one respawn has used up the budget.
  facts = host->hung_facts();
  EXPECT_FALSE(facts.no_live_child);
  EXPECT_TRUE(facts.respawn_budget_spent);
}

}  // namespace
}  // namespace brindor::ladder::test
