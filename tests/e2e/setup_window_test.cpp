// The setup window of a running developer build, driven through
// WebKitWebDriver on a private Xvfb: a fresh HOME opens it on Welcome and
// walks through to a complete setup; a stale acceptance shows the re-prompt;
// the Shortcuts pane's capture takes WebDriver's keys and the native side
// keeps the binding. Pictures, light and dark, go to the build folder's
// test-results/screens/setup/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "layout_probes.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "webdriver_client.h"
#include "x11_session.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kCurrentTerms = "2026-11-20-1";

constexpr const char* kReadToml =
    "import json, sys, tomllib\n"
    "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n";

// WebDriver's key values for the left Control and Alt keys.
constexpr const char* kControl = "\xEE\x80\x89";
constexpr const char* kAlt = "\xEE\x80\x8A";

class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = platform::testing::XvfbServer::start();
    if (!server_) GTEST_SKIP() << "Xvfb cannot start here; the setup window is not driven";
    const fs::path root = scratch_.path();
    home_ = root / "home";
    fs::create_directories(home_);
    fs::create_directories(root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    data_ = core::paths::app_data_dir_in(home_, core::bundle::kDeveloperId);
    screens_ = brindor::testing::build_dir() / "test-results" / "screens" / "setup";
    fs::create_directories(screens_);
  }

  void launch() {
    const char* path = std::getenv("PATH");
    const fs::path root = scratch_.path();
    driver_ = WebDriver::start({
        {"DISPLAY", server_->display()},
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"PATH", path ? path : "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"BRINDOR_WEBDRIVER", "1"},
        {"BRINDOR_INFERENCE_PORT", std::to_string(sidecar_port_.port())},
    });
    if (!driver_) GTEST_SKIP() << "WebKitWebDriver is not installed or does not start";
    auto session = driver_->new_session(brindor::testing::build_dir() / "bin" / "brindor-dev");
    ASSERT_EQ(session.status, 200) << session.value.dump();
  }

  std::string path(const std::string& rest = "") const { return "/session/" + driver_->session() + rest; }

  util::Json run(const std::string& script, util::Json args = util::Json::array()) {
    auto reply = driver_->call("POST", path("/execute/sync"), util::Json{{"script", script}, {"args", std::move(args)}});
    EXPECT_EQ(reply.status, 200) << reply.value.dump();
    return reply.value;
  }

  util::Json invoke(const std::string& command, const util::Json& args) {
    auto reply = driver_->call(
        "POST", path("/execute/async"),
        util::Json{{"script",
                    "const done = arguments[arguments.length - 1];"
                    "window.__brindor.invoke(arguments[0], arguments[1]).then((v) => done({ok: v ?? null}),"
                    " (e) => done({error: e}));"},
                   {"args", util::Json::array({command, args})}});
    EXPECT_EQ(reply.status, 200) << reply.value.dump();
    return reply.value;
  }

  // Makes the window whose address names `window` the driven one; the HUD's names none.
  bool switch_to(const std::string& window) {
    auto handles = driver_->call("GET", path("/window/handles")).value;
    if (!handles.is_array()) return false;
    for (const auto& handle : handles) {
      if (driver_->call("POST", path("/window"), util::Json{{"handle", handle}}).status != 200) continue;
      const auto url = driver_->current_url();
      if (window == "hud" ? url == "brindor://localhost/index.html" : url.find("window=" + window) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  bool shows(const std::string& selector, std::chrono::seconds within = 15s) {
    return platform::testing::eventually(
        [&] { return run("return document.querySelector(arguments[0]) !== null;", {selector}) == true; }, within);
  }

  // Whether a script expression holds in the page now.
  bool page_true(const std::string& expression) { return run("return !!(" + expression + ");") == true; }

  void click(const std::string& selector) {
    EXPECT_EQ(run("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                  {selector}),
              true)
        << selector;
  }

  util::Json toml(const fs::path& file) const {
    auto out = server_->tool("python3", {"-c", kReadToml, file.string()});
    if (!out) return nullptr;
    return util::Json::parse(*out, nullptr, false);
  }

  void painted() {
    driver_->call("POST", path("/execute/async"),
                  util::Json{{"script",
                              "const done = arguments[arguments.length - 1];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 100)));"},
                             {"args", util::Json::array()}});
  }

  void keep_both_appearances(const std::string& name) {
    for (const std::string appearance : {"light", "dark"}) {
      run("document.body.dataset.appearance = arguments[0]; return true;", {appearance});
      painted();
      const std::string png = driver_->screenshot_png();
      EXPECT_TRUE(png.starts_with("\x89PNG")) << "no picture of " << name;
      std::ofstream(screens_ / (name + "-" + appearance + ".png"), std::ios::binary) << png;
    }
    run("delete document.body.dataset.appearance; return true;");
  }

  // Presses and releases keys through WebDriver's key actions.
  void keys(const std::vector<std::pair<std::string, std::string>>& steps) {
    util::Json actions = util::Json::array();
    for (const auto& [type, value] : steps) actions.push_back({{"type", type}, {"value", value}});
    auto reply = driver_->call(
        "POST", path("/actions"),
        util::Json{{"actions", util::Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
    EXPECT_EQ(reply.status, 200) << reply.value.dump();
  }

  brindor::testing::TempDir scratch_;
  brindor::testing::PortLease sidecar_port_ = brindor::testing::reserve_port();
  std::optional<platform::testing::XvfbServer> server_;
  std::optional<WebDriver> driver_;
  fs::path home_;
  fs::path data_;
  fs::path screens_;
};

TEST_F(SetupWindowTest, AFreshHomeWalksFromWelcomeToACompleteSetup) {
  launch();
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to("setup"); }, 30s));
  ASSERT_TRUE(shows(".step-welcome"));
  // The welcome names this desktop's applications; its primary is filled like the application's.
  EXPECT_NE(run("return document.querySelector('.step-welcome').textContent;").get<std::string>().find(
                "your editor, chat, terminal"),
            std::string::npos);
  EXPECT_TRUE(page_true("((b, stock) => { document.body.append(stock); const grey = getComputedStyle(stock).backgroundColor;"
                        " stock.remove(); return b.classList.contains('role-primary') && getComputedStyle(b).backgroundColor !== grey; })"
                        "(document.querySelector('.wizard-primary'), document.createElement('button'))"));
  keep_both_appearances("welcome");

  click(".wizard-primary");
  ASSERT_TRUE(shows(".step-privacy"));
  keep_both_appearances("privacy");
  // The consent's box stands apart from its sentence.
  expect_apart(run(kControlGaps, {".step-privacy", "checkbox"}), "Privacy");
  click(".setup-consent input");
  click(".wizard-primary");
  ASSERT_TRUE(shows(".step-permissions"));
  util::Json terms = toml(data_ / "terms.toml");
  EXPECT_EQ(terms.value("version", ""), kCurrentTerms) << terms.dump();
  util::Json stats;
  EXPECT_TRUE(platform::testing::eventually(
      [&] {
        stats = toml(data_ / "telemetry.toml");
        return stats.is_object() && stats.value("enabled", false) && stats.value("performance_enabled", false);
      },
      10s))
      << stats.dump();

  // Linux grants both permissions: Continue is open at once.
  ASSERT_TRUE(shows(".step-permissions .wizard-primary:not([disabled])"));
  // Every row draws its icon, so the texts share one column.
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.step-permissions .permission-row')].every("
                        "(r) => r.querySelector('.permission-icon svg'))"
                        " && new Set([...document.querySelectorAll('.step-permissions .permission-text')].map("
                        "(t) => Math.round(t.getBoundingClientRect().left))).size === 1"));
  keep_both_appearances("permissions");
  click(".wizard-primary");
  ASSERT_TRUE(shows(".step-tryit"));
  painted();
  const std::string status = run("return document.querySelector('.step-tryit').dataset.status;").get<std::string>();
  keep_both_appearances("tryit-" + status);

  // Finishing: the primary when the model is ready or on its way, "Skip for now" after a failure.
  if (status == "failed") {
    run("[...document.querySelectorAll('.wizard-quiet')].find((b) => b.textContent === 'Skip for now').click();"
        " return true;");
  } else {
    click(".wizard-primary");
  }
  util::Json secrets;
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        secrets = toml(data_ / "secrets.toml");
        return secrets.is_object() && secrets["onboarding"].value("completed", false);
      },
      15s))
      << secrets.dump();
  EXPECT_TRUE(platform::testing::eventually([&] { return !switch_to("setup"); }, 10s));
}

