// The main job on a real X server, started by the keyboard: the developer
// build under its own Xvfb with the X11 desktop facilities and its keyboard
// tap, the fake microphone playing a sentence spoken by flite. Two Alt taps
// from xdotool (the default OptionDouble on a PC keyboard) start the take,
// two more stop it; the transcript must arrive in the fixture window in
// front, and the text another client (xclip) had on the clipboard must be
// back afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "x11_session.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::FixtureWindow;
using platform::testing::XvfbServer;

constexpr std::string_view kTapInstalled = "hotkey: the event tap was installed from inside its run loop";
constexpr std::string_view kUsersClip = "what the user had copied";

bool contains(const fs::path& file, std::string_view needle) { return read_file(file).find(needle) != std::string::npos; }

// Two taps of the left Alt key, well inside the double-tap window.
bool press_option_double(const XvfbServer& server) {
  return server.tool("xdotool", {"key", "--delay", "60", "alt", "alt"}).has_value();
}

TEST(X11HotkeyEndToEnd, TwoAltTapsStartAndStopATakeWhoseTextReachesTheFrontWindow) {
  auto server = XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  TempHome home;
  TempDir scratch;
  auto front = FixtureWindow::start(*server, "BrindorFixture", scratch.path() / "front.txt");
  ASSERT_TRUE(front);
  const fs::path clip = scratch.path() / "users-clip.txt";
  write_file(clip, std::string(kUsersClip));
  auto owner = server->spawn_tool("xclip", {"-quiet", "-selection", "clipboard", "-i", clip.string()});
  auto clipboard = [&] { return server->tool("xclip", {"-selection", "clipboard", "-o"}); };
  ASSERT_TRUE(platform::testing::eventually([&] { return clipboard() == kUsersClip; }, 10s));

  const fs::path wav = scratch.path() / "speech.wav";
  ASSERT_TRUE(server->tool("flite", {"-voice", "slt", "-t", "please send the report to the team", "-o", wav.string()}));
  const auto data = paths::app_data_dir_in(home.path(), bundle::kDeveloperId);
  const auto logs = paths::app_log_dir_in(home.path(), bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  // The script only waits: the keys come from outside, as a user's would.
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, "wait_ready 30000\nwait_event transcript 120000\nsleep 3000\nquit 0\n");
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"DISPLAY", server->display()},
                        {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path());
  const fs::path client_log = logs / "client.log";
  ASSERT_TRUE(wait_until([&] { return contains(client_log, kTapInstalled); }, 30s)) << read_file(client_log);
  ASSERT_TRUE(wait_until([&] { return contains(report / "script.log", "wait_ready ok"); }, 40s))
      << read_file(report / "script.log") << read_file(client_log);
  std::this_thread::sleep_for(500ms);  // the guard switches the installed tap on right after it registers

  ASSERT_TRUE(press_option_double(*server));
  ASSERT_TRUE(wait_until([&] { return contains(report / "events.jsonl", "\"state\":\"listening\""); }, 10s))
      << "the hotkey started no take\n" << read_file(report / "events.jsonl") << read_file(client_log);
  std::this_thread::sleep_for(3s);  // the sentence plays
  ASSERT_TRUE(press_option_double(*server));

  // The clipboard is ours to serve while the application runs: read it back before it quits.
  EXPECT_TRUE(front->wait_for_text("report", 120s)) << "the window got: " << front->text() << read_file(client_log);
  EXPECT_TRUE(platform::testing::eventually([&] { return clipboard() == kUsersClip; }, 3s)) << clipboard().value_or("");
  auto status = app.child.wait_for(150s);
  ASSERT_TRUE(status) << "the run did not end";
  const std::string log = read_file(client_log);
  EXPECT_EQ(status->code, 0) << read_file(report / "script.log") << log;
  EXPECT_NE(log.find("desktop facilities from the X11 display"), std::string::npos) << log;
  EXPECT_EQ(log.find("lacks XInput 2"), std::string::npos) << log;

  owner.signal_group(SIGTERM);
  owner.wait();
}


