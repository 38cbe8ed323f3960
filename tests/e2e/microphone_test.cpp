// The microphone through the real program and a private PulseAudio server:
// the device list, the choice and its resolution through a scripted run,
// and a take from a source that gives only silence, which stops by itself.
#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "support/pulse_server.h"
#include "process_harness.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server with a silent source (exact zeros) as the default and a pipe source
// nobody feeds (no buffers at all).
std::optional<std::string> start_server(PulseServer& server) {
  // Returns nullopt when the server is ready and the reason as text when it is not. Callers
  // therefore skip on a value, the reverse of the usual reading of an optional.
  if (auto started = server.start(); !started) return started.error();
  auto quiet = server.pactl({"load-module", "module-null-source", "source_name=quiet_mic", "rate=16000",
                             "description=QuietMic"});
  if (!quiet) return "module-null-source: " + quiet.error();
  server.add_pipe_source("desk_mic", "DeskMic", 48000, 1);
  // The silent source is the default on purpose: the first test falls back to it when a preferred
  // device is missing, and the second records from it without choosing a device.
  server.set_default_source("quiet_mic");
  return std::nullopt;
}

// Holds the contents of the files, not their paths, because the report folder lives in a scratch
// directory that is gone once run_script returns.
struct Run {
  std::string script_log;
  std::string events;
  std::string client_log;
  std::string secrets;
  std::string history;
  // Stays -1 when the program outlasts the limit, and is also -1 when it ended without an exit
  // code, so one check against 0 covers both.
  int status = -1;
};

Run run_script(const TempHome& home, const PulseServer& server, const std::string& steps, std::chrono::seconds limit,
               const std::string& secrets_text = "") {
  TempDir scratch;
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  // Settings and accepted terms must be on disk before start_app, since the program is launched on
  // this home. Empty text writes no secrets.toml at all.
  if (!secrets_text.empty()) write_file(data / "secrets.toml", secrets_text);
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, steps);
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"PULSE_SERVER", server.address()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path());
  Run run;
  auto status = app.child.wait_for(limit);
  if (status) run.status = status->code.value_or(-1);
  // Read only after the wait, so that a program that ended in time has written all it will write.
  // After a timeout these may hold a partial run, which still helps in a failure message.
  run.script_log = read_file(report / "script.log");
  run.events = read_file(report / "events.jsonl");
  run.client_log = read_file(logs / "client.log");
  run.secrets = read_file(data / "secrets.toml");
  run.history = read_file(data / "history.jsonl");
  return run;
}

bool has(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// The name is sent with spaces around it and must come back trimmed, both in the resolved device
// and in secrets.toml. The first resolve passes no name and so uses the stored choice; the second
// names a device the server lacks and must land on the default, with the lost name in
// fallback_from.
TEST(MicrophoneEndToEnd, TheScriptedProgramListsChoosesAndResolvesTheServersSources) {
  TempHome home;
  PulseServer server;
  if (auto why = start_server(server)) GTEST_SKIP() << "no pulseaudio daemon: " << *why;
  const auto run = run_script(home, server,
                              "invoke list_audio_inputs\n"
                              "invoke set_audio_input {\"value\":\" DeskMic \"}\n"
                              "invoke resolve_input_device\n"
                              "invoke resolve_input_device {\"preferred\":\"GoneMic\"}\n"
                              "quit 0\n",
                              60s, "[onboarding]\ncompleted = true\n");
  ASSERT_EQ(run.status, 0) << run.script_log << run.client_log;
  EXPECT_TRUE(has(run.script_log, R"({"name":"QuietMic","is_default":true,"transport":"other"})")) << run.script_log;
  EXPECT_TRUE(has(run.script_log, R"({"name":"DeskMic","is_default":false,"transport":"other"})")) << run.script_log;
  EXPECT_TRUE(has(run.script_log, "invoke set_audio_input ok null")) << run.script_log;
  EXPECT_TRUE(has(run.script_log, R"(invoke resolve_input_device ok {"name":"DeskMic","fallback_from":null})"))
      << run.script_log;
  EXPECT_TRUE(has(run.script_log, R"(invoke resolve_input_device ok {"name":"QuietMic","fallback_from":"GoneMic"})"))
      << run.script_log;
  EXPECT_TRUE(has(run.secrets, "input_device = \"DeskMic\"")) << run.secrets;
  // The fallback has to reach the log as well as the reply, with the missing name and the device
  // used in its place.
  EXPECT_TRUE(has(run.client_log, "audio: preferred device 'GoneMic' not found; recording on \"QuietMic\""));
}

// The script taps once and has no second tap, so the take can end only by the program's own
// silence limit. Its wait_idle of 30000 ms leaves ample room for the 10 s limit.
TEST(MicrophoneEndToEnd, ATakeFromASilentSourceStopsByItself) {
  TempHome home;
  PulseServer server;
  if (auto why = start_server(server)) GTEST_SKIP() << "no pulseaudio daemon: " << *why;
  // The source is not built in, so its silence limit is 10 s.
  const auto run = run_script(home, server,
                              "wait_ready 30000\n"
                              "tap OptionDouble\n"
                              "sleep 1000\n"
                              "wait_idle 30000\n"
                              "sleep 500\n"
                              "quit 0\n",
                              120s, "[onboarding]\ncompleted = true\n");
  ASSERT_EQ(run.status, 0) << run.script_log << run.client_log;
  EXPECT_TRUE(has(run.events, R"("kind":"mic_waiting")")) << run.events;
  EXPECT_TRUE(has(run.events, R"("kind":"mic_silent")")) << run.events;
  // The 10 s limit appears here as 10000 ms, next to the device and the transport it was chosen
  // for.
  EXPECT_TRUE(has(run.client_log, "capture: 10000 ms without sound (exact zeros or no buffers; device=\"QuietMic\" "
                                  "transport=other); stopping the dictation"))
      << run.client_log;
  // A take without sound must leave no text behind in the history.
  EXPECT_FALSE(has(run.history, "\"text\"")) << run.history;
}

}  // namespace
}  // namespace brindor::testing
