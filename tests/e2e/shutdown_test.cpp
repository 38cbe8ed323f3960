#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <regex>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "session_bus.h"
#include "x11_session.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;

bool group_alive(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno != ESRCH; }

// A developer build's home with setup done under the current terms.
class Shutdown : public ::testing::Test, protected ScriptedHome {
 protected:
  void SetUp() override { finish_setup(); }

  // The stand-in sidecar's pid once its log names it (and, with `listening`, it listens); 0 when it does not in time.
  pid_t stub_pid(bool listening) const {
    const std::regex pid_line(R"(stub pid=(\d+))");
    std::smatch m;
    std::string text;
    const bool named = eventually(
        [&] {
          text = read_file(logs / "inference.log");
          return (!listening || text.find("stub listening") != std::string::npos) && std::regex_search(text, m, pid_line);
        },
        30s);
    return named ? static_cast<pid_t>(std::stol(m[1])) : 0;
  }
};

// A sidecar that ignores the terminate signal and has a second process in its
// group: a quit by signal still leaves nothing of it behind.
TEST_F(Shutdown, SigtermWhileIdleEndsTheSidecarGroupAndExitsZero) {
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                        {"STUB_IGNORE_TERM", "1"},
                        {"STUB_GRANDCHILD", "1"}},
                       scratch.path());
  const pid_t sidecar = stub_pid(true);
  ASSERT_NE(sidecar, 0) << read_file(logs / "client.log");
  ASSERT_TRUE(group_alive(sidecar));

  ASSERT_TRUE(app.child.signal(SIGTERM));
  auto status = app.child.wait_for(scaled(30s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(eventually([&] { return !group_alive(sidecar); }, 10s));
  EXPECT_NE(read_file(logs / "client.log").find("quit: signal 15 received; ending the sidecar and exiting"),
            std::string::npos);
  // An orderly quit leaves no run marker, so the next launch records nothing.
  EXPECT_FALSE(std::filesystem::exists(data / "run-state.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "crash" / "report.json"));
}

// Killed outright while idle: the next launch finds the running marker, records
// the unexpected close and marks its own run.
TEST_F(Shutdown, SigkillWhileIdleIsReportedAtTheNextLaunch) {
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path().string()},
                                                                 {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH}};
  const auto started = [&] { return read_file(logs / "inference.log").find("stub listening") != std::string::npos; };
  auto first = start_app(Flavour::Developer, env, scratch.path());
  ASSERT_TRUE(eventually(started, 30s)) << read_file(logs / "client.log");
  ASSERT_NE(read_file(data / "run-state.json").find("\"state\":\"running\""), std::string::npos);
  first.child.signal_group(SIGKILL);
  first.child.wait();
  std::filesystem::remove(logs / "inference.log");

  auto second = start_app(Flavour::Developer, env, scratch.path());
  ASSERT_TRUE(eventually(started, 30s)) << read_file(logs / "client.log");
  const auto report = read_file(data / "crash" / "report.json");
  EXPECT_NE(report.find("\"kind\": \"closed_unexpectedly\""), std::string::npos) << report;
  const auto marker = read_file(data / "run-state.json");
  EXPECT_NE(marker.find("\"state\":\"running\""), std::string::npos) << marker;
  EXPECT_NE(marker.find("\"pid\":" + std::to_string(second.child.pid())), std::string::npos) << marker;
  EXPECT_TRUE(eventually(
      [&] {
        return read_file(logs / "client.log").find("crash: the last session ended as ClosedUnexpectedly") !=
               std::string::npos;
      },
      10s));
  ASSERT_TRUE(second.child.signal(SIGTERM));
  EXPECT_TRUE(second.child.wait_for(scaled(30s)));
}

// The menu's Quit in a scripted run: the sidecar (which ignores the terminate
// signal) is ended first, then the application exits with status 0 long
// before the script's own quit would come.
TEST_F(Shutdown, TheMenuQuitEndsTheSidecarGroupThenExitsZero) {
  const auto script = scratch.path() / "script.txt";
  const auto report = scratch.path() / "report";
  write_file(script, "wait_ready 30000\nmenu quit\nsleep 60000\nquit 4\n");
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                        {"STUB_IGNORE_TERM", "1"},
                        {"STUB_GRANDCHILD", "1"},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path());
  const pid_t sidecar = stub_pid(false);
  ASSERT_NE(sidecar, 0) << read_file(logs / "client.log");

  auto status = app.child.wait_for(scaled(30s));
  ASSERT_TRUE(status) << read_file(report / "script.log");
  const auto client = read_file(logs / "client.log");
  EXPECT_EQ(status->code, 0) << read_file(report / "script.log") << client;
  EXPECT_TRUE(eventually([&] { return !group_alive(sidecar); }, 10s));
  const auto steps = read_file(report / "script.log");
  EXPECT_NE(steps.find("menu quit ok"), std::string::npos) << steps;
  // The menu the click met: nothing dictated yet, so the paste row is disabled; Quit carries its accelerator.
  const auto seen = read_file(report / "menu.txt");
  EXPECT_NE(seen.find(R"(paste_last item "Paste Last Transcript" disabled [Ctrl+Cmd+V])"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(quit item "Quit" enabled [Cmd+Q])"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(inf_status item "Transcription: Ready ✓" disabled)"), std::string::npos) << seen;
  const auto chosen = client.find("tray: quit chosen; ending the sidecar, then exiting");
  const auto exiting = client.find("inference: app exiting");
  ASSERT_NE(chosen, std::string::npos) << client;
  ASSERT_NE(exiting, std::string::npos) << client;
  EXPECT_LT(chosen, exiting);
  EXPECT_EQ(client.find("had not exited"), std::string::npos) << client;
  EXPECT_FALSE(std::filesystem::exists(data / "run-state.json"));
}

// On a desktop (a display and a session bus) the menu is the indicator, and
// the scripted click on its Quit row ends the run the same way.
TEST_F(Shutdown, OnADesktopTheIndicatorsQuitRowEndsTheRunWithStatusZero) {
  auto server = platform::testing::XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here";
  SessionBus bus;
  bus.SetUp();
  if (!SessionBus::address()) GTEST_SKIP() << SessionBus::failure();
  const auto script = scratch.path() / "script.txt";
  const auto report = scratch.path() / "report";
  write_file(script, "wait_ready 30000\nmenu quit\nsleep 60000\nquit 4\n");
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"DISPLAY", server->display()},
                        {"DBUS_SESSION_BUS_ADDRESS", *SessionBus::address()},
                        {"NO_AT_BRIDGE", "1"},
                        {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path());
  auto status = app.child.wait_for(scaled(60s));
  ASSERT_TRUE(status) << read_file(report / "script.log");
  const auto client = read_file(logs / "client.log");
  EXPECT_EQ(status->code, 0) << read_file(report / "script.log") << client;
  EXPECT_NE(client.find("platform: the menu-bar menu is an indicator on the session bus"), std::string::npos) << client;
  EXPECT_NE(client.find(R"(tray: status item "merlow-tray" shown)"), std::string::npos) << client;
  EXPECT_NE(client.find("tray: quit chosen; ending the sidecar, then exiting"), std::string::npos) << client;
  EXPECT_NE(client.find("inference: app exiting"), std::string::npos) << client;
  bus.TearDown();
}

}  // namespace
}  // namespace brindor::testing
