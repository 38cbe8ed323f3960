// The HUD page in the real WebKitGTK view of a running developer build, on a
// private Xvfb: it loads, follows a real take (the fake microphone playing a
// sentence spoken by flite, the real voice-server started by the
// application) from the idle pill to the recording bar and back once the
// transcript is in, and shows an error banner for a take too short to keep.
// A picture of each surface reached is kept in the build folder
// (tests/shell_gtk/hud_screens/) for a person to look at. A click on a
// button of the recording pill is taken by the click tap the launch attached
// to the front end's HUD window: the page hears "hud_click" and the focused
// window keeps the focus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "webdriver_client.h"
#include "x11_session.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records in the page every surface the HUD root shows and every event the
// page hears, so the test reads the sequence however fast it went by.
constexpr const char* kWatch = R"js(
  window.__seen = [];
  window.__heard = [];
  const note = () => {
    const hud = document.querySelector('.hud');
    const mode = hud ? [...hud.classList].find((c) => c.startsWith('hud--')) : null;
    const bar = document.querySelector('.hud-recbar') ? 'listening' : document.querySelector('.hud-workbar') ? 'transcribing' : '';
    const shown = mode ? mode.slice(5) + (bar ? ':' + bar : '') : '';
    if (shown && window.__seen[window.__seen.length - 1] !== shown) window.__seen.push(shown);
  };
  new MutationObserver(note).observe(document.body, {subtree: true, childList: true, attributes: true});
  note();
  for (const name of ['state_changed', 'transcript', 'voice_error'])
    window.__brindor.listen(name, (payload) => window.__heard.push([name, payload]));
  return true;
)js";

class WebDriverHudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = platform::testing::XvfbServer::start();
    if (!server_) GTEST_SKIP() << "Xvfb cannot start here; the HUD page is not driven";
    const fs::path root = scratch_.path();
    home_ = root / "home";
    fs::create_directories(home_);
    fs::create_directories(root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    wav_ = root / "speech.wav";
    if (!server_->tool("flite", {"-voice", "slt", "-t", "please send the report to the team", "-o", wav_.string()})) {
      GTEST_SKIP() << "flite is not installed; no speech for the fake microphone";
    }
    brindor::testing::write_file(core::paths::app_data_dir_in(home_, core::bundle::kDeveloperId) / "secrets.toml",
                                 "[onboarding]\ncompleted = true\n");
    brindor::testing::write_accepted_terms(core::paths::app_data_dir_in(home_, core::bundle::kDeveloperId));
    const char* path = std::getenv("PATH");
    driver_ = WebDriver::start({
        {"DISPLAY", server_->display()},
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"PATH", path ? path : "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"BRINDOR_WEBDRIVER", "1"},
        {"BRINDOR_INFERENCE_PORT", std::to_string(sidecar_port_.port())},
        {"MERLOW_FAKE_INPUT_WAV", wav_.string()},
    });
    if (!driver_) GTEST_SKIP() << "WebKitWebDriver is not installed or does not start";
    auto session = driver_->new_session(brindor::testing::build_dir() / "bin" / "brindor-dev");
    ASSERT_EQ(session.status, 200) << session.value.dump();
    screens_ = brindor::testing::build_dir() / "tests" / "shell_gtk" / "hud_screens";
    fs::create_directories(screens_);
  }

  util::Json run(const std::string& script, bool async = false) {
    auto reply = driver_->execute(script, async);
    EXPECT_EQ(reply.status, 200) << reply.value.dump();
    return reply.value;
  }

  util::Json invoke(const std::string& command) {
    return run("const done = arguments[arguments.length - 1];"
               "window.__brindor.invoke('" + command + "', {}).then((v) => done({ok: v}), (e) => done({error: e}));",
               true);
  }

  // Polls the page's inference status until the recogniser runs.
  bool recogniser_runs() {
    return platform::testing::eventually(
        [&] {
          auto status = invoke("inference_status");
          return status.contains("ok") && status["ok"].value("status", "") == "running";
        },
        90s);
  }

  std::vector<std::string> seen() {
    auto value = run("return window.__seen || [];");
    return value.is_array() ? value.get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  bool saw(const std::string& surface, std::chrono::milliseconds within) {
    return platform::testing::eventually(
        [&] {
          auto list = seen();
          return std::find(list.begin(), list.end(), surface) != list.end();
        },
        within);
  }

  void keep_screenshot(const std::string& name) {
    const std::string png = driver_->screenshot_png();
    EXPECT_TRUE(png.starts_with("\x89PNG")) << "no picture of " << name;
    std::ofstream(screens_ / (name + ".png"), std::ios::binary) << png;
  }

  std::string client_log() const {
    const auto file = core::paths::app_log_dir_in(home_, core::bundle::kDeveloperId) / "client.log";
    return fs::exists(file) ? brindor::testing::read_file(file) : "";
  }

  brindor::testing::TempDir scratch_;
  brindor::testing::PortLease sidecar_port_ = brindor::testing::reserve_port();
  std::optional<platform::testing::XvfbServer> server_;
  std::optional<WebDriver> driver_;
  fs::path home_;
  fs::path wav_;
  fs::path screens_;
};

