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
#include "support/time_scale.h"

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

size_t count_of(const fs::path& file, std::string_view needle) {
  const std::string text = read_file(file);
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The developer build on its own Xvfb with a fixture window in front, a text
// of another client's (xclip) on the clipboard and a spoken sentence as the
// microphone, set up and with the terms accepted; `script` only waits, the
// keys come from outside as a user's would.
class X11HotkeyEndToEnd : public ::testing::Test {
 protected:
  void start(std::string_view script_text) {
    server_ = XvfbServer::start();
    if (!server_) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
    front_ = FixtureWindow::start(*server_, "BrindorFixture", front_file());
    ASSERT_TRUE(front_);
    const fs::path clip = scratch_.path() / "users-clip.txt";
    write_file(clip, std::string(kUsersClip));
    owner_ = server_->spawn_tool("xclip", {"-quiet", "-selection", "clipboard", "-i", clip.string()});
    ASSERT_TRUE(platform::testing::eventually([&] { return clipboard() == kUsersClip; }, 10s));
    const fs::path wav = scratch_.path() / "speech.wav";
    ASSERT_TRUE(server_->tool("flite", {"-voice", "slt", "-t", "please send the report to the team", "-o", wav.string()}));
    const auto data = core::paths::app_data_dir_in(home_.path(), core::bundle::kDeveloperId);
    client_log_ = core::paths::app_log_dir_in(home_.path(), core::bundle::kDeveloperId) / "client.log";
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
    write_accepted_terms(data);
    const fs::path script = scratch_.path() / "script.txt";
    write_file(script, std::string(script_text));
    app_ = start_app(Flavour::Developer,
                     {{"HOME", home_.path().string()},
                      {"DISPLAY", server_->display()},
                      {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                      {"BRINDOR_SIM_SCRIPT", script.string()},
                      {"BRINDOR_SIM_REPORT", report().string()}},
                     scratch_.path());
    ASSERT_TRUE(eventually([&] { return contains(client_log_, kTapInstalled); }, 30s)) << read_file(client_log_);
    ASSERT_TRUE(eventually([&] { return contains(report() / "script.log", "wait_ready ok"); }, 40s))
        << read_file(report() / "script.log") << read_file(client_log_);
    std::this_thread::sleep_for(500ms);  // the guard switches the installed tap on right after it registers
  }

  void TearDown() override {
    if (!owner_) return;
    owner_->signal_group(SIGTERM);
    owner_->wait();
  }

  std::optional<std::string> clipboard() const { return server_->tool("xclip", {"-selection", "clipboard", "-o"}); }
  fs::path report() const { return scratch_.path() / "report"; }
  fs::path front_file() const { return scratch_.path() / "front.txt"; }

  TempHome home_;
  TempDir scratch_;
  std::optional<XvfbServer> server_;
  std::optional<FixtureWindow> front_;
  std::optional<platform::posix::Child> owner_;
  std::optional<RunningApp> app_;
  fs::path client_log_;
};

TEST_F(X11HotkeyEndToEnd, TwoAltTapsStartAndStopATakeWhoseTextReachesTheFrontWindow) {
  ASSERT_NO_FATAL_FAILURE(start("wait_ready 30000\nwait_event transcript 120000\nsleep 3000\nquit 0\n"));
  if (IsSkipped()) return;
  ASSERT_TRUE(press_option_double(*server_));
  ASSERT_TRUE(eventually([&] { return contains(report() / "events.jsonl", "\"state\":\"listening\""); }, 10s))
      << "the hotkey started no take\n" << read_file(report() / "events.jsonl") << read_file(client_log_);
  std::this_thread::sleep_for(3s);  // the sentence plays
  ASSERT_TRUE(press_option_double(*server_));

  // The clipboard is ours to serve while the application runs: read it back before it quits.
  EXPECT_TRUE(front_->wait_for_text("report", 120s)) << "the window got: " << front_->text() << read_file(client_log_);
  EXPECT_TRUE(platform::testing::eventually([&] { return clipboard() == kUsersClip; }, 3s)) << clipboard().value_or("");
  auto status = app_->child.wait_for(scaled(150s));
  ASSERT_TRUE(status) << "the run did not end";
  const std::string log = read_file(client_log_);
  EXPECT_EQ(status->code, 0) << read_file(report() / "script.log") << log;
  EXPECT_NE(log.find("desktop facilities from the X11 display"), std::string::npos) << log;
  EXPECT_EQ(log.find("lacks XInput 2"), std::string::npos) << log;
}

// After a delivered take, a take cancelled with Esc leaves the earlier
// transcript for the paste chord (Super+Ctrl+V, grabbed from the server),
// and after the grabbed chord two Alt taps still start a take.
TEST_F(X11HotkeyEndToEnd, ThePasteChordOutlivesACancelledTakeAndTheHotkeyOutlivesTheChord) {
  ASSERT_NO_FATAL_FAILURE(start("wait_ready 30000\n"));
  if (IsSkipped()) return;
  const fs::path events = report() / "events.jsonl";
  const auto listening = [&] { return count_of(events, "\"state\":\"listening\""); };
  const auto idle = [&] { return count_of(events, "\"state\":\"idle\""); };

  // A take that delivers: the chord is armed and grabbed.
  ASSERT_TRUE(press_option_double(*server_));
  ASSERT_TRUE(eventually([&] { return listening() == 1; }, 10s)) << read_file(events) << read_file(client_log_);
  std::this_thread::sleep_for(3s);  // the sentence plays
  ASSERT_TRUE(press_option_double(*server_));
  ASSERT_TRUE(front_->wait_for_text("report", 120s)) << "the window got: " << front_->text() << read_file(client_log_);
  ASSERT_TRUE(platform::testing::eventually([&] { return clipboard() == kUsersClip; }, 30s)) << "no restore";

  // A take cancelled with Esc.
  const size_t idle_before = idle();
  ASSERT_TRUE(press_option_double(*server_));
  ASSERT_TRUE(eventually([&] { return listening() == 2; }, 10s)) << read_file(events);
  ASSERT_TRUE(server_->tool("xdotool", {"key", "Escape"}));
  ASSERT_TRUE(eventually([&] { return idle() > idle_before; }, 30s)) << read_file(events) << read_file(client_log_);

  // The chord pastes the earlier transcript again.
  const std::string before_chord = front_->text();
  const size_t reports_before = count_of(front_file(), "report");
  ASSERT_TRUE(server_->tool("xdotool", {"key", "super+ctrl+v"}));
  EXPECT_TRUE(eventually([&] { return count_of(front_file(), "report") > reports_before; }, 30s))
      << "the chord pasted nothing; the window had: " << before_chord << read_file(client_log_);
  EXPECT_EQ(front_->text().find(kUsersClip), std::string::npos) << "the chord reached the window ungrabbed";

  // And the hotkey still starts a take.
  ASSERT_TRUE(press_option_double(*server_));
  EXPECT_TRUE(eventually([&] { return listening() == 3; }, 10s))
      << "the hotkey died after the chord\n" << read_file(events) << read_file(client_log_);
  ASSERT_TRUE(server_->tool("xdotool", {"key", "Escape"}));

  ASSERT_TRUE(app_->child.signal(SIGTERM));
  auto status = app_->child.wait_for(scaled(30s));
  ASSERT_TRUE(status) << "the run did not end";
}

}  // namespace
}  // namespace brindor::testing
