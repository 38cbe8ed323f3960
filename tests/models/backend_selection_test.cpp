// Choosing the engine, tier and model: refusals save nothing, a choice is
// saved and the sidecar restarted under the onboarding lock, and a pending
// first-run model is let go once.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "downloads_fixture.h"
#include "models/backend_selection.h"
#include "secrets/secrets_fixture.h"

namespace brindor::models::backend_selection {
namespace {

using core::config::Flavour;
using core::secrets::BackendChoice;
using test::RecordingHost;

// Reads in binary mode so that a comparison covers the exact bytes. A file that cannot be opened
// gives an empty string, which would make two failed reads look equal; the refusal test has
// therefore already saved a choice when it first calls this.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SelectBackendTest : public core::secrets::testing::SecretsTest {
 protected:
  // Counts restarts and notes whether the onboarding lock was held then.
  Restart counting_restart(std::expected<void, std::string> answer = {}) {
    // The answer is captured by value and the fixture by pointer, so the callable may outlive this
    // call but not the test.
    return [this, answer] {
      ++restarts;
      // The probe needs a thread of its own, since a thread that already holds a standard mutex
      // may not call try_lock on it. Joining at once makes the result visible to the test before
      // the restart returns.
      std::thread([this] {
        const bool free = host.library.reconcile.try_lock();
        if (free) host.library.reconcile.unlock();
        lock_held_at_restart = !free;
      }).join();
      return answer;
    };
  }

  // A failed ASSERT in here leaves this helper alone; the calling test goes on.
  void save_a_first_choice() {
    ASSERT_TRUE(core::secrets::apply_backend_selection({"mlx_local", "accurate", "large-v3"}, false, Flavour::Developer));
  }

  RecordingHost host{"127.0.0.1:1"};
  int restarts = 0;
  // Empty until a restart has run, so comparing it with true fails both when the lock was free and
  // when no restart happened.
  std::optional<bool> lock_held_at_restart;
};

TEST_F(SelectBackendTest, EveryRefusalLeavesTheSettingsFileByteForByte) {
  struct Case {
    BackendChoice choice;
    Flavour flavour;
    std::string key;
    std::string refusal;
  };
  // Names are matched with their case, so MLX_LOCAL and Balanced are refused. The Production and
  // Audit rows have a key stored, which shows that the flavour alone refuses the cloud. A key of
  // blanks, tabs and newlines counts as no key.
  const std::vector<Case> cases = {
      {{"mlx", "fast", {}}, Flavour::Developer, "k", "unknown backend: mlx"},
      {{"MLX_LOCAL", "fast", {}}, Flavour::Developer, "k", "unknown backend: MLX_LOCAL"},
      {{"mlx_local", "Balanced", {}}, Flavour::Developer, "k", "unknown tier: Balanced"},
      {{"cohere_api", "turbo", {}}, Flavour::Developer, "k", "unknown tier: turbo"},
      {{"cohere_api", "fast", {}}, Flavour::Production, "k", "Cloud transcription is only available in Brindor Dev."},
      {{"cohere_api", "fast", {}}, Flavour::Audit, "k", "Cloud transcription is only available in Brindor Dev."},
      {{"cohere_api", "fast", {}}, Flavour::Developer, "", "Save a Cohere API key before switching to cloud."},
      {{"cohere_api", "fast", {}}, Flavour::Developer, " \t\n", "Save a Cohere API key before switching to cloud."},
  };
  save_a_first_choice();
  // With an intent pending, a refusal that let it go would announce that, and the check for no
  // events at the end would catch it.
  ASSERT_TRUE(core::secrets::set_onboarding_model("base.en"));
  const std::string before = bytes_of(file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal + " / " + c.choice.backend);
    // The keychain entry outlives a turn of the loop, so it is set again for each case.
    keychain_.put(service(), core::secrets::kKeychainAccount, c.key);
    auto answer = select_backend(host, counting_restart(), c.choice, c.flavour);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.refusal);
    EXPECT_EQ(bytes_of(file()), before);
  }
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(host.events().empty());
}

