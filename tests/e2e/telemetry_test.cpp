// Usage statistics end to end: the developer build pointed at the stand-in
// statistics service, usage and performance statistics on and setup done.
// The first run sends its launch heartbeat and keeps a spoken take's outcome
// in the day's bucket; a second run on a later local day (another time zone)
// sends that day's rollup. No body carries the transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "telemetry/telemetry_sink.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using telemetry::test::json;
using telemetry::test::Sink;

constexpr const char* kKey = "phc_E2EKEY0123456789abcdefghijklmnopqrstuvwxyzABC";
constexpr const char* kSentence = "please send the quarterly figures before friday";

long long wav_ms(const fs::path& wav) {
  const std::string bytes = read_file(wav);
  if (bytes.size() < 44) return 0;
  uint32_t rate = 0;
  for (int i = 3; i >= 0; --i) rate = rate << 8 | static_cast<unsigned char>(bytes[28 + i]);
  return rate ? static_cast<long long>((bytes.size() - 44) * 1000 / rate) + 200 : 0;
}

std::vector<json> events_of(const Sink& sink) {
  std::vector<json> out;
  for (const auto& r : sink.records()) {
    const json body = json::parse(r["body"].get<std::string>());
    for (const auto& e : body["batch"]) out.push_back(e);
  }
  return out;
}

std::vector<json> named(const std::vector<json>& events, std::string_view name) {
  std::vector<json> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out), [&](const json& e) { return e["event"] == name; });
  return out;
}

TEST(TelemetryEndToEnd, TheHeartbeatAndTheTakesRollupReachTheServiceWithoutItsText) {
  TempHome home;
  TempDir scratch;
  Sink sink(scratch.path());
  ASSERT_TRUE(sink.up());
  const fs::path wav = scratch.path() / "speech.wav";
  if (!run_tool({"flite", "-voice", "slt", "-t", kSentence, "-o", wav.string()}).ok) GTEST_SKIP() << "flite is missing";

  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  write_file(data / "telemetry.toml", "enabled = true\nperformance_enabled = true\n");

  auto run = [&](const std::string& zone, const std::string& steps) {
    const fs::path script = scratch.path() / "script.txt";
    write_file(script, steps);
    auto app = start_app(Flavour::Developer,
                         {{"HOME", home.path().string()},
                          {"TZ", zone},
                          {"BRINDOR_POSTHOG_URL", sink.url()},
                          {"BRINDOR_POSTHOG_KEY", kKey},
                          {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                          {"BRINDOR_SIM_SCRIPT", script.string()},
                          {"BRINDOR_SIM_REPORT", (scratch.path() / "report").string()},
                          {"BRINDOR_SIM_FRONT_APP_OUT", (scratch.path() / "front_app.txt").string()}},
                         scratch.path());
    auto status = app.child.wait_for(scaled(150s));
    ASSERT_TRUE(status) << "the run did not end";
    EXPECT_EQ(status->code, 0) << read_file(scratch.path() / "report" / "script.log") << read_file(logs / "client.log");
  };

  // Twelve hours behind UTC: the take's day. The wait after the take outlasts the worker's 5 s batch wait.
  std::ostringstream take;
  take << "wait_ready 30000\ntap OptionDouble\nsleep " << wav_ms(wav)
       << "\ntap OptionDouble\nwait_event transcript|voice_error 90000\nsleep 6500\nquit 0\n";
  run("Etc/GMT+12", take.str());
  const auto first = events_of(sink);
  const auto heartbeats = named(first, "app_launched");
  ASSERT_EQ(heartbeats.size(), 1u) << sink.records().size() << " bodies";
  const std::string take_day = heartbeats[0]["properties"]["date"];
  const std::string heard = read_file(scratch.path() / "front_app.txt");
  ASSERT_FALSE(heard.empty()) << "the take delivered nothing";
  EXPECT_NE(read_file(data / "telemetry.toml").find("outcome = \"success\""), std::string::npos)
      << read_file(data / "telemetry.toml");

  // Fourteen hours ahead: a later local day, whose pass rolls up the take's day; again past the batch wait.
  run("Etc/GMT-14", "sleep 7000\nquit 0\n");
  const auto all = events_of(sink);
  const auto rollups = named(all, "dictation_daily_rollup");
  ASSERT_EQ(rollups.size(), 1u) << sink.records().size() << " bodies\n" << read_file(data / "telemetry.toml");
  const auto& props = rollups[0]["properties"];
  EXPECT_EQ(props["date"], take_day);
  ASSERT_EQ(props["perf"].size(), 1u) << props.dump();
  EXPECT_EQ(props["perf"][0]["outcome"], "success");
  EXPECT_GT(props["perf"][0]["chars"].get<int>(), 0);
  EXPECT_EQ(named(all, "app_launched").size(), 2u);
  for (const auto& e : all) EXPECT_EQ(e["distinct_id"], heartbeats[0]["distinct_id"]);

  // The transcript's words never leave the machine.
  std::string bodies;
  for (const auto& r : sink.records()) bodies += r["body"].get<std::string>();
  std::istringstream words(heard);
  for (std::string w; words >> w;) {
    std::string lower;
    for (char c : w) {
      if (std::isalpha(static_cast<unsigned char>(c))) lower.push_back(static_cast<char>(std::tolower(c)));
    }
    if (lower.size() >= 5) {
      EXPECT_EQ(bodies.find(lower), std::string::npos) << lower;
    }
  }
}

}  // namespace
}  // namespace brindor::testing
