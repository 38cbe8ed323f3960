// The hotkeys through the real programs, headless on the sim desktop: a
// recording hotkey set by command becomes a registered chord whose presses
// start and stop a take; the audit build ignores the developer switches of
// the hotkey code and logs none of them.
#include <gtest/gtest.h>

#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kSentence = "please send the report to the team";

TEST(HotkeyEndToEnd, ARecordingChordSetByCommandStartsAndStopsATake) {
  TempHome home;
  TempDir scratch;
  const fs::path wav = scratch.path() / "speech.wav";
  ASSERT_TRUE(run_tool({"flite", "-voice", "slt", "-t", std::string(kSentence), "-o", wav.string()}).ok);
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  // The first tap starts the take and the second ends it three seconds later. The waits add up to
  // 30 + 0.3 + 3 + 90 + 0.8 = 124.1 s, below the unscaled process limit of 150 s, so that limit is
  // not the first to run out. Waiting for voice_error as well lets a failed take end the wait
  // early; the checks below then show the failure.
  write_file(script,
             "wait_ready 30000\n"
             "invoke set_recording_hotkey {\"value\":\"Control+Option+Space\"}\n"
             "sleep 300\n"
             "tap Control+Option+Space\n"
             "sleep 3000\n"
             "tap Control+Option+Space\n"
             "wait_event transcript|voice_error 90000\n"
             "sleep 800\n"
             "quit 0\n");
  const fs::path report = scratch.path() / "report";
  const fs::path front = report / "front_app.txt";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()},
                        {"BRINDOR_SIM_FRONT_APP_OUT", front.string()}},
                       scratch.path());
  auto status = app.child.wait_for(scaled(150s));
  // Must be an ASSERT, because the status is dereferenced below.
  ASSERT_TRUE(status) << "the run did not end";
  const std::string steps = read_file(report / "script.log");
  const std::string client = read_file(logs / "client.log");
  EXPECT_EQ(status->code, 0) << steps << client;
  // One match is enough here, so this line alone does not prove that both taps were grabbed;
  // ended_by=hotkey below covers the second.
  EXPECT_NE(steps.find("tap Control+Option+Space ok grabbed"), std::string::npos) << steps;
  EXPECT_NE(client.find("recording hotkey Control+Option+Space registered with Carbon"), std::string::npos) << client;
  // Only one word of the sentence is looked for, so small differences in the recognised text do
  // not fail the test.
  EXPECT_NE(read_file(front).find("report"), std::string::npos) << "the front application got: " << read_file(front);
  // The developer build's shadow wrote the take's outcome and its histogram at exit.
  EXPECT_NE(client.find("hotkey: shadow outcome session="), std::string::npos) << client;
  EXPECT_NE(client.find("ended_by=hotkey"), std::string::npos) << client;
}

TEST(HotkeyEndToEnd, TheAuditBuildIgnoresTheHotkeyDeveloperSwitches) {
  TempHome home;
  TempDir scratch;
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kAuditId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kAuditId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n[hotkeys]\nrecording = \"Control+Option+Space\"\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  // The pause gives the program time to register the chord from its settings before it quits.
  write_file(script, "sleep 1500\nquit 0\n");
  auto app = start_app(Flavour::Audit,
                       {{"HOME", home.path().string()},
                        {"MERLOW_TAP_PROBE_MS", "50"},
                        {"MERLOW_TAP_GUARD_FAIL_MS", "100"},
                        {"MERLOW_RECORDING_CARBON_OFF", "1"},
                        {"MERLOW_PHANTOM_KNOWN_BAD", "1"},
                        {"BRINDOR_SIM_SCRIPT", script.string()}},
                       scratch.path());
  auto status = app.child.wait_for(scaled(60s));
  ASSERT_TRUE(status) << "the run did not end";
  const std::string client = read_file(logs / "client.log");
  EXPECT_EQ(status->code, 0) << client;
  // The whole log is searched for the bare names, so even a line saying that a switch was ignored
  // would fail. An empty log would pass this loop; the registration line checked after it rules
  // that out.
  for (std::string_view name :
       {"MERLOW_TAP_PROBE_MS", "MERLOW_TAP_GUARD_FAIL_MS", "MERLOW_RECORDING_CARBON_OFF", "MERLOW_PHANTOM_KNOWN_BAD"}) {
    EXPECT_EQ(client.find(name), std::string::npos) << name << " in:\n" << client;
  }
  // The switch did not keep the chord off the desktop.
  EXPECT_NE(client.find("recording hotkey Control+Option+Space registered with Carbon"), std::string::npos) << client;
}

}  // namespace
}  // namespace brindor::testing