TEST_F(SelectBackendTest, AChoiceIsSavedAsTomllibReadsItAndRestartsOnceUnderTheLock) {
  // Leaves large-v3 as the stored model key, so the empty key expected below proves that a choice
  // without a model overwrites the old key and does not merely skip it.
  save_a_first_choice();
  auto answer = select_backend(host, counting_restart(), {"mlx_local", "fast", std::nullopt}, Flavour::Production);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(lock_held_at_restart, true);
  const auto doc = core::secrets::testing::python_view(file());
  EXPECT_EQ(doc["backend"]["selected"], "mlx_local");
  EXPECT_EQ(doc["model"]["tier"], "fast");
  EXPECT_EQ(doc["model"]["key"], "") << "no model key: the sidecar gets the tier alone";
  EXPECT_TRUE(host.events().empty()) << "no intent was pending";
  EXPECT_FALSE(warned("intent cleared"));
}

// The same engine and flavour as the last rows of the refusal table; the stored key is what turns
// the refusal into a saved choice.
TEST_F(SelectBackendTest, TheCloudEngineInADeveloperBuildWithAKey) {
  keychain_.put(service(), core::secrets::kKeychainAccount, "a-key");
  ASSERT_TRUE(select_backend(host, counting_restart(), {"cohere_api", "balanced", std::nullopt}, Flavour::Developer));
  EXPECT_EQ(core::secrets::load().backend.selected, "cohere_api");
  EXPECT_EQ(restarts, 1);
}

TEST_F(SelectBackendTest, APendingFirstRunModelIsClearedLoggedAndAnnouncedOnce) {
  ASSERT_TRUE(core::secrets::set_onboarding_model("base.en"));
  ASSERT_TRUE(select_backend(host, counting_restart(), {"mlx_local", "balanced", "small.en"}, Flavour::Production));
  EXPECT_EQ(core::secrets::load().onboarding.pending_model_key, "");
  EXPECT_EQ(core::secrets::load().model.key, "small.en");
  // Comparing with a list of one payload checks the number of announcements as well as the text.
  EXPECT_EQ(host.event_payloads("onboarding_model_status"),
            std::vector<std::string>{R"({"key":null,"phase":"idle","pct":null,"message":null})"});
  const auto lines = messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kIntentCleared)), 1);

  ASSERT_TRUE(select_backend(host, counting_restart(), {"mlx_local", "fast", std::nullopt}, Flavour::Production));
  // The recorder keeps the events of both calls, so a total of one means that the second added
  // none.
  EXPECT_EQ(host.events().size(), 1u) << "a second choice finds no intent";
}

// The choice is saved before the restart and is not rolled back when the restart fails. A fresh
// file has the tier balanced, so finding accurate can only come from this call.
TEST_F(SelectBackendTest, ARestartThatFailsIsAnsweredAndTheChoiceStaysSaved) {
  auto answer = select_backend(host, counting_restart(std::unexpected("sidecar did not become ready")),
                               {"mlx_local", "accurate", "large-v3"}, Flavour::Production);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "sidecar did not become ready");
  EXPECT_EQ(core::secrets::load().model.tier, "accurate");
}

TEST_F(SelectBackendTest, ASelectionWaitsForAReconcileThatHoldsTheLock) {
  std::unique_lock reconcile(host.library.reconcile);
  std::atomic<bool> finished{false};
  std::thread selection([&] {
    // EXPECT and not ASSERT, because an ASSERT would return from the lambda before finished is
    // set.
    EXPECT_TRUE(select_backend(host, [] { return std::expected<void, std::string>{}; },
                               {"mlx_local", "fast", std::nullopt}, Flavour::Production));
    finished = true;
  });
  // Gives the other thread time to reach the lock; without the pause the two checks below could
  // pass before the selection had begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // These stay EXPECT as well: returning here would destroy a thread that is still joinable, which
  // ends the whole process.
  EXPECT_FALSE(finished.load());
  EXPECT_EQ(core::secrets::load().model.tier, "balanced") << "nothing saved while the reconcile runs";
  reconcile.unlock();
  selection.join();
  EXPECT_EQ(core::secrets::load().model.tier, "fast");
}

}  // namespace
}  // namespace brindor::models::backend_selection
