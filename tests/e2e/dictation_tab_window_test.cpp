// The Dictation tab of the real developer build, driven through
// WebKitWebDriver on a private Xvfb with the voice-server the application
// starts itself and a sentence spoken by flite as the microphone: a real take
// is listed with its text, Delete then Undo leaves the history file as it
// was, a delete left alone reaches the history trash, and a close inside the
// undo window still carries the delete out; a correction added first is
// marked at the recogniser's offsets, and re-transcribing the archived clip
// shows the change popover. Pictures of each state, light and
// dark, go under the build folder's test-results/screens/dictation/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "webdriver_client.h"
#include "x11_session.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kSentence = "please send the report to the team by friday morning";

class DictationTabWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = platform::testing::XvfbServer::start();
    if (!server_) GTEST_SKIP() << "Xvfb cannot start here; the manage window is not driven";
    const fs::path root = scratch_.path();
    home_ = root / "home";
    fs::create_directories(home_);
    fs::create_directories(root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    wav_ = root / "speech.wav";
    auto flite = platform::posix::run_tool("/usr/bin/flite", {"-voice", "slt", "-t", kSentence, "-o", wav_.string()},
                                           {{"PATH", "/usr/bin:/bin"}}, 60s);
    if (!flite || !fs::exists(wav_)) GTEST_SKIP() << "flite cannot speak the sentence here";
    data_ = paths::app_data_dir_in(home_, bundle::kDeveloperId);
    brindor::testing::write_file(data_ / "secrets.toml", "[onboarding]\ncompleted = true\n");
    brindor::testing::write_accepted_terms(data_);
    const char* path = std::getenv("PATH");
    driver_ = WebDriver::start({
        {"DISPLAY", server_->display()},
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"PATH", path ? path : "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"BRINDOR_WEBDRIVER", "1"},
        {"MERLOW_FAKE_INPUT_WAV", wav_.string()},
        {"BRINDOR_INFERENCE_PORT", std::to_string(sidecar_port_.port())},
    });
    if (!driver_) GTEST_SKIP() << "WebKitWebDriver is not installed or does not start";
    auto session = driver_->new_session(brindor::testing::build_dir() / "bin" / "brindor-dev");
    ASSERT_EQ(session.status, 200) << session.value.dump();
    screens_ = brindor::testing::build_dir() / "test-results" / "screens" / "dictation";
    fs::create_directories(screens_);
  }

  util::Json run(const std::string& script, bool async = false) {
    auto reply = driver_->execute(script, async);
    EXPECT_EQ(reply.status, 200) << reply.value.dump();
    return reply.value;
  }

  util::Json invoke(const std::string& command, const util::Json& args = util::Json::object()) {
    return run("const done = arguments[arguments.length - 1];"
               "window.__brindor.invoke('" + command + "', " + args.dump() +
                   ").then((v) => done({ok: v === undefined ? null : v}), (e) => done({error: e}));",
               true);
  }

  bool page_true(const std::string& expression, std::chrono::milliseconds within) {
    return eventually([&] { return driver_->execute("return !!(" + expression + ");").value == true; }, within);
  }

  std::string page_text(const std::string& selector) {
    auto value = run("const e = document.querySelector('" + selector + "'); return e ? e.textContent : null;");
    return value.is_string() ? value.get<std::string>() : "";
  }

  void click(const std::string& selector) {
    EXPECT_EQ(run("const e = document.querySelector('" + selector + "'); if (!e) return false; e.click(); return true;"), true)
        << "nothing to click at " << selector;
  }

  // Clicks the menu item of the first entry row whose label is `label`.
  void entry_menu(const std::string& label) {
    click(".hist-entry .hist-more-btn");
    EXPECT_EQ(run("const b = [...document.querySelectorAll('.hist-entry .hist-menu [role=menuitem]')]"
                  ".find((e) => e.textContent === '" + label + "'); if (!b) return false; b.click(); return true;"),
              true)
        << label;
  }

  bool switch_to_view(bool manage) {
    const std::string session = "/session/" + driver_->session();
    auto handles = driver_->call("GET", session + "/window/handles").value;
    if (!handles.is_array()) return false;
    for (const auto& handle : handles) {
      if (driver_->call("POST", session + "/window", util::Json{{"handle", handle}}).status != 200) continue;
      const std::string url = driver_->current_url();
      if (manage ? url.find("window=manage") != std::string::npos : url == "brindor://localhost/index.html") return true;
    }
    return false;
  }

  void open_dictation_tab() {
    ASSERT_TRUE(eventually([&] { return switch_to_view(false); }, 20s));
    ASSERT_TRUE(invoke("open_manage", {{"tab", "home"}}).contains("ok"));
    ASSERT_TRUE(eventually([&] { return switch_to_view(true); }, 20s));
    ASSERT_TRUE(page_true("document.querySelector('.home')", 20s));
    driver_->call("POST", "/session/" + driver_->session() + "/window/rect",
                  util::Json{{"width", 1000}, {"height", 720}, {"x", 0}, {"y", 0}});
  }

  void set_appearance(const std::string& appearance) {
    EXPECT_TRUE(invoke("set_ui_prefs", {{"appearance", appearance}, {"labeling", false}, {"hudAnchor", "bottom-center"}})
                    .contains("ok"));
    const std::string want = appearance == "dark" ? "'dark'" : "'light'";
    EXPECT_TRUE(page_true("document.body.getAttribute('data-appearance') === " + want, 10s));
  }

  void picture(const std::string& name) {
    for (const std::string appearance : {"light", "dark"}) {
      set_appearance(appearance);
      std::this_thread::sleep_for(300ms);
      const std::string png = driver_->screenshot_png();
      EXPECT_TRUE(png.starts_with("\x89PNG")) << "no picture of " << name;
      std::ofstream(screens_ / (name + "-" + appearance + ".png"), std::ios::binary) << png;
    }
  }

  std::string history_file() const {
    const auto file = data_ / "history.jsonl";
    return fs::exists(file) ? brindor::testing::read_file(file) : "";
  }

  std::string client_log() const {
    const auto file = paths::app_log_dir_in(home_, bundle::kDeveloperId) / "client.log";
    return fs::exists(file) ? brindor::testing::read_file(file) : "";
  }

  // The WAV's length: its data size over 16-bit mono's byte rate.
  std::chrono::milliseconds speech_length() const {
    const auto bytes = fs::file_size(wav_);
    std::ifstream in(wav_, std::ios::binary);
    char header[44] = {};
    in.read(header, sizeof header);
    uint32_t rate = 0;
    std::memcpy(&rate, header + 24, sizeof rate);
    return std::chrono::milliseconds(rate ? static_cast<long long>((bytes - 44) * 1000 / (rate * 2)) : 4000);
  }

  void take() {
    ASSERT_TRUE(eventually(
        [&] {
          auto status = invoke("inference_status");
          return status.contains("ok") && status["ok"].value("status", "") == "running";
        },
        90s))
        << client_log();
    ASSERT_TRUE(invoke("toggle_recording").contains("ok"));
    std::this_thread::sleep_for(speech_length() + 500ms);
    ASSERT_TRUE(invoke("toggle_recording").contains("ok"));
  }

  brindor::testing::TempDir scratch_;
  brindor::testing::PortLease sidecar_port_ = brindor::testing::reserve_port();
  std::optional<platform::testing::XvfbServer> server_;
  std::optional<WebDriver> driver_;
  fs::path home_, data_, wav_, screens_;
};