size_t count_of(const fs::path& file, std::string_view needle) {
  const std::string text = read_file(file);
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// After a delivered take, a take cancelled with Esc leaves the earlier
// transcript for the paste chord (Super+Ctrl+V, grabbed from the server),
// and after the grabbed chord two Alt taps still start a take.
TEST(X11HotkeyEndToEnd, ThePasteChordOutlivesACancelledTakeAndTheHotkeyOutlivesTheChord) {
  auto server = XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  TempHome home;
  TempDir scratch;
  auto front = FixtureWindow::start(*server, "BrindorFixture", scratch.path() / "front.txt");
  ASSERT_TRUE(front);
  // The user's clipboard: a chord that reaches the window instead of the grab pastes this.
  const fs::path clip = scratch.path() / "users-clip.txt";
  write_file(clip, std::string(kUsersClip));
  auto owner = server->spawn_tool("xclip", {"-quiet", "-selection", "clipboard", "-i", clip.string()});
  auto clipboard = [&] { return server->tool("xclip", {"-selection", "clipboard", "-o"}); };
  ASSERT_TRUE(platform::testing::eventually([&] { return clipboard() == kUsersClip; }, 10s));
  const fs::path wav = scratch.path() / "speech.wav";
  ASSERT_TRUE(server->tool("flite", {"-voice", "slt", "-t", "please send the report to the team", "-o", wav.string()}));
  const auto data = paths::app_data_dir_in(home.path(), bundle::kDeveloperId);
  const auto logs = paths::app_log_dir_in(home.path(), bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, "wait_ready 30000\n");
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"DISPLAY", server->display()},
                        {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path());
  const fs::path client_log = logs / "client.log";
  const fs::path events = report / "events.jsonl";
  ASSERT_TRUE(wait_until([&] { return contains(client_log, kTapInstalled); }, 30s)) << read_file(client_log);
  ASSERT_TRUE(wait_until([&] { return contains(report / "script.log", "wait_ready ok"); }, 40s))
      << read_file(report / "script.log") << read_file(client_log);
  std::this_thread::sleep_for(500ms);  // the guard switches the installed tap on right after it registers
  const auto listening = [&] { return count_of(events, "\"state\":\"listening\""); };
  const auto idle = [&] { return count_of(events, "\"state\":\"idle\""); };

  // A take that delivers: the chord is armed and grabbed.
  ASSERT_TRUE(press_option_double(*server));
  ASSERT_TRUE(wait_until([&] { return listening() == 1; }, 10s)) << read_file(events) << read_file(client_log);
  std::this_thread::sleep_for(3s);  // the sentence plays
  ASSERT_TRUE(press_option_double(*server));
  ASSERT_TRUE(front->wait_for_text("report", 120s)) << "the window got: " << front->text() << read_file(client_log);
  ASSERT_TRUE(platform::testing::eventually([&] { return clipboard() == kUsersClip; }, 30s)) << "no restore";

  // A take cancelled with Esc.
  const size_t idle_before = idle();
  ASSERT_TRUE(press_option_double(*server));
  ASSERT_TRUE(wait_until([&] { return listening() == 2; }, 10s)) << read_file(events);
  ASSERT_TRUE(server->tool("xdotool", {"key", "Escape"}));
  ASSERT_TRUE(wait_until([&] { return idle() > idle_before; }, 30s)) << read_file(events) << read_file(client_log);

  // The chord pastes the earlier transcript again.
  const std::string before_chord = front->text();
  const size_t reports_before = count_of(scratch.path() / "front.txt", "report");
  ASSERT_TRUE(server->tool("xdotool", {"key", "super+ctrl+v"}));
  EXPECT_TRUE(wait_until([&] { return count_of(scratch.path() / "front.txt", "report") > reports_before; }, 30s))
      << "the chord pasted nothing; the window had: " << before_chord << read_file(client_log);
  EXPECT_EQ(front->text().find(kUsersClip), std::string::npos) << "the chord reached the window ungrabbed";

  // And the hotkey still starts a take.
  ASSERT_TRUE(press_option_double(*server));
  EXPECT_TRUE(wait_until([&] { return listening() == 3; }, 10s))
      << "the hotkey died after the chord\n" << read_file(events) << read_file(client_log);
  ASSERT_TRUE(server->tool("xdotool", {"key", "Escape"}));

  ASSERT_TRUE(app.child.signal(SIGTERM));
  auto status = app.child.wait_for(30s);
  ASSERT_TRUE(status) << "the run did not end";
  owner.signal_group(SIGTERM);
  owner.wait();
}

}  // namespace
}  // namespace brindor::testing
