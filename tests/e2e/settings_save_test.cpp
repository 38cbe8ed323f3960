// The settings window's save through the real program: a scripted run of the
// developer build saves a new recording hotkey with the History switch off;
// the file holds both, the sidecar is restarted with the switch, and the
// snippet near-miss file fed while History was on is gone.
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

bool has(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

TEST(SettingsSaveEndToEnd, ANewHotkeyAndHistoryOffAreSavedAndTheSidecarRestarts) {
  TempHome home;
  TempDir scratch;
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_file(data / "snippet-near-misses.jsonl", "{\"heard\":\"a sentence from the history\"}\n");
  const fs::path script = scratch.path() / "script.txt";
  // The restart runs after the answer; the test watches for it and then ends the run.
  write_file(script,
             "wait_ready 60000\n"
             "invoke save_secrets {\"hotkey\":\"Control+Option+Space\",\"keepHistory\":false}\n"
             "sleep 120000\n"
             "quit 0\n");
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path());
  constexpr std::string_view kRestarting = R"("payload":{"status":"starting","message":"restarting"})";
  constexpr std::string_view kRunning = R"("payload":{"status":"running","message":null})";
  const auto restarted = [&] {
    const std::string events = read_file(report / "events.jsonl");
    const auto at = events.find(kRestarting);
    return at != std::string::npos && events.find(kRunning, at) != std::string::npos;
  };
  const bool seen = eventually(restarted, 90s);
  ASSERT_TRUE(app.child.signal(SIGTERM));
  auto status = app.child.wait_for(scaled(30s));
  ASSERT_TRUE(status) << "the run did not end";
  const std::string steps = read_file(report / "script.log");
  const std::string events = read_file(report / "events.jsonl");
  const std::string client = read_file(logs / "client.log");
  EXPECT_EQ(status->code, 0) << steps << events << client;
  EXPECT_TRUE(has(steps, "invoke save_secrets ok null")) << steps;

  const std::string secrets = read_file(data / "secrets.toml");
  EXPECT_TRUE(has(secrets, "recording = \"Control+Option+Space\"")) << secrets;
  EXPECT_TRUE(has(secrets, "keep_history = false")) << secrets;
  EXPECT_FALSE(fs::exists(data / "snippet-near-misses.jsonl"));

  EXPECT_TRUE(seen) << "no restart with History off\n" << events;
  EXPECT_TRUE(has(client, "recording hotkey Control+Option+Space registered with Carbon")) << client;
}

}  // namespace
}  // namespace brindor::testing