TEST_F(SetupWindowTest, AStaleAcceptanceShowsTheRepromptAndContinueRecordsTheCurrentTerms) {
  brindor::testing::write_file(data_ / "secrets.toml", "[onboarding]\ncompleted = true\n");
  brindor::testing::write_file(data_ / "terms.toml",
                               "version = \"2025-06-01-1\"\naccepted_at = \"2025-06-02T09:00:00+00:00\"\n");
  launch();
  // The launch shows the re-prompt for stale terms; a take the terms refuse brings it forward again.
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to("setup"); }, 30s));
  // The take starts where a page may start one: the HUD's.
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to("hud"); }, 20s));
  auto refused = invoke("toggle_recording", util::Json::object());
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to("setup"); }, 20s));
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return run("return document.visibilityState;") == "visible"; }, 15s))
      << refused.dump();
  ASSERT_TRUE(shows(".terms-changes"));
  EXPECT_EQ(run("return document.querySelectorAll('.terms-changes li').length;"), 4);
  keep_both_appearances("reprompt");
  // The full terms show on the page when no browser opens the terms page.
  click(".terms-toggle");
  if (shows(".terms-full", 5s)) keep_both_appearances("reprompt-full-terms");

  click(".wizard-primary");
  util::Json terms;
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        terms = toml(data_ / "terms.toml");
        return terms.is_object() && terms.value("version", "") == kCurrentTerms;
      },
      10s))
      << terms.dump();
  EXPECT_TRUE(platform::testing::eventually([&] { return !switch_to("setup"); }, 10s));
}

