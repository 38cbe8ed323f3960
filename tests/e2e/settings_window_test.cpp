// The settings window of a running developer build, driven through
// WebKitWebDriver on a private Xvfb (1024 x 768): it opens on the pane asked
// for, 880 wide and centred; General's name, keep warm and launch at login
// reach the settings file and the autostart entry; and a close with a name
// still typed saves it first. The window buttons leave the settings and
// manage pages alone, hotkeys read as PC keys on one line, and a tooltip
// stays inside the window. Pictures of every pane and every manage tab,
// light and dark, are kept under the build folder's test-results/screens/settings/.
#include "app_window_test.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kDisplayWidth = 1024;
constexpr int kDisplayHeight = 768;

// Reads a TOML file with Python's own reader and answers it as JSON.
constexpr const char* kReadToml =
    "import json, sys, tomllib\n"
    "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n";

// The page's elements that show something (text of their own, a control, a
// picture) and meet the rectangle of the window buttons the shell told the
// page about; "no controls" when it told none.
constexpr const char* kUnderTheButtons = R"js(
  const c = window.__brindorWindowControls;
  if (!c || !(c.width > 0) || !(c.height > 0)) return 'no controls';
  const shows = (e) => e.matches('button, a, input, select, textarea, img, svg, kbd, [role]') ||
      [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
  const out = [];
  for (const e of document.body.querySelectorAll('*')) {
    if (!shows(e)) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(e).visibility === 'hidden') continue;
    if (r.left < c.x + c.width && r.right > c.x && r.top < c.y + c.height && r.bottom > c.y) {
      out.push(`${e.tagName.toLowerCase()}.${e.className} "${e.textContent.trim().slice(0, 20)}"`);
    }
  }
  return out;
)js";

// Sets a field's text as typing would, without leaving it.
constexpr const char* kTypeName = R"js(
  const field = document.querySelector('#settings-name input');
  field.focus();
  field.value = arguments[0];
  field.dispatchEvent(new Event('input', {bubbles: true}));
  return field.value;
)js";

class SettingsWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("settings");
    if (IsSkipped()) return;
    start_program();
  }

  bool switch_to_settings() {
    return switch_to([](const std::string& url) { return url.find("window=settings") != std::string::npos; });
  }

  void open_settings(const std::string& tab) {
    // The driver starts in any window; the HUD's page is one that opens the others.
    ASSERT_TRUE(platform::testing::eventually([&] { return switch_to(is_hud_view); }, 20s));
    auto opened = invoke("open_manage", util::Json{{"tab", tab}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(platform::testing::eventually([&] { return switch_to_settings(); }, 20s));
    // Shown once the first load is in: the page then sits centred.
    ASSERT_TRUE(platform::testing::eventually([&] { return window_rect().value("x", -1) > 0; }, 20s))
        << window_rect().dump();
  }

  util::Json window_rect() const {
    return driver_->call("GET", "/session/" + driver_->session() + "/window/rect").value;
  }

  bool shows(const std::string& selector) {
    return platform::testing::eventually(
        [&] { return run("return document.querySelector(arguments[0]) !== null;", {selector}) == true; }, 10s);
  }

  util::Json settings_file() const {
    auto out = server_->tool("python3", {"-c", kReadToml, (data_ / "secrets.toml").string()});
    if (!out) return nullptr;
    return util::Json::parse(*out, nullptr, false);
  }

  // Waits until the page has drawn two frames since now.
  void painted() {
    driver_->call("POST", "/session/" + driver_->session() + "/execute/async",
                  util::Json{{"script",
                              "const done = arguments[arguments.length - 1];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 100)));"},
                             {"args", util::Json::array()}});
  }

  // The same view under each fixed appearance.
  void keep_both_appearances(const std::string& name) {
    for (const std::string appearance : {"light", "dark"}) {
      run("document.body.dataset.appearance = arguments[0]; return true;", {appearance});
      painted();
      keep_screenshot(name + "-" + appearance);
    }
  }
};

TEST_F(SettingsWindowTest, OpensOnTheAskedPaneCentredAndShowsEveryPane) {
  unless_the_page_ended("settings", [&] {
    open_settings("settings:sound");
    ASSERT_TRUE(shows("#settings-pane-sound"));
    EXPECT_EQ(run("return document.querySelector('.settings-sidebar-item.selected').dataset.pane;"), "sound");
    const auto rect = window_rect();
    EXPECT_EQ(rect.value("width", 0), 880) << rect.dump();
    EXPECT_EQ(rect.value("height", 0), 728) << rect.dump();
    EXPECT_NEAR(rect.value("x", 0), (kDisplayWidth - 880) / 2, 2) << rect.dump();
    EXPECT_NEAR(rect.value("y", 0), (kDisplayHeight - 728) / 2, 2) << rect.dump();

    const auto panes = run("return [...document.querySelectorAll('.settings-sidebar-item')].map((b) => b.dataset.pane);");
    ASSERT_TRUE(panes.is_array()) << panes.dump();
    for (const auto& pane : panes) {
      const std::string id = pane.get<std::string>();
      run("document.querySelector(`.settings-sidebar-item[data-pane=\"${arguments[0]}\"]`).click(); return true;", {id});
      ASSERT_TRUE(shows("#settings-pane-" + id)) << id;
      keep_both_appearances("pane-" + id);
    }
  });
}

TEST_F(SettingsWindowTest, TheWindowButtonsMeetNothingOfTheSettingsAndManagePages) {
  unless_the_page_ended("settings", [&] {
    open_settings("settings:general");
    ASSERT_TRUE(shows(".settings-sidebar-item"));
    const auto controls = run("return window.__brindorWindowControls || null;");
    ASSERT_TRUE(controls.is_object()) << "the settings window was told no buttons";
    // Close, minimise and maximise: wider than they are high.
    EXPECT_GT(controls.value("width", 0), 2 * controls.value("height", 0)) << controls.dump();
    EXPECT_GT(controls.value("height", 0), 0) << controls.dump();
    EXPECT_EQ(run(kUnderTheButtons), util::Json::array()) << controls.dump();

    ASSERT_TRUE(invoke("open_manage", {{"tab", "home"}}).contains("ok"));
    ASSERT_TRUE(platform::testing::eventually([&] { return switch_to(is_manage_view); }, 20s));
    ASSERT_TRUE(shows(".manage-nav-item"));
    for (const std::string tab : {"home", "recordings", "stats", "dictionary", "snippets", "models", "help"}) {
      run("const b = document.querySelector(`.manage-nav-item[data-tab=\"${arguments[0]}\"]`); if (b) b.click(); return true;",
          {tab});
      painted();
      EXPECT_EQ(run(kUnderTheButtons), util::Json::array()) << tab;
      keep_both_appearances("manage-" + tab);
    }
  });
}

// The Shortcuts pane's keys sit on one line with the row's caption whole,
// in PC key names; the Advanced pane's Save key tooltip lies inside the window.
TEST_F(SettingsWindowTest, HotkeyKeysStayOnOneLineAndTheSaveKeyTooltipStaysInside) {
  unless_the_page_ended("settings", [&] {
    open_settings("settings:shortcuts");
    ASSERT_TRUE(shows(".hotkey-row[data-row=paste] .hotkey-capture .keycap"));
    for (const std::string row : {"recording", "paste"}) {
      const auto line = run(R"js(
        const caps = [...document.querySelectorAll(`.hotkey-row[data-row="${arguments[0]}"] .hotkey-capture .keycap`)];
        const tops = new Set(caps.map((k) => Math.round(k.getBoundingClientRect().top)));
        const button = document.querySelector(`.hotkey-row[data-row="${arguments[0]}"] .hotkey-capture`).getBoundingClientRect();
        const cap = caps[0].getBoundingClientRect();
        return {caps: caps.length, lines: tops.size, oneHigh: button.height < 2 * cap.height,
                text: caps.map((k) => k.textContent).join('+')};
      )js", {row});
      EXPECT_EQ(line.value("lines", 0), 1) << row << " " << line.dump();
      EXPECT_TRUE(line.value("oneHigh", false)) << row << " " << line.dump();
    }
    EXPECT_EQ(run("return document.querySelector('.hotkey-row[data-row=paste] .hotkey-capture').textContent;"), "CtrlSuperV");
    const auto caption = run(R"js(
      const c = [...document.querySelectorAll('.hotkey-row[data-row=paste] .settings-row-caption')][0];
      const r = c.getBoundingClientRect(), row = c.closest('.settings-row').getBoundingClientRect();
      return {text: c.textContent, whole: c.scrollWidth <= c.clientWidth + 1 && r.left >= row.left && r.right <= row.right};
    )js");
    EXPECT_EQ(caption.value("text", ""), "Paste what you just dictated");
    EXPECT_TRUE(caption.value("whole", false)) << caption.dump();
    EXPECT_EQ(run("return /[\\u2318\\u2325\\u2303\\u21e7\\u23ce]|Mac|Command|Option/.test(document.body.textContent);"), false)
        << text_of("#settings-pane-shortcuts");
    keep_both_appearances("shortcuts-keys");

    run("document.querySelector('.settings-sidebar-item[data-pane=\"advanced\"]').click(); return true;");
    ASSERT_TRUE(shows(".advanced-save-key"));
    run("document.querySelector('.advanced-save-key').scrollIntoView({block: 'center'});"
        "document.querySelector('.advanced-save-key').focus(); return true;");
    ASSERT_TRUE(shows(".tip[role=tooltip]"));
    ASSERT_TRUE(platform::testing::eventually(
        [&] { return run("return getComputedStyle(document.querySelector('.tip')).visibility;") == "visible"; }, 10s));
    const auto tip = run(R"js(
      const r = document.querySelector('.tip').getBoundingClientRect();
      const w = document.documentElement.clientWidth, h = document.documentElement.clientHeight;
      return {left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: w, height: h,
              inside: r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h,
              text: document.querySelector('.tip').textContent};
    )js");
    EXPECT_TRUE(tip.value("inside", false)) << tip.dump();
    EXPECT_EQ(tip.value("text", ""), "No change to save");
    keep_both_appearances("advanced-save-key-tooltip");
  });
}

TEST_F(SettingsWindowTest, GeneralsNameAndKeepWarmLandInTheSettingsFile) {
  unless_the_page_ended("settings", [&] {
    open_settings("settings:general");
    ASSERT_TRUE(shows("#settings-name input"));
    ASSERT_TRUE(shows(".settings-model-picker, .settings-model-failed"));
    keep_both_appearances("general");
    EXPECT_EQ(run("return document.querySelector('#settings-name input').spellcheck;"), false);

    EXPECT_EQ(run(kTypeName, {"  Ada   <b>Lovelace</b> "}), "  Ada   <b>Lovelace</b> ");
    run("document.querySelector('#settings-name input').blur(); return true;");
    ASSERT_TRUE(platform::testing::eventually(
        [&] { return run("return document.querySelector('#settings-name input').value;") == "Ada <b>Lovelace</b>"; },
        10s));
    EXPECT_EQ(run("return document.querySelector('#settings-name-body b');"), nullptr);

    const bool warm = run("return document.querySelector('#settings-model input[role=switch]').checked;") == true;
    run("document.querySelector('#settings-model input[role=switch]').click(); return true;");
    util::Json file;
    ASSERT_TRUE(platform::testing::eventually(
        [&] {
          file = settings_file();
          return file.is_object() && file["profile"].value("display_name", "") == "Ada <b>Lovelace</b>" &&
                 file["inference"].value("keep_warm_plugged", warm) == !warm;
        },
        10s))
        << file.dump();
    EXPECT_EQ(run("return document.querySelector('.settings-status');"), nullptr);

    // The languages sheet, when the active model has a family.
    if (run("return document.querySelector('.settings-languages-row button') !== null;") == true) {
      run("document.querySelector('.settings-languages-row button').click(); return true;");
      ASSERT_TRUE(shows(".settings-sheet"));
      keep_both_appearances("languages-sheet");
    }
  });
}

TEST_F(SettingsWindowTest, LaunchAtLoginWritesTheAutostartEntryAndRemovesIt) {
  unless_the_page_ended("settings", [&] {
    const fs::path entry = home_ / ".config" / "autostart" / "io.brindor.dev.desktop";
    open_settings("settings:general");
    ASSERT_TRUE(shows("#settings-startup input[role=switch]"));
    const std::string toggle = "document.querySelector('#settings-startup input[role=switch]').click(); return true;";
    const std::string checked = "return document.querySelector('#settings-startup input[role=switch]').checked;";
    ASSERT_EQ(run(checked), false);
    run(toggle);
    ASSERT_TRUE(platform::testing::eventually([&] { return fs::exists(entry); }, 10s));
    EXPECT_EQ(run(checked), true);
    run(toggle);
    ASSERT_TRUE(platform::testing::eventually([&] { return !fs::exists(entry); }, 10s));
    EXPECT_EQ(run(checked), false);
    EXPECT_EQ(run("return document.querySelector('.settings-status');"), nullptr);
  });
}

TEST_F(SettingsWindowTest, ALaunchAtLoginThatCannotBeWrittenSaysSoAndMovesBack) {
  unless_the_page_ended("settings", [&] {
    // A file where the autostart folder would be: the entry cannot be written.
    fs::create_directories(home_ / ".config");
    brindor::testing::write_file(home_ / ".config" / "autostart", "not a folder\n");
    open_settings("settings:general");
    ASSERT_TRUE(shows("#settings-startup input[role=switch]"));
    run("document.querySelector('#settings-startup input[role=switch]').click(); return true;");
    ASSERT_TRUE(shows("#settings-startup-body > .settings-status.error"));
    EXPECT_EQ(run("return document.querySelector('.settings-status.error').textContent;"),
              "Launch at login not saved. Try again.");
    EXPECT_EQ(run("return document.querySelector('#settings-startup input[role=switch]').checked;"), false);
    keep_both_appearances("status-error");
  });
}

TEST_F(SettingsWindowTest, ClosingWithANameStillTypedSavesItFirst) {
  unless_the_page_ended("settings", [&] {
    open_settings("settings");
    ASSERT_TRUE(shows("#settings-name input"));
    EXPECT_EQ(run(kTypeName, {"Grace"}), "Grace");
    auto closed = invoke("plugin:window|close", util::Json::object());
    util::Json file;
    ASSERT_TRUE(platform::testing::eventually(
        [&] {
          file = settings_file();
          return file.is_object() && file["profile"].value("display_name", "") == "Grace";
        },
        10s))
        << file.dump() << closed.dump();
    // The window went once the name was in.
    ASSERT_TRUE(platform::testing::eventually([&] { return !switch_to_settings(); }, 10s));
  });
}

// WebKit's web process of the page ends under a test's steps: the window
// loads the page again, and the steps' failures are answered as those of a
// lost page once it is back (or once the driver ended its session with the
// process), not reported as the test's.
TEST_F(SettingsWindowTest, StepsThatLoseTheirPageToAnEndedWebProcessAreAnsweredAsSuch) {
  open_settings("settings:general");
  ASSERT_TRUE(shows("#settings-name input"));
  const auto lost = run_on_page("settings", [&] {
    run("window.__beforeTheEnd = true; return true;");
    ASSERT_GT(end_web_processes(), 0u) << "no web process of the program's";
    ASSERT_TRUE(platform::testing::eventually([&] { return page_ends("settings") > 0; }, 20s)) << client_log();
    EXPECT_EQ(run("return window.__beforeTheEnd === true;"), true) << "the page's own state outlived its process";
  });
  EXPECT_TRUE(lost.ended) << lost.failures;
  EXPECT_TRUE(lost.back || lost.session_gone) << client_log();
  EXPECT_NE(lost.failures.find("the page's own state outlived its process"), std::string::npos) << lost.failures;
  EXPECT_EQ(page_ends("settings"), 1u) << "a reloaded page ended again:\n" << client_log();
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
