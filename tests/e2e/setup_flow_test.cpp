// First-run setup end to end: the built program brings in the model that
// setup chose (downloaded through its sidecar, activated, served) and drops
// the intent; with setup not complete it starts no sidecar.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
// The same key goes into the settings, the expected log line and the model's directory name, so
// one constant keeps the three in step.
constexpr std::string_view kFast = "parakeet-tdt_ctc-110m";

// The payloads of every `event` the run reported, in order.
std::vector<util::Json> payloads(const fs::path& report, std::string_view event) {
  std::vector<util::Json> out;
  std::istringstream lines(read_file(report / "events.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto e = util::Json::parse(line, nullptr, false);
    // A line that is not valid JSON parses to a discarded value instead of throwing, and is
    // skipped here; an object without an event name reads as null and does not match either.
    if (!e.is_object() || e["event"] != event) continue;
    // A payload may come as JSON text inside a string; it is parsed a second time so that callers
    // can read its fields either way.
    out.push_back(e["payload"].is_string() ? util::Json::parse(e["payload"].get<std::string>(), nullptr, false)
                                           : e["payload"]);
  }
  return out;
}

struct Run {
  std::string steps;
  std::string log;
  fs::path report;
  int code = -1;
};

// Settings and script are written before the start because the launch itself acts on them; the
// logs are read only after the wait. Both directories derive from the HOME handed to the child.
Run run_with(const TempHome& home, const TempDir& scratch, const std::string& settings, const std::string& steps) {
  const fs::path data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const fs::path logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", settings);
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, steps);
  Run run;
  run.report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", run.report.string()}},
                       scratch.path() / "run");
  auto status = app.child.wait_for(std::chrono::seconds(150));
  run.steps = read_file(run.report / "script.log");
  run.log = read_file(logs / "client.log");
  // No exit within the wait and an end without an exit code both become -1, so the callers' check
  // for 0 fails on them too.
  run.code = status ? status->code.value_or(-1) : -1;
  return run;
}

TEST(SetupFlow, TheLaunchBringsInTheChosenModelAndDropsTheIntent) {
  TempHome home;
  TempDir scratch;
  // {0} fills both places, so the pending intent names the same model that the settings select.
  const auto settings = fmt::format(
      "[model]\ntier = \"fast\"\nkey = \"{0}\"\n\n[onboarding]\ncompleted = true\npending_model_key = \"{0}\"\n", kFast);
  // Downloading, loading once the download ends, idle once the restarted sidecar serves it.
  const auto run = run_with(home, scratch, settings,
                            "wait_ready 30000\n"
                            "wait_event onboarding_model_status 60000\n"
                            "wait_event onboarding_model_status 60000\n"
                            "wait_event onboarding_model_status 60000\n"
                            "invoke onboarding_model_status\n"
                            "quit 0\n");
  ASSERT_EQ(run.code, 0) << run.steps << run.log;
  const std::vector<std::string> want = {"downloading", "loading", "idle"};
  std::vector<std::string> phases;
  for (const auto& p : payloads(run.report, "onboarding_model_status")) phases.push_back(p.value("phase", ""));
  // Whole vectors are compared: a repeated phase, a different order or a fourth event fails, not
  // just a missing one.
  EXPECT_EQ(phases, want) << read_file(run.report / "events.jsonl");
  const auto statuses = payloads(run.report, "inference_status");
  // back() on an empty vector is undefined, so the test has to stop here when no status was
  // reported.
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["status"], "running");
  // The match is on the exact text, field order included; the null key shows that no model is
  // pending any more.
  EXPECT_NE(run.steps.find(R"(invoke onboarding_model_status ok {"key":null,"phase":"idle","pct":null,"message":null})"),
            std::string::npos)
      << run.steps;
  EXPECT_NE(run.log.find(fmt::format("onboarding: launch: {} -> Download", kFast)), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("onboarding: intent cleared (served)"), std::string::npos) << run.log;
  const fs::path data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  // The needle includes the field's name, because the [model] section still rightly holds key =
  // "parakeet-tdt_ctc-110m".
  EXPECT_EQ(read_file(data / "secrets.toml").find("pending_model_key = \"parakeet"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(data / "models" / kFast));
}

TEST(SetupFlow, IncompleteSetupLeavesTheSidecarDown) {
  TempHome home;
  TempDir scratch;
  // The down status goes out during the launch, before a script follows events: the in-process test sees it.
  const auto run = run_with(home, scratch, "[onboarding]\ncompleted = false\n", "sleep 500\nquit 0\n");
  // The exit code and the setup-window line come first: the missing spawn line below would also
  // hold for a program that never got going.
  ASSERT_EQ(run.code, 0) << run.steps << run.log;
  EXPECT_NE(run.log.find("onboarding incomplete; opening setup window"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("spawning inference"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace brindor::testing
