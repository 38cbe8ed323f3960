// The main job on a real X server: the developer build under its own Xvfb,
// with the X11 desktop facilities, a scripted take (the hotkey's tap is not
// on X11 yet), the fake microphone playing a sentence spoken by flite. The
// transcript must arrive in the fixture window in front, and the text
// another client (xclip) had on the clipboard must be back afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "x11_session.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::FixtureWindow;
using platform::testing::XvfbServer;

TEST(X11DictationEndToEnd, TranscriptReachesTheFrontWindowAndTheUsersClipboardComesBack) {
  auto server = XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  TempHome home;
  TempDir scratch;
  auto front = FixtureWindow::start(*server, "BrindorFixture", scratch.path() / "front.txt");
  ASSERT_TRUE(front);
  const fs::path clip = scratch.path() / "users-clip.txt";
  write_file(clip, "what the user had copied");
  auto owner = server->spawn_tool("xclip", {"-quiet", "-selection", "clipboard", "-i", clip.string()});
  ASSERT_TRUE(platform::testing::eventually([&] { return server->tool("xclip", {"-selection", "clipboard", "-o"}) ==
                                                         "what the user had copied"; }, 10s));

  const fs::path wav = scratch.path() / "speech.wav";
  ASSERT_TRUE(server->tool("flite", {"-voice", "slt", "-t", "please send the report to the team", "-o", wav.string()}));
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  write_file(script,
             "sleep 1000\ninvoke start_recording {}\nsleep 2600\ninvoke stop_recording {}\n"
             "wait_event transcript 90000\nsleep 4000\nquit 0\n");
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"DISPLAY", server->display()},
                        {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", (scratch.path() / "report").string()}},
                       scratch.path());
  // The clipboard is ours to serve while the application runs: read it back before it quits.
  EXPECT_TRUE(front->wait_for_text("report", 120s)) << "the window got: " << front->text();
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return server->tool("xclip", {"-selection", "clipboard", "-o"}) == "what the user had copied"; }, 3s));
  auto status = app.child.wait_for(scaled(150s));
  ASSERT_TRUE(status) << "the run did not end";
  const std::string log = read_file(logs / "client.log");
  EXPECT_EQ(status->code, 0) << read_file(scratch.path() / "report" / "script.log") << log;
  EXPECT_NE(log.find("desktop facilities from the X11 display"), std::string::npos) << log;

  owner.signal_group(SIGTERM);
  owner.wait();
}

}  // namespace
}  // namespace brindor::testing
