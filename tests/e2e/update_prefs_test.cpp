// The update card's preferences and the hourly pinger through the real
// programs: a scripted audit run skips and snoozes and reads both back; of
// the three builds left running past the pinger's first delay, only the
// production one logs a scheduled check.
#include <gtest/gtest.h>

#include <csignal>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kTickLine = "updater: scheduled check ";

// The reply the script's step `invoke <command>` got, as the page receives it.
std::string reply_of(const std::string& script_log, std::string_view command) {
  const std::string prefix = "invoke " + std::string(command) + " ok ";
  const size_t at = script_log.find(prefix);
  if (at == std::string::npos) return "(no reply) " + script_log;
  const size_t end = script_log.find('\n', at);
  return script_log.substr(at + prefix.size(), end - at - prefix.size());
}

size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(UpdatePrefsEndToEnd, AScriptedRunSkipsSnoozesAndReadsBoth) {
  const ScriptedHome at(Flavour::Audit);
  at.finish_setup(false);
  // The run waits for the recogniser, so it never quits while the launch still installs the shipped model.
  const auto ran = run_script(at, "run",
                              "wait_ready 60000\ninvoke set_updater_skip {\"version\":\"0.9.0\"}\n"
                              "invoke set_updater_snooze {\"epoch\":1767225600}\ninvoke get_updater_prefs\nquit 0\n",
                              {}, 120s);
  const auto log = read_file(at.logs / "client.log");
  ASSERT_TRUE(ran.status) << "the run did not end\n" << log;
  EXPECT_EQ(ran.status->code, 0) << ran.stderr_text() << log;
  const std::string lines = ran.log();
  EXPECT_EQ(reply_of(lines, "set_updater_skip"), "null");
  EXPECT_EQ(reply_of(lines, "set_updater_snooze"), "null");
  EXPECT_EQ(reply_of(lines, "get_updater_prefs"), R"({"skipped_version":"0.9.0","snooze_until_epoch":1767225600})");
}

TEST(UpdatePrefsEndToEnd, OnlyTheProductionBuildPolls) {
  struct Run {
    Flavour flavour;
    std::string_view bundle_id;
    std::unique_ptr<TempDir> home;  // passed as HOME; ours stays as it is
    std::unique_ptr<TempDir> scratch;
    std::optional<RunningApp> app;
    fs::path log() const { return core::paths::app_log_dir_in(home->path(), bundle_id) / "client.log"; }
  };
  // The builds that must not poll start first, so they have run at least as long.
  std::vector<Run> runs;
  for (auto [flavour, id] : {std::pair{Flavour::Developer, core::bundle::kDeveloperId}, std::pair{Flavour::Audit, core::bundle::kAuditId},
                             std::pair{Flavour::Production, core::bundle::kProductionId}}) {
    Run run{flavour, id, std::make_unique<TempDir>(), std::make_unique<TempDir>(), std::nullopt};
    // Not set up: no recogniser starts, so the production build's fixed port is never taken.
    run.app.emplace(start_app(flavour, {{"HOME", run.home->path().string()}}, run.scratch->path()));
    runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    ASSERT_TRUE(eventually([&] { return read_file(run.log()).find("brindor client ready.") != std::string::npos; }, 60s))
        << run.bundle_id << "\n" << run.app->stderr_text();
  }
  const Run& production = runs.back();
  EXPECT_TRUE(eventually([&] { return read_file(production.log()).find(kTickLine) != std::string::npos; }, 90s))
      << read_file(production.log());
  // A margin for the others' own first delay, had they started a pinger.
  eventually([] { return false; }, 5s);
  for (auto& run : runs) {
    ASSERT_TRUE(run.app->child.signal(SIGTERM));
    auto status = run.app->child.wait_for(scaled(30s));
    EXPECT_TRUE(status && status->code == 0) << run.bundle_id << "\n" << run.app->stderr_text();
  }
  EXPECT_EQ(count_of(read_file(production.log()), "updater: scheduled check Ran"), 1u) << read_file(production.log());
  EXPECT_EQ(count_of(read_file(production.log()), kTickLine), 1u);
  EXPECT_EQ(count_of(read_file(runs[0].log()), kTickLine), 0u) << read_file(runs[0].log());
  EXPECT_EQ(count_of(read_file(runs[1].log()), kTickLine), 0u) << read_file(runs[1].log());
}

}  // namespace
}  // namespace brindor::testing