// The view of the window labelled "hud": the one whose page address has no query.
bool switch_to_hud_window(WebDriver& driver) {
  const std::string session = "/session/" + driver.session();
  auto handles = driver.call("GET", session + "/window/handles").value;
  if (!handles.is_array()) return false;
  for (const auto& handle : handles) {
    if (driver.call("POST", session + "/window", util::Json{{"handle", handle}}).status != 200) continue;
    if (driver.current_url() == "brindor://localhost/index.html") return true;
  }
  return false;
}

TEST_F(WebDriverHudTest, TheHudWindowFollowsARealTakeAndShowsTheErrorOfATakeTooShort) {
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to_hud_window(*driver_); }, 20s));
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return driver_->execute("return !!document.querySelector('.hud.hud--mini');").value == true; }, 20s));
  EXPECT_EQ(run("return document.body.className;"), "window-hud");
  // The panel is kept hidden until the native HUD shows it; a hidden view
  // cannot be pictured, so the test gives the window a size on screen.
  const auto rect = driver_->call("POST", "/session/" + driver_->session() + "/window/rect",
                                  util::Json{{"width", 380}, {"height", 120}, {"x", 20}, {"y", 20}});
  ASSERT_EQ(rect.status, 200) << rect.value.dump();
  ASSERT_EQ(run(kWatch), true);

  // The engine must be up before the take, or the take ends in an error.
  ASSERT_TRUE(recogniser_runs()) << client_log();

  // The window came up under the pointer: the pill offers the start button.
  if (saw("active", 2s)) keep_screenshot("active");

  EXPECT_TRUE(invoke("start_recording").contains("ok"));
  ASSERT_TRUE(saw("record:listening", 15s)) << util::Json(seen()).dump();
  std::this_thread::sleep_for(1500ms);
  keep_screenshot("record-listening");
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(invoke("stop_recording").contains("ok"));
  // The work bar shows only while the clip is transcribed: pictured when caught.
  if (platform::testing::eventually(
          [&] { return run("return !!document.querySelector('.hud-workbar');") == true; }, 2s)) {
    keep_screenshot("record-transcribing");
  }
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        auto heard = run("return window.__heard.filter((e) => e[0] === 'transcript').map((e) => e[1].text);");
        return heard.is_array() && !heard.empty();
      },
      90s))
      << run("return window.__heard;").dump() << client_log();
  auto text = run("return window.__heard.find((e) => e[0] === 'transcript')[1].text;");
  EXPECT_NE(text.get<std::string>().find("report"), std::string::npos) << text.dump();
  ASSERT_TRUE(platform::testing::eventually([&] { return !seen().empty() && seen().back() == "mini"; }, 20s))
      << util::Json(seen()).dump();
  const auto surfaces = seen();
  const auto listening = std::find(surfaces.begin(), surfaces.end(), "record:listening");
  ASSERT_NE(listening, surfaces.end());
  EXPECT_TRUE(surfaces.front() == "mini" || surfaces.front() == "active") << util::Json(surfaces).dump();
  EXPECT_EQ(surfaces.back(), "mini");
  keep_screenshot("mini");
  // Between them only the take's bars (the transcribing bar may come and go
  // between two observations).
  for (auto it = surfaces.begin(); it != listening; ++it) {
    EXPECT_TRUE(*it == "mini" || *it == "active") << util::Json(surfaces).dump();
  }
  for (auto it = std::next(listening); it + 1 != surfaces.end(); ++it) {
    EXPECT_TRUE(*it == "record:transcribing" || *it == "record:listening") << util::Json(surfaces).dump();
  }

  // A take stopped before any audio came has nothing to keep: its error shows
  // as a banner. Under load a first block can arrive in time, and that take is
  // skipped as too short without one; such an attempt is made again.
  bool banner = false;
  for (int attempt = 0; attempt < 5 && !banner; ++attempt) {
    EXPECT_TRUE(invoke("start_recording").contains("ok"));
    ASSERT_TRUE(platform::testing::eventually(
        [&] { return run("return !!document.querySelector('.hud-recbar');") == true; }, 15s));
    EXPECT_TRUE(invoke("stop_recording").contains("ok"));
    banner = saw("banner", 10s);
  }
  ASSERT_TRUE(banner) << util::Json(seen()).dump() << run("return window.__heard;").dump();
  const std::string title = run("return document.querySelector('.hud-banner-title').textContent;").get<std::string>();
  EXPECT_FALSE(title.empty());
  keep_screenshot("banner");

  // The page's reports reached the native side: the controller shadow runs
  // beside it and the window commands saw each surface.
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return client_log().find("hud: set_hud_mode(banner)") != std::string::npos; }, 20s))
      << client_log();
  const std::string log = client_log();
  EXPECT_NE(log.find("hud controller: shadow installed (14 events)"), std::string::npos);
  EXPECT_NE(log.find("hud: set_hud_mode(record)"), std::string::npos);
  EXPECT_NE(log.find("hud: set_hud_mode(mini)"), std::string::npos);
}

