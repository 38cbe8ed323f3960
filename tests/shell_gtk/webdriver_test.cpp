// The real developer build, driven through WebKitWebDriver on a private
// Xvfb: a window opens, a page's command reaches the dispatcher and back,
// the embedded page draws its view with the theme's colours, a page moves
// its own window and holds its close, and a page cannot leave the
// application's pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/ports.h"
#include "support/scripted_http_server.h"
#include "support/temp_home.h"
#include "webdriver_client.h"
#include "x11_session.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stands in for the desktop's opener (first on PATH): records the address
// in `log`, opens nothing. The opener gets a small environment of its own,
// so the log's path is written into the script.
std::string fake_opener(const fs::path& log) {
  return "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\n";
}

// A driver that takes a command and never answers it (the screenshot that
// held a run for ever) ends the command at its deadline, with the step.
TEST(WebDriverClient, ADriverThatNeverAnswersEndsTheCommandWithItsReason) {
  brindor::testing::ScriptedHttpServer silent({{"/session/s/screenshot", {.head_delay = std::chrono::hours(1)}}});
  const auto reply = send_command(silent.port(), "GET", "/session/s/screenshot", nullptr,
                                  WebDriverLimits{.connect = 10s, .answer = 300ms});
  EXPECT_TRUE(reply.timed_out);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.error, "WebDriver: GET /session/s/screenshot: reading the answer took longer than 300 ms");
}

class WebDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = platform::testing::XvfbServer::start();
    if (!server_) GTEST_SKIP() << "Xvfb cannot start here; the pages are not driven";
    const fs::path root = scratch_.path();
    fs::create_directories(root / "home");
    fs::create_directories(root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    fs::create_directories(root / "bin");
    opened_ = root / "opened.txt";
    brindor::testing::write_file(root / "bin" / "xdg-open", fake_opener(opened_));
    fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    driver_ = WebDriver::start({
        {"DISPLAY", server_->display()},
        {"HOME", (root / "home").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"LANG", "C.UTF-8"},
        {"BRINDOR_WEBDRIVER", "1"},
        {"BRINDOR_INFERENCE_PORT", std::to_string(sidecar_port_.port())},
    });
    if (!driver_) GTEST_SKIP() << "WebKitWebDriver is not installed or does not start";
    auto session = driver_->new_session(brindor::testing::build_dir() / "bin" / "brindor-dev");
    ASSERT_EQ(session.status, 200) << session.value.dump();
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::string text = fs::exists(opened_) ? brindor::testing::read_file(opened_) : "";
    for (size_t start = 0; start < text.size();) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  brindor::testing::TempDir scratch_;
  brindor::testing::PortLease sidecar_port_ = brindor::testing::reserve_port();
  std::optional<platform::testing::XvfbServer> server_;
  std::optional<WebDriver> driver_;
  fs::path opened_;
};

TEST_F(WebDriverTest, APagesCommandReachesTheDispatcherAndItsAnswerShowsInThePage) {
  EXPECT_TRUE(driver_->current_url().starts_with("brindor://localhost/index.html?window="));
  auto ran = driver_->execute(R"js(
    const done = arguments[arguments.length - 1];
    window.__brindor.invoke('is_dev_build').then(
      (value) => { document.body.textContent = 'is_dev_build: ' + value; done(true); },
      (error) => { document.body.textContent = 'failed: ' + JSON.stringify(error); done(false); });
  )js", true);
  ASSERT_EQ(ran.status, 200) << ran.value.dump();
  EXPECT_EQ(driver_->body_text(), "is_dev_build: true");

  auto missing = driver_->execute(R"js(
    const done = arguments[arguments.length - 1];
    window.__brindor.invoke('no_such_command').then(() => done('resolved'), (error) => done(error));
  )js", true);
  EXPECT_EQ(missing.value, "Command no_such_command not found");
}

