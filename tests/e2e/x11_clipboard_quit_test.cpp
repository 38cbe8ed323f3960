// The clipboard at quit on a real X server: text the program put on the
// clipboard is served by the program itself, so a quit by signal hands it
// to the desktop's clipboard manager (the test's own) and xclip still reads
// it afterwards; without a manager one log line says the text goes.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <optional>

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

TEST(X11ClipboardAtQuit, ASignalledQuitHandsTheClipboardToTheManager) {
  struct Case {
    const char* what;
    bool manager;
    std::optional<std::string> after_quit;  // what xclip reads once the program is gone
    const char* log_line;
  };
  const Case cases[] = {
      {"a clipboard manager runs", true, "copied by the program", "clipboard: handed to the clipboard manager at quit"},
      {"none runs", false, std::nullopt, "clipboard: no clipboard manager runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = XvfbServer::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
    TempHome home;
    TempDir scratch;
    platform::posix::Child manager;
    if (c.manager) {
      platform::posix::SpawnSpec spec;
      spec.program = BRINDOR_X11_CLIPBOARD_MANAGER;
      spec.args = {(scratch.path() / "manager-ready").string()};
      spec.env = server->env();
      auto child = platform::posix::spawn(spec);
      ASSERT_TRUE(child);
      manager = std::move(*child);
      ASSERT_TRUE(eventually([&] { return fs::exists(scratch.path() / "manager-ready"); }, 10s));
    }
    const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
    const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
    write_accepted_terms(data);
    const fs::path script = scratch.path() / "script.txt";
    write_file(script, "invoke copy_text {\"text\":\"copied by the program\"}\n");
    auto app = start_app(Flavour::Developer,
                         {{"HOME", home.path().string()},
                          {"DISPLAY", server->display()},
                          {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                          {"BRINDOR_SIM_SCRIPT", script.string()},
                          {"BRINDOR_SIM_REPORT", (scratch.path() / "report").string()}},
                         scratch.path());
    ASSERT_TRUE(eventually(
        [&] { return server->tool("xclip", {"-selection", "clipboard", "-o"}) == "copied by the program"; }, 60s))
        << read_file(scratch.path() / "report" / "script.log") << read_file(logs / "client.log");
    ASSERT_TRUE(app.child.signal(SIGTERM));
    auto status = app.child.wait_for(scaled(30s));
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(server->tool("xclip", {"-selection", "clipboard", "-o"}), c.after_quit);
    const std::string log = read_file(logs / "client.log");
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    if (c.manager) {
      manager.signal_group(SIGTERM);
      manager.wait();
    }
  }
}

// A quit well inside a paste's restore delay (10 s here), by a signal or the
// tray's Quit: the user's own clipboard goes back before the program hands
// its clipboard to the manager, so once the program has gone the manager
// serves what the user had copied, not the transcript. Beside a clipboard
// history tool that takes the clipboard over with each copy it makes, the
// user's clipboard goes back over the tool's copy of the transcript, and the
// tool keeps that.
TEST(X11ClipboardAtQuit, AQuitInsideTheRestoreDelayHandsOverTheUsersOwnClipboard) {
  struct Case {
    const char* what;
    const char* quit_steps;  // script steps after the paste; none: the test signals
    bool history_tool;
  };
  const Case cases[] = {
      {"a terminate signal", "", false},
      {"the tray's Quit", "menu quit\nsleep 60000\nquit 4\n", false},
      {"a terminate signal beside a history tool", "", true},
      {"the tray's Quit beside a history tool", "menu quit\nsleep 60000\nquit 4\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = XvfbServer::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
    TempHome home;
    TempDir scratch;
    auto front = FixtureWindow::start(*server, "BrindorFixture", scratch.path() / "front.txt");
    ASSERT_TRUE(front);
    platform::posix::SpawnSpec spec;
    spec.program = BRINDOR_X11_CLIPBOARD_MANAGER;
    spec.args = {(scratch.path() / "manager-ready").string()};
    spec.env = server->env();
    auto manager = platform::posix::spawn(spec);
    ASSERT_TRUE(manager);
    ASSERT_TRUE(eventually([&] { return fs::exists(scratch.path() / "manager-ready"); }, 10s));
    const auto clipboard = [&] { return server->tool("xclip", {"-selection", "clipboard", "-o"}); };
    write_file(scratch.path() / "users-clip.txt", "what the user had copied");
    auto owner = server->spawn_tool(
        "xclip", {"-quiet", "-selection", "clipboard", "-i", (scratch.path() / "users-clip.txt").string()});
    ASSERT_TRUE(eventually([&] { return clipboard() == "what the user had copied"; }, 10s));
    platform::posix::Child tool;
    if (c.history_tool) {
      platform::posix::SpawnSpec tool_spec;
      tool_spec.program = BRINDOR_X11_SELECTION_PEER;
      tool_spec.args = {(scratch.path() / "tool-ready").string(), "retake", (scratch.path() / "copies.txt").string()};
      tool_spec.env = server->env();
      auto started = platform::posix::spawn(tool_spec);
      ASSERT_TRUE(started);
      tool = std::move(*started);
      ASSERT_TRUE(eventually([&] { return fs::exists(scratch.path() / "tool-ready"); }, 10s));
    }

    const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
    const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n\n[client]\nclipboard_restore_delay_ms = 10000\n");
    write_accepted_terms(data);
    const fs::path script = scratch.path() / "script.txt";
    write_file(script, std::string("wait_ready 30000\ninvoke paste_text {\"text\":\"dictated before the quit\"}\n") +
                           c.quit_steps);
    auto app = start_app(Flavour::Developer,
                         {{"HOME", home.path().string()},
                          {"DISPLAY", server->display()},
                          {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                          {"STUB_ANSWER_READY", "1"},
                          {"BRINDOR_SIM_SCRIPT", script.string()},
                          {"BRINDOR_SIM_REPORT", (scratch.path() / "report").string()}},
                         scratch.path());
    if (std::string_view(c.quit_steps).empty()) {
      ASSERT_TRUE(front->wait_for_text("dictated before the quit", 60s))
          << "the window got: " << front->text() << read_file(scratch.path() / "report" / "script.log");
      ASSERT_TRUE(app.child.signal(SIGTERM));
    }
    auto status = app.child.wait_for(brindor::testing::scaled(60s));
    ASSERT_TRUE(status) << "the program did not end";
    const std::string log = read_file(logs / "client.log");
    EXPECT_EQ(status->code, 0) << read_file(scratch.path() / "report" / "script.log") << log;
    EXPECT_NE(log.find("clipboard written (24 chars)"), std::string::npos) << log;
    if (c.history_tool) {
      // The tool owns the clipboard at the end, with the user's text: nothing of ours to hand over.
      EXPECT_NE(read_file(scratch.path() / "copies.txt").find("dictated before the quit\n"), std::string::npos);
      EXPECT_NE(log.find("clipboard restore proceeding"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("clipboard: handed to the clipboard manager at quit"), std::string::npos) << log;
    }
    EXPECT_EQ(clipboard(), "what the user had copied");
    if (c.history_tool) {
      tool.signal_group(SIGTERM);
      tool.wait();
    }
    manager->signal_group(SIGTERM);
    manager->wait();
    owner.signal_group(SIGTERM);
    owner.wait();
  }
}

// The exit steps' two waits at their worst: a clipboard manager that never
// answers (the hand-over gives up after 1 s) and a recogniser that ignores
// SIGTERM and leaves a worker answering on its port (1 s of grace, then 3 s
// for the port). A quit the program is asked for still ends within the exit
// watchdog's 5 s: the run marker is removed, and the next launch has nothing
// to report.
TEST(X11ClipboardAtQuit, ASilentManagerAndAStubbornRecogniserStillLetTheQuitEndCleanly) {
  auto server = XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  TempHome home;
  TempDir scratch;
  platform::posix::SpawnSpec spec;
  spec.program = BRINDOR_X11_CLIPBOARD_MANAGER;
  spec.args = {(scratch.path() / "manager-ready").string(), "silent"};
  spec.env = server->env();
  auto manager = platform::posix::spawn(spec);
  ASSERT_TRUE(manager);
  ASSERT_TRUE(eventually([&] { return fs::exists(scratch.path() / "manager-ready"); }, 10s));
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  const fs::path holder = scratch.path() / "port-holder.pid";
  write_file(script, "wait_ready 30000\ninvoke copy_text {\"text\":\"copied by the program\"}\nquit 0\n");
  const std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.path().string()},
      {"DISPLAY", server->display()},
      {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
      {"STUB_ANSWER_READY", "1"},
      {"STUB_IGNORE_TERM", "1"},
      {"STUB_PORT_HOLDER", holder.string()},
      {"BRINDOR_SIM_SCRIPT", script.string()},
      {"BRINDOR_SIM_REPORT", (scratch.path() / "report").string()}};
  auto app = start_app(Flavour::Developer, env, scratch.path());
  auto status = app.child.wait_for(scaled(60s));
  ASSERT_TRUE(status) << "the program did not end";
  if (const auto pid = read_file(holder); !pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
  const std::string log = read_file(logs / "client.log");
  const std::string steps = read_file(scratch.path() / "report" / "script.log");
  EXPECT_EQ(status->code, 0) << steps << log;
  EXPECT_NE(log.find("clipboard: the clipboard manager did not answer within 1000 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("still in use 3s after shutdown"), std::string::npos) << read_file(logs / "inference.log") << log;
  EXPECT_EQ(log.find("had not exited"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(data / "run-state.json")) << read_file(data / "run-state.json");

  manager->signal_group(SIGTERM);
  manager->wait();
  fs::remove(logs / "client.log");
  write_file(script, "quit 0\n");
  auto next = start_app(Flavour::Developer,
                        {{"HOME", home.path().string()},
                         {"DISPLAY", server->display()},
                         {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                         {"BRINDOR_SIM_SCRIPT", script.string()}},
                        scratch.path());
  auto next_status = next.child.wait_for(scaled(60s));
  ASSERT_TRUE(next_status) << "the next launch did not end";
  const std::string next_log = read_file(logs / "client.log");
  EXPECT_EQ(next_log.find("crash: the last session ended as"), std::string::npos) << next_log;
  EXPECT_FALSE(fs::exists(data / "crash" / "report.json"));
}

}  // namespace
}  // namespace brindor::testing
