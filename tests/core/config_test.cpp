/*
 * Checks how identifiers and environment variables become settings: flavour and port, numeric
 * parsing, client defaults, the variables removed at launch and the time scale for test runs. The
 * client settings are read through a lookup function backed by a map, so those tests leave the
 * process environment alone. The scrubbing and time scale tests work on the real environment
 * instead. A recurring rule is that unusable text falls back to the default and is not an error.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/bundle.h"
#include "core/config.h"
#include "core/dev_env.h"
#include "support/decimal_comma_locale.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::core::config {
namespace {

using namespace std::chrono_literals;

// The lookup is a plain function and can capture nothing, so its data has to be global.
// std::less<> lets find() take a string_view without building a string.
std::map<std::string, std::string, std::less<>> g_env;
std::optional<std::string> fake_env(std::string_view name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? std::nullopt : std::optional(it->second);
}

ClientConfig read(std::map<std::string, std::string, std::less<>> env) {
  // The whole map is replaced, so no variable carries over from one case to the next.
  g_env = std::move(env);
  return ClientConfig::from_lookup(fake_env, 8765);
}

TEST(Flavour, FromTheIdentifierAlone) {
  EXPECT_EQ(flavour_of(core::bundle::kProductionId), Flavour::Production);
  EXPECT_EQ(flavour_of(core::bundle::kDeveloperId), Flavour::Developer);
  EXPECT_EQ(flavour_of(core::bundle::kAuditId), Flavour::Audit);
  // Production is the fallback for an identifier that is neither the audit one nor ends in the
  // developer suffix.
  EXPECT_EQ(flavour_of("x.audit"), Flavour::Production);  // audit is one exact identifier
  EXPECT_EQ(port_for(core::bundle::kProductionId), 8765);
  EXPECT_EQ(port_for(core::bundle::kDeveloperId), 8766);
  EXPECT_EQ(port_for(core::bundle::kAuditId), 8767);
  // The suffix alone is enough, with nothing in front of it.
  EXPECT_EQ(port_for(".dev"), 8766);
  EXPECT_EQ(port_for("dev"), 8765);  // shorter than four characters
}

TEST(EnvNumbers, UnsignedDecimalsOfTheFieldWidthOnly) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // One leading plus is allowed, but no minus, blank or separator. The maximum is inclusive: with
  // 0xFFFF, 65535 is read and 65536 is refused, not clamped.
  const Case cases[] = {
      {"30", 30}, {"+30", 30}, {"0", 0},  {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"-1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1_0", std::nullopt},
      {"abc", std::nullopt}, {"65535", 65535}, {"65536", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_unsigned(c.text, 0xFFFF), c.value) << c.text;
  EXPECT_EQ(parse_env_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  // One more than UINT64_MAX must be refused; wrapping round would turn it into 0.
  EXPECT_EQ(parse_env_unsigned("18446744073709551616", UINT64_MAX), std::nullopt);
}

TEST(ClientConfig, DefaultsAndEdgeCases) {
  auto d = read({});
  EXPECT_EQ(d.server_url, "ws://127.0.0.1:8765/ws/transcribe");
  EXPECT_EQ(d.language, std::nullopt);
  // Both limits lie 60 seconds after their trigger: 1440 gives 1500 and 120 gives 180. The cases
  // below show the limit moving with the setting, 30 giving 60.
  EXPECT_EQ(d.auto_stop, 1440s);
  EXPECT_EQ(d.auto_stop_limit, 1500s);
  EXPECT_EQ(d.cut_after, 120s);
  EXPECT_EQ(d.cut_limit, 180s);
  EXPECT_EQ(d.min_recording_ms, 150u);
  EXPECT_EQ(d.silence_floor, std::nullopt);
  EXPECT_EQ(d.disk_free_mb, std::nullopt);

  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::chrono::seconds auto_stop, auto_limit, cut, cut_limit;
    std::optional<uint16_t> floor;
  };
  // A bad value affects only its own setting, which returns to its default. The silence floor is
  // 16 bits wide, so 70000 does not fit and stays unset, while +700 is read as 700.
  const Case cases[] = {
      // 0 is read as unset: no instant stop, no loop of empty cuts.
      {{{"MERLOW_AUTO_STOP_SECONDS", "0"}}, 1440s, 1500s, 120s, 180s, std::nullopt},
      {{{"MERLOW_CUT_AFTER_SECONDS", "0"}}, 1440s, 1500s, 120s, 180s, std::nullopt},
      {{{"MERLOW_CUT_AFTER_SECONDS", "+0"}}, 1440s, 1500s, 120s, 180s, std::nullopt},
      {{{"MERLOW_AUTO_STOP_SECONDS", "30"}}, 30s, 60s, 120s, 180s, std::nullopt},
      {{{"MERLOW_AUTO_STOP_SECONDS", "-5"}}, 1440s, 1500s, 120s, 180s, std::nullopt},
      {{{"MERLOW_CUT_AFTER_SECONDS", "30"}}, 1440s, 1500s, 30s, 60s, std::nullopt},
      {{{"MERLOW_CUT_AFTER_SECONDS", "abc"}}, 1440s, 1500s, 120s, 180s, std::nullopt},
      {{{"MERLOW_SILENCE_FLOOR", "70000"}}, 1440s, 1500s, 120s, 180s, std::nullopt},
      {{{"MERLOW_SILENCE_FLOOR", "+700"}}, 1440s, 1500s, 120s, 180s, 700},
  };
  for (const auto& c : cases) {
    auto cfg = read(c.env);
    EXPECT_EQ(cfg.auto_stop, c.auto_stop);
    EXPECT_EQ(cfg.auto_stop_limit, c.auto_limit);
    EXPECT_EQ(cfg.cut_after, c.cut);
    EXPECT_EQ(cfg.cut_limit, c.cut_limit);
    EXPECT_EQ(cfg.silence_floor, c.floor);
  }
  // The text is INT64_MAX, so adding the 60 seconds would overflow the signed count.
  auto big = read({{"MERLOW_AUTO_STOP_SECONDS", "9223372036854775807"}});
  EXPECT_EQ(big.auto_stop_limit.count(), INT64_MAX);  // saturates
  auto taken = read({{"MERLOW_SERVER", "ws://elsewhere"}, {"MERLOW_LANGUAGE", "  "}, {"MERLOW_DISK_FREE_MB", "500"}});
  EXPECT_EQ(taken.server_url, "ws://elsewhere");
  // Blanks are kept as given, neither trimmed nor read as unset.
  EXPECT_EQ(taken.language, "  ");
  EXPECT_EQ(taken.disk_free_mb, 500u);
}

TEST(ClientConfig, RequestSizeWarningFromTheSegmentEstimate) {
  auto capture = std::make_shared<util::log::CaptureSink>();
  // The sink is installed for the whole process, so the test has to take it out again at the end.
  util::log::install({capture});
  struct Case {
    const char* secs;
    bool warns;
  };
  // The warning starts between 1568 and 1569 seconds. The last value is UINT64_MAX, where an
  // estimate that wrapped round could look small and stay silent.
  const Case cases[] = {{"1568", false}, {"1569", true}, {"1440", false}, {"18446744073709551615", true}};
  for (const auto& c : cases) {
    // The sink keeps the lines of earlier cases, so only growth during this read counts as a
    // warning. It also means the 1569 text can still be found after the loop.
    auto before = capture->lines().size();
    read({{"MERLOW_AUTO_STOP_SECONDS", c.secs}});
    bool warned = capture->lines().size() > before;
    EXPECT_EQ(warned, c.warns) << c.secs;
  }
  EXPECT_TRUE(capture->contains(
      "[WARN][brindor::long_recording] MERLOW_AUTO_STOP_SECONDS=1569: a segment can outgrow the sidecar's "
      "52428800-byte request ceiling and fail as audio_too_long"));
  util::log::install({});
}

TEST(DevEnv, ScrubListsByFlavour) {
  // The counts and the fixed positions pin the list, so adding, removing or reordering an entry
  // must be matched here.
  EXPECT_EQ(core::dev_env::production_removals().size(), 52u);
  EXPECT_EQ(core::dev_env::production_removals().front(), "COHERE_API_KEY");
  EXPECT_EQ(core::dev_env::production_removals()[50], "BRINDOR_POSTHOG_URL");
  EXPECT_EQ(core::dev_env::production_removals().back(), "BRINDOR_INFERENCE_PORT");
  // Production removes three more than its own list of 52, a developer build only the audit
  // variables, and an audit build none.
  EXPECT_EQ(core::dev_env::removals_for(Flavour::Production).size(), 55u);
  EXPECT_EQ(core::dev_env::removals_for(Flavour::Developer), core::dev_env::audit_variables());
  EXPECT_TRUE(core::dev_env::removals_for(Flavour::Audit).empty());

  ::setenv("MERLOW_SERVER", "ws://x", 1);
  ::setenv("BRINDOR_UI_AUDIT_TAB", "dictionary", 1);
  // The developer scrub must leave the server override in place, and the production scrub below
  // then finds it still set and removes it.
  core::dev_env::scrub_environment(Flavour::Developer);
  EXPECT_NE(std::getenv("MERLOW_SERVER"), nullptr);
  EXPECT_EQ(std::getenv("BRINDOR_UI_AUDIT_TAB"), nullptr);
  ::setenv("BRINDOR_INFERENCE_PORT", "40123", 1);
  core::dev_env::scrub_environment(Flavour::Production);
  EXPECT_EQ(std::getenv("MERLOW_SERVER"), nullptr);
  EXPECT_EQ(std::getenv("BRINDOR_INFERENCE_PORT"), nullptr);
}

TEST(PortOverride, DeveloperAndAuditOnlyAndOnlyAPortNumber) {
  struct Case {
    std::string_view id;
    std::optional<std::string> text;
    uint16_t port;
  };
  // An override that is refused gives the flavour's own port. That covers 0, 65536, which does not
  // fit 16 bits, the empty text and text with a blank inside.
  const Case cases[] = {
      {core::bundle::kDeveloperId, "40123", 40123},
      {core::bundle::kAuditId, "+40123", 40123},
      {core::bundle::kProductionId, "40123", 8765},  // production never moves
      {core::bundle::kDeveloperId, std::nullopt, 8766},
      {core::bundle::kDeveloperId, "0", 8766},
      {core::bundle::kDeveloperId, "65536", 8766},
      {core::bundle::kDeveloperId, "", 8766},
      {core::bundle::kDeveloperId, "80 80", 8766},
      {core::bundle::kAuditId, "-1", 8767},
      {core::bundle::kDeveloperId, "65535", 65535},
  };
  for (const auto& c : cases) {
    // The placeholder tells an unset override from an empty one in a failure message.
    EXPECT_EQ(bind_port_for(c.id, c.text), c.port) << c.id << " " << c.text.value_or("(unset)");
  }
}

TEST(DevEnv, SidecarVariablesBySuffix) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(core::dev_env::bundle_sidecar_env("a.dev"), (Env{{"MERLOW_ALLOW_UNSHIPPED_MODELS", "1"}}));
  // The .audit ending is enough here to get no variables, although flavour_of() counts the same
  // identifier as production.
  EXPECT_EQ(core::dev_env::bundle_sidecar_env("x.audit"), Env{});
  EXPECT_EQ(core::dev_env::bundle_sidecar_env("ab"), (Env{{"MERLOW_PRUNE_UNSHIPPED_MODELS", "1"}}));
  EXPECT_EQ(core::dev_env::bundle_sidecar_env(core::bundle::kProductionId), (Env{{"MERLOW_PRUNE_UNSHIPPED_MODELS", "1"}}));
}

// The time scale counts only in a test run, and reads the C form a test
// writes even after the user's locale (here one with a decimal comma) is set.
TEST(TestTimeScale, OnlyInATestRunAndInTheCFormWhateverTheLocale) {
  using brindor::testing::ScopedEnv;
  struct Case {
    const char* name;
    std::optional<std::string> tag, dir, scale;
    double want;
  };
  // A run is recognised by a tag or a folder, and an empty tag does not count. The scale is held
  // between 1 and 100, so 0.5 gives 1 and 250 gives 100; text that is not wholly a number gives 1.
  const Case cases[] = {
      {"a run's tag", "1a2b", std::nullopt, "2.500000", 2.5},
      {"a run's folder", std::nullopt, "/tmp/run", "4", 4},
      {"no run", std::nullopt, std::nullopt, "2.500000", 1},
      {"an empty tag", "", std::nullopt, "3", 1},
      {"unset", "1a2b", std::nullopt, std::nullopt, 1},
      {"below one", "1a2b", std::nullopt, "0.5", 1},
      {"a comma", "1a2b", std::nullopt, "2,5", 1},
      {"not a number", "1a2b", std::nullopt, "2.5x", 1},
      {"past the most", "1a2b", std::nullopt, "250", 100},
  };
  brindor::testing::TempDir dir;
  // Under such a locale strtod stops at the point and would read 2.500000 as 2, which the first
  // case would catch.
  brindor::testing::DecimalCommaLocale german(dir.path());
  if (!german.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  for (const auto& c : cases) {
    ScopedEnv tag("BRINDOR_TEST_RUN_TAG", c.tag);
    ScopedEnv run("BRINDOR_TEST_RUN_DIR", c.dir);
    ScopedEnv scale("BRINDOR_TEST_TIME_SCALE", c.scale);
    EXPECT_EQ(test_time_scale(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace brindor::core::config