// The crash preview asks for its report; this shell has none to give, so the
// page draws the missing-report line from the answer it received.
TEST_F(WebDriverTest, AnEmbeddedPageShowsTheAnswerItAskedForInTheThemesColours) {
  ASSERT_EQ(driver_->execute("location.href = 'brindor://localhost/index.html?window=crash&view=preview'; return true;").status,
            200);
  std::string shown;
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        auto state = driver_->execute(R"js(
          const line = document.querySelector('.crash--preview .crash-missing');
          return location.search === '?window=crash&view=preview' && line ? line.textContent : '';
        )js");
        shown = state.value.is_string() ? state.value.get<std::string>() : "";
        return !shown.empty();
      },
      20s))
      << shown;
  EXPECT_EQ(shown, "This report is no longer available.");

  // The body's computed colours in each fixed appearance.
  auto colours = driver_->execute(R"js(
    const body = document.body;
    const read = () => { const s = getComputedStyle(body); return [s.backgroundColor, s.color]; };
    body.dataset.appearance = 'dark';
    const dark = read();
    body.dataset.appearance = 'light';
    const light = read();
    return {classes: body.className, dark, light};
  )js");
  ASSERT_EQ(colours.status, 200) << colours.value.dump();
  EXPECT_EQ(colours.value["classes"], "window-crash");
  EXPECT_EQ(colours.value["dark"], util::Json::array({"rgb(26, 26, 26)", "rgb(232, 232, 234)"}));
  EXPECT_EQ(colours.value["light"], util::Json::array({"rgb(255, 255, 255)", "rgb(30, 30, 34)"}));
}

TEST_F(WebDriverTest, APageSizesItsWindowThroughTheWindowCommandsInTheShapesTheyRead) {
  // The size a window takes is read back in the real window by
  // gtk_window_test; from a page, reading it through the shell is refused,
  // since no page calls inner_size.
  auto sized = driver_->execute(R"js(
    const done = arguments[arguments.length - 1];
    const bridge = window.__brindor;
    const settle = (promise) => promise.then((value) => ({value}), (error) => ({error}));
    Promise.all([
      settle(bridge.invoke('plugin:window|set_size', {width: 640, height: 480})),
      settle(bridge.invoke('plugin:window|inner_size')),
      settle(bridge.invoke('plugin:window|current_monitor')),
      settle(bridge.invoke('plugin:window|set_position', {value: {x: 1, y: 2}})),
    ]).then(([size, read, monitor, guessed]) => done({size, read, monitor, guessed}), (error) => done({failed: error}));
  )js", true);
  ASSERT_EQ(sized.status, 200) << sized.value.dump();
  const auto& answers = sized.value;
  EXPECT_EQ(answers["size"], (util::Json{{"value", nullptr}})) << answers.dump();
  EXPECT_EQ(answers["read"], (util::Json{{"error", "Command plugin:window|inner_size not allowed by ACL"}}))
      << answers.dump();
  const auto& monitor = answers["monitor"]["value"];
  ASSERT_TRUE(monitor.is_object()) << answers.dump();
  for (const char* key : {"name", "size", "position", "work_area", "scale_factor"}) {
    EXPECT_TRUE(monitor.contains(key)) << key << " " << monitor.dump();
  }
  EXPECT_GT(monitor["size"].value("width", 0), 0) << monitor.dump();
  EXPECT_EQ(answers["guessed"],
            (util::Json{{"error", "invalid args `x` for command `plugin:window|set_position`: expected a number"}}))
      << answers.dump();
}

TEST_F(WebDriverTest, APageThatListensForTheCloseKeepsItsWindowUntilItLetsGo) {
  auto asked = driver_->execute(R"js(
    const done = arguments[arguments.length - 1];
    const bridge = window.__brindor;
    window.closeAsked = 0;
    bridge.listen('window_close_requested', () => { window.closeAsked += 1; });
    bridge.invoke('plugin:event|listen', {event: 'window_close_requested'})
      .then(() => bridge.invoke('plugin:window|close'))
      .then(() => new Promise((resolve) => setTimeout(resolve, 500)))
      .then(() => done(window.closeAsked), (error) => done(error));
  )js", true);
  ASSERT_EQ(asked.status, 200) << asked.value.dump();
  // The page heard the request once and its window is still there to say so.
  EXPECT_EQ(asked.value, 1) << asked.value.dump();
  EXPECT_EQ(driver_->execute("return window.closeAsked;").value, 1);
}

TEST_F(WebDriverTest, AnOutsideAddressLeavesThePageWhereItIsAndAsksTheOpener) {
  const std::string page = driver_->current_url();
  ASSERT_EQ(driver_->execute("location.href = 'https://example.com/elsewhere'; return true;").status, 200);
  ASSERT_TRUE(platform::testing::eventually([&] { return !opened().empty(); }, 20s));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.com/elsewhere"}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(driver_->current_url(), page);

  // Plain http is neither shown nor opened.
  ASSERT_EQ(driver_->execute("location.href = 'http://example.com/plain'; return true;").status, 200);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(driver_->current_url(), page);
  EXPECT_EQ(opened().size(), 1u);
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