// Set up and with the recogniser running, the idle HUD is on screen before
// any take: the status brings the window the launch kept hidden forward.
TEST_F(WebDriverHudTest, TheIdleHudIsMappedOnceTheRecogniserRunsBeforeAnyTake) {
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to_hud_window(*driver_); }, 20s));
  ASSERT_TRUE(recogniser_runs()) << client_log();
  std::string id;
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        auto found = server_->tool("xdotool", {"search", "--onlyvisible", "--name", "^Brindor$"});
        if (!found || found->empty()) return false;
        id = found->substr(0, found->find('\n'));
        return true;
      },
      20s))
      << "the HUD window was never mapped; " << client_log();
  const auto info = server_->tool("xwininfo", {"-id", id});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Map State: IsViewable"), std::string::npos) << *info;
  // The page shows its idle pill, and no take ran.
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return run("return !!document.querySelector('.hud.hud--mini, .hud.hud--active');") == true; }, 20s));
  EXPECT_EQ(client_log().find("hud: set_hud_mode(record)"), std::string::npos) << client_log();
}

// With the native pill and its stage (the defaults) the window is the stage's
// canvas and the recording pill's buttons lie in the capsule at its foot.
TEST_F(WebDriverHudTest, AClickOnTheRecordingPillIsTakenByTheLaunchedClickTapWithoutTheFocus) {
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to_hud_window(*driver_); }, 20s));
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return driver_->execute("return !!document.querySelector('.hud');").value == true; }, 20s));
  ASSERT_EQ(run(R"js(
    window.__clicks = [];
    window.__brindor.listen('hud_click', (payload) => window.__clicks.push(payload));
    return true;
  )js"),
            true);
  ASSERT_TRUE(recogniser_runs()) << client_log();
  EXPECT_EQ(client_log().find("hud: click tap create failed"), std::string::npos) << client_log();
  EXPECT_EQ(client_log().find("hud: install_hud_click_tap failed"), std::string::npos) << client_log();

  // Another application's window holds the focus.
  auto front = platform::testing::FixtureWindow::start(*server_, "BrindorFront", scratch_.path() / "front.txt");
  ASSERT_TRUE(front) << "the fixture window did not start";
  std::string front_id;
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        auto found = server_->tool("xdotool", {"search", "--class", "BrindorFront"});
        if (!found || found->empty()) return false;
        front_id = found->substr(0, found->find('\n'));
        return true;
      },
      10s));

  EXPECT_TRUE(invoke("start_recording").contains("ok"));
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return run("return !!document.querySelector('.hud-recbar');") == true; }, 15s));
  // The page publishes its buttons a frame after its mode report.
  util::Json button;
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        button = run(R"js(
          const b = document.querySelector('[data-hud-target="record_cancel"]');
          if (!b) return null;
          const r = b.getBoundingClientRect();
          return r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;
        )js");
        return button.is_array();
      },
      10s));
  std::this_thread::sleep_for(300ms);
  const auto rect = driver_->call("GET", "/session/" + driver_->session() + "/window/rect").value;
  ASSERT_EQ(rect.value("width", 0.0), 456) << rect.dump();
  ASSERT_EQ(rect.value("height", 0.0), 256) << rect.dump();
  // The capsule sits at the canvas's bottom edge, centred (the default anchor).
  const double x = rect.value("x", 0.0) + (456 - 130) * 0.5 + button[0].get<double>();
  const double y = rect.value("y", 0.0) + (256 - 30) + button[1].get<double>();

  ASSERT_TRUE(server_->tool("xdotool", {"windowfocus", "--sync", front_id}));
  const auto focus_before = server_->tool("xdotool", {"getwindowfocus"});
  ASSERT_TRUE(focus_before);
  ASSERT_TRUE(server_->tool("xdotool", {"mousemove", "--sync", std::to_string(std::lround(x)),
                                        std::to_string(std::lround(y)), "click", "1"}));
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        auto clicks = run("return window.__clicks;");
        return clicks.is_array() && !clicks.empty();
      },
      10s))
      << "no hud_click reached the page; " << client_log();
  const auto clicks = run("return window.__clicks;");
  ASSERT_EQ(clicks.size(), 1u) << clicks.dump();
  EXPECT_NEAR(clicks[0].value("x", -100.0), button[0].get<double>(), 1.5) << clicks.dump();
  EXPECT_NEAR(clicks[0].value("y", -100.0), button[1].get<double>(), 1.5) << clicks.dump();
  EXPECT_EQ(server_->tool("xdotool", {"getwindowfocus"}), focus_before);
  // The page pressed its own cancel: the take ends.
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return run("return !document.querySelector('.hud-recbar');") == true; }, 15s));
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
