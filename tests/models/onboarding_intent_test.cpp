// The onboarding model intent: storing the user's choice, and the mapping of
// a dictation that failed for want of the model while it is on its way.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/bundle.h"
#include "core/secrets.h"
#include "downloads_fixture.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::models::onboarding_intent {
namespace {

using test::RecordingHost;

constexpr std::string_view kKey = "qwen3-asr-1.7b-8bit";

// One row of the mapping table: the failure code and the state of the host going in, then the
// code, message and reconcile calls expected out. A row that leaves out reconciles expects that
// none was made.
struct MapCase {
  std::string name;
  std::string code;
  std::optional<std::string> pending;
  std::optional<downloads::DownloadFrame> entry;
  bool loading = false;
  std::string want_code;
  std::string want_message;
  std::vector<std::string> reconciles;
};

TEST(NotInstalledUi, MapsTheMissingModelWhileThePendingOneIsOnItsWay) {
  const std::string key(kKey);
  // Builds a frame for the pending key. Its last field, "ignored", must not turn up in any
  // message.
  const auto at = [&](std::string phase, std::optional<double> pct) {
    return downloads::DownloadFrame{key, std::move(phase), pct, "ignored"};
  };
  // A percentage is shown in the downloading phase alone, and when it lies within 0 to 100 before
  // rounding: 41.5 gives "42", but 100.4 and -0.2 give an empty message although they would round
  // to 100 and 0. With no frame at all the host is asked to reconcile, and the message is
  // "loading" or empty depending on the flag. Without a pending key, or with a code that is not an
  // exact match, both strings pass through unchanged.
  const std::vector<MapCase> cases = {
      {"a half rounds away from zero", "model_not_installed", key, at("downloading", 41.5), false, "model_downloading",
       "42"},
      {"zero", "model_not_installed", key, at("downloading", 0.0), false, "model_downloading", "0"},
      {"a hundred", "model_not_installed", key, at("downloading", 100.0), false, "model_downloading", "100"},
      {"above a hundred", "model_not_installed", key, at("downloading", 100.4), false, "model_downloading", ""},
      {"below zero", "model_not_installed", key, at("downloading", -0.2), false, "model_downloading", ""},
      {"not finite", "model_not_installed", key, at("downloading", std::numeric_limits<double>::infinity()), false,
       "model_downloading", ""},
      {"no pct yet", "model_not_installed", key, at("downloading", std::nullopt), false, "model_downloading", ""},
      {"verifying", "model_not_installed", key, at("verifying", 80.0), false, "model_downloading", ""},
      {"downloaded and loading", "model_not_installed", key, std::nullopt, true, "model_downloading", "loading",
       {"hotkey"}},
      {"no download and not loading", "model_not_installed", key, std::nullopt, false, "model_downloading", "",
       {"hotkey"}},
      {"no pending model", "model_not_installed", std::nullopt, at("downloading", 10.0), false, "model_not_installed",
       "the original"},
      {"another code", "sidecar_timeout", key, at("downloading", 10.0), false, "sidecar_timeout", "the original"},
      {"a code that only starts the same", "model_not_installed_x", key, std::nullopt, false, "model_not_installed_x",
       "the original"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row, so frames, flags and recorded reconciles do not leak into the next
    // one.
    RecordingHost host("127.0.0.1:1");
    host.pending_key = c.pending;
    // No frame and a frame without a percentage are different states: the first leads to a
    // reconcile, the second does not.
    if (c.entry) host.registry().put(*c.entry);
    host.library.onboarding.set_loading(c.loading);
    auto [code, message] = not_installed_ui(host, c.code, "the original");
    EXPECT_EQ(code, c.want_code);
    EXPECT_EQ(message, c.want_message);
    EXPECT_EQ(host.reconciles(), c.reconciles);
  }
}

// Gives each test its own home folder and a captured log. The home member is constructed before
// SetUp runs, so it is in place by the time the paths are initialised.
class SetOnboardingModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths are process-wide and may already have been set by an earlier test in the same
    // program, hence the guard.
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kProductionId));
    util::log::set_max_level(util::log::Level::Info);
    util::log::install({capture});
  }
  void TearDown() override { util::log::install({}); }

  brindor::testing::TempHome home;
  std::shared_ptr<util::log::CaptureSink> capture = std::make_shared<util::log::CaptureSink>();
};

TEST_F(SetOnboardingModelTest, StoresTheTrimmedKeyStartsAfreshAndReconcilesUnderTheLock) {
  RecordingHost host("127.0.0.1:1");
  // Leftovers of an earlier attempt: a new choice must clear both the error and the loading flag,
  // as checked below.
  host.library.onboarding.set_last_error("an earlier failure");
  host.library.onboarding.set_loading(true);
  // The word the host will answer. set_onboarding_model has to return it as it stands, even though
  // it reports a cleared intent.
  host.reconcile_word = "clear:unknown_key";
  auto word = set_onboarding_model(host, "  \tqwen3-asr-1.7b-8bit \n");
  ASSERT_TRUE(word) << word.error();
  EXPECT_EQ(*word, "clear:unknown_key");
  EXPECT_EQ(core::secrets::load().onboarding.pending_model_key, kKey);
  EXPECT_EQ(host.library.onboarding.last_error(), std::nullopt);
  EXPECT_FALSE(host.library.onboarding.loading());
  // Storing the choice does not itself count as an activation.
  EXPECT_EQ(host.library.onboarding.activations(), 0u);
  EXPECT_TRUE(capture->contains(fmt::format("onboarding: intent set to {}", kKey)));
  // The key passed in starts with two blanks, so an untrimmed key would put two extra blanks after
  // "to" in the log line.
  EXPECT_FALSE(capture->contains("intent set to  ")) << "the padded key was logged";
  EXPECT_EQ(host.reconciles(), std::vector<std::string>{"wizard"});
  // The host notes whether the lock was held at the moment its reconcile was called.
  EXPECT_EQ(host.reconcile_held_lock, true);
}

TEST_F(SetOnboardingModelTest, ABlankKeyChangesNothing) {
  RecordingHost host("127.0.0.1:1");
  host.library.onboarding.set_last_error("kept");
  // Blanks and a tab trim down to nothing, so the key is refused before any state is touched: the
  // earlier error stays, and no reconcile is made.
  auto word = set_onboarding_model(host, " \t ");
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error(), "onboarding model key is empty");
  EXPECT_EQ(core::secrets::load().onboarding.pending_model_key, "");
  EXPECT_EQ(host.library.onboarding.last_error(), "kept");
  EXPECT_TRUE(host.reconciles().empty());
}

}  // namespace
}  // namespace brindor::models::onboarding_intent