TEST_F(DictationTabWindowTest, ARealTakeIsListedAndItsDeleteCanBeUndoneOrCarriedOut) {
  open_dictation_tab();
  ASSERT_TRUE(page_true("document.querySelector('.home-welcome')", 20s)) << page_text(".home");
  picture("welcome");

  take();
  ASSERT_TRUE(page_true("[...document.querySelectorAll('.hist-text')].some((e) => e.textContent.includes('report'))", 90s))
      << page_text(".hist") << client_log();
  // The figures are read again when the window gains focus.
  run("window.dispatchEvent(new Event('focus')); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.home-greeting')", 20s)) << page_text(".home");
  EXPECT_TRUE(page_true("document.querySelector('.home-greeting').style.visibility !== 'hidden'", 5s));
  picture("greeting-entry");

  click(".hist-entry .hist-more-btn");
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry .hist-menu')", 5s));
  picture("entry-menu");
  click(".hist-entry .hist-more-btn");

  // A stored name greets once the tab is shown again.
  ASSERT_TRUE(invoke("set_display_name", {{"name", "Ada"}}).contains("ok"));
  click(".manage-nav-item[data-tab=\"stats\"]");
  click(".manage-nav-item[data-tab=\"home\"]");
  ASSERT_TRUE(page_true("document.querySelector('.home-name')", 10s)) << page_text(".home");
  EXPECT_EQ(page_text(".home-name"), "Ada");
  click(".home-name");
  ASSERT_TRUE(page_true("document.querySelector('.home-name-input')", 5s)) << page_text(".home");
  picture("name-editor");
  run("document.querySelector('.home-name-input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return true;");
  ASSERT_TRUE(page_true("!document.querySelector('.home-name-input')", 5s));

  // Delete, then Undo: the file is as it was.
  const std::string before = history_file();
  ASSERT_NE(before.find("report"), std::string::npos) << before;
  entry_menu("Delete");
  ASSERT_TRUE(page_true("document.querySelector('.undo-toast')", 5s));
  EXPECT_TRUE(page_true("!document.querySelector('.hist-entry')", 2s));
  picture("undo-toast");
  click(".undo-toast-button");
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry')", 5s));
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(history_file(), before);

  // Left alone, the delete is carried out after five seconds into the trash.
  entry_menu("Delete");
  ASSERT_TRUE(page_true("document.querySelector('.undo-toast')", 5s));
  ASSERT_TRUE(eventually([&] { return history_file().find("report") == std::string::npos; }, 15s)) << history_file();
  auto trash = invoke("history_trash_list");
  ASSERT_TRUE(trash.contains("ok")) << trash.dump();
  EXPECT_NE(trash["ok"].dump().find("report"), std::string::npos) << trash.dump();
  EXPECT_TRUE(page_true("document.querySelector('.hist-empty')", 10s));
  picture("empty");

  // History off: the banner.
  ASSERT_TRUE(invoke("set_keep_history", {{"value", false}}).contains("ok"));
  run("window.dispatchEvent(new Event('focus')); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.hist-banner')", 10s));
  EXPECT_EQ(page_text(".hist-banner-title"), "Local dictation storage is off");
  picture("storage-off");
  click(".hist-banner-btn");
  ASSERT_TRUE(page_true("!document.querySelector('.hist-banner')", 10s));

  // A second take, deleted, then the window closed inside the undo window.
  take();
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry')", 90s)) << page_text(".hist") << client_log();
  ASSERT_NE(history_file().find("report"), std::string::npos);
  entry_menu("Delete");
  ASSERT_TRUE(page_true("document.querySelector('.undo-toast')", 5s));
  // The close request reaches the page, which carries the delete out before the window goes.
  EXPECT_TRUE(invoke("plugin:window|close").contains("ok"));
  // Well inside the five seconds, so the close, not the timer, carried it out.
  EXPECT_TRUE(eventually([&] { return history_file().find("report") == std::string::npos; }, 3s)) << history_file();
}