TEST_F(SetupWindowTest, ShortcutsCapturesCtrlAltFromRealKeysAndAppearanceShows) {
  brindor::testing::write_file(data_ / "secrets.toml", "[onboarding]\ncompleted = true\n");
  brindor::testing::write_accepted_terms(data_);
  launch();
  // The driver starts in any window; the HUD's page is one that opens the others.
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to("hud"); }, 20s));
  auto opened = invoke("open_manage", util::Json{{"tab", "settings:shortcuts"}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  ASSERT_TRUE(platform::testing::eventually([&] { return switch_to("settings"); }, 20s));
  ASSERT_TRUE(shows(".hotkey-row[data-row=recording] .hotkey-capture"));
  // A capture ends when the window loses the focus: start once it is shown, centred and focused.
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        const auto rect = driver_->call("GET", path("/window/rect")).value;
        return rect.value("x", -1) > 0 && run("return document.hasFocus();") == true;
      },
      20s));
  painted();

  click(".hotkey-row[data-row=recording] .hotkey-capture");
  ASSERT_TRUE(shows(".hotkey-capture.capturing"));
  painted();
  keep_both_appearances("shortcuts-capturing");
  keys({{"keyDown", kControl}, {"keyDown", kAlt}, {"keyUp", kAlt}, {"keyUp", kControl}});
  util::Json secrets;
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        secrets = toml(data_ / "secrets.toml");
        // Ctrl plays the binding's Cmd on a PC keyboard, Alt its Option.
        return secrets.is_object() && secrets["hotkeys"].value("recording", "") == "Option+Cmd";
      },
      10s))
      << secrets.dump() << run("return document.querySelector('#settings-pane-shortcuts').textContent;").dump();
  EXPECT_EQ(run("return document.querySelector('.hotkey-row[data-row=recording] .settings-row-caption').textContent;"),
            "Tap Ctrl+Alt to dictate");
  EXPECT_EQ(run("return document.querySelector('.settings-status.error');"), nullptr);

  // A tap in the paste row warns and saves nothing.
  const std::string paste = secrets["hotkeys"].value("paste", "");
  click(".hotkey-row[data-row=paste] .hotkey-capture");
  ASSERT_TRUE(shows(".hotkey-capture.capturing"));
  painted();
  keys({{"keyDown", kControl}, {"keyUp", kControl}});
  ASSERT_TRUE(shows(".hotkey-row[data-row=paste] .hotkey-capture-error"))
      << run("return document.querySelector('.hotkey-row[data-row=paste]').outerHTML;").dump();
  keep_both_appearances("shortcuts-warning");
  EXPECT_EQ(toml(data_ / "secrets.toml")["hotkeys"].value("paste", ""), paste);

  click(".settings-sidebar-item[data-pane=appearance]");
  ASSERT_TRUE(shows(".appearance-choices"));
  keep_both_appearances("appearance");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