TEST_F(DictationTabWindowTest, ACorrectionIsMarkedAtItsOffsetsAndARetranscriptionShowsItsChanges) {
  open_dictation_tab();
  ASSERT_TRUE(eventually(
      [&] {
        auto status = invoke("inference_status");
        return status.contains("ok") && status["ok"].value("status", "") == "running";
      },
      90s))
      << client_log();
  ASSERT_TRUE(invoke("dict_add_correction", {{"heard", "report"}, {"written", "Zorblax"}}).contains("ok"));
  take();
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry .hist-mark')", 90s)) << page_text(".hist") << client_log();
  // The mark sits at the recogniser's offsets, counted in UTF-16 units.
  const std::string row = history_file().substr(0, history_file().find('\n'));
  const auto entry = util::Json::parse(row, nullptr, false);
  ASSERT_TRUE(entry.is_object() && entry["corrections"].is_array() && !entry["corrections"].empty()) << row;
  const auto& correction = entry["corrections"][0];
  const std::string check = "const t = document.querySelector('.hist-entry .hist-text').textContent;"
                            "return t.slice(" + std::to_string(correction.value("start", 0)) + ", " +
                            std::to_string(correction.value("end", 0)) + ");";
  EXPECT_EQ(run(check), page_text(".hist-entry .hist-mark")) << row;
  EXPECT_EQ(page_text(".hist-entry .hist-mark"), "Zorblax") << row;
  run("document.querySelector('.hist-entry .hist-mark').dispatchEvent(new Event('pointerenter')); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.hist-mark-tip')", 5s));
  EXPECT_EQ(page_text(".hist-mark-tip"), "report → Zorblax");
  picture("mark-tooltip");
  run("document.querySelector('.hist-entry .hist-mark').dispatchEvent(new Event('pointerleave')); return true;");

  // Re-transcribing the archived clip.
  click(".hist-entry .hist-more-btn");
  ASSERT_TRUE(page_true("[...document.querySelectorAll('.hist-menu [role=menuitem]')].some((e) => e.textContent === 'Re-transcribe')", 10s));
  run("[...document.querySelectorAll('.hist-menu [role=menuitem]')].find((e) => e.textContent === 'Re-transcribe').click(); return true;");
  if (page_true("document.querySelector('.hist-submenu button')", 2s)) {
    picture("retranscribe-submenu");
    click(".hist-submenu button");
  }
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry .hist-rt-info')", 90s)) << page_text(".hist") << client_log();
  EXPECT_FALSE(page_true("document.querySelector('.hist-entry .hist-mark')", 1s)) << "a re-transcribed clip shows no marks";
  run("document.querySelector('.hist-rt-info').dispatchEvent(new Event('pointerenter')); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.hist-rt-pop')", 5s));
  EXPECT_TRUE(page_text(".hist-rt-head").starts_with("Changes made")) << page_text(".hist-rt-head");
  picture("diff-popover");
  run("document.querySelector('.hist-rt-info').dispatchEvent(new Event('pointerleave')); return true;");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
