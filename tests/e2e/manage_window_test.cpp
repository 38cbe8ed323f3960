// The manage window of the real developer build, driven through
// WebKitWebDriver on a private Xvfb with the voice-server the application
// starts itself: open_manage opens it on a tab and switches an open one, the
// degraded override shows and removes its banner, and a card's download, use
// and delete go through the real recogniser. Pictures of each state reached,
// light and dark, are kept under the build folder's
// test-results/screens/manage/ for a person to look at.
#include <fstream>
#include <thread>

#include "app_window_test.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kParakeet = "parakeet-tdt-0.6b-v3-8bit";
constexpr const char* kQwen = "qwen3-asr-1.7b-8bit";

// Records every label the Qwen card's download bar shows, however fast it goes by.
constexpr const char* kWatchBar = R"js(
  window.__bar = [];
  const note = () => {
    const label = document.querySelector('.models-card[data-key="qwen3-asr-1.7b-8bit"] .models-dl-label');
    const text = label ? label.textContent : '';
    if (text && window.__bar[window.__bar.length - 1] !== text) window.__bar.push(text);
  };
  new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
  return true;
)js";

class ManageWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("manage");
    if (IsSkipped()) return;
    start_program();
  }

  std::string shown_tab() {
    auto value = run("const t = document.querySelector('.manage-tab:not([hidden])'); return t ? t.dataset.tab : null;");
    return value.is_string() ? value.get<std::string>() : "";
  }
};


TEST_F(ManageWindowTest, OpensOnATabSwitchesShowsBannersAndDownloadsUsesAndDeletesAModel) {
  ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
  ASSERT_TRUE(invoke("open_manage", {{"tab", "history"}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
  ASSERT_TRUE(page_true("document.querySelector('.manage-tab')", 20s));
  EXPECT_EQ(run("return document.body.className;"), "window-manage");
  EXPECT_EQ(shown_tab(), "home");
  const auto rect = driver_->call("POST", "/session/" + driver_->session() + "/window/rect",
                                  util::Json{{"width", 1000}, {"height", 720}, {"x", 0}, {"y", 0}});
  EXPECT_EQ(rect.status, 200) << rect.value.dump();

  // An open window is switched, not rebuilt.
  const size_t windows = window_count();
  ASSERT_TRUE(invoke("open_manage", {{"tab", "stats"}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return shown_tab() == "stats"; }, 10s)) << shown_tab();
  EXPECT_EQ(window_count(), windows);
  EXPECT_TRUE(page_true("document.querySelector('.manage-nav-item.active[data-tab=\"stats\"]')", 2s));
  ASSERT_TRUE(page_true("document.querySelector('.manage-nav-item[data-tab=\"recordings\"]')", 10s))
      << "the developer build shows Meetings";

  for (const std::string tab : {"home", "recordings", "stats", "dictionary", "snippets", "help"}) {
    click(".manage-nav-item[data-tab=\"" + tab + "\"]");
    ASSERT_TRUE(eventually([&] { return shown_tab() == tab; }, 5s)) << tab;
    picture("tab-" + tab);
  }

  // The developer override reaches the banners through "degraded_changed".
  for (const std::string kind : {"accessibility", "accessibility_restart", "hotkey_refused", "microphone"}) {
    ASSERT_TRUE(invoke("dev_degraded_override", {{"kind", kind}}).contains("ok"));
    ASSERT_TRUE(page_true("document.querySelector('.manage-banner[data-kind=\"" + kind + "\"]')", 10s)) << kind;
    picture("banner-" + kind);
  }
  ASSERT_TRUE(invoke("dev_degraded_override", {{"kind", "accessibility"}}).contains("ok"));
  ASSERT_TRUE(page_true("document.querySelector('.manage-banner[data-kind=\"accessibility\"]')", 10s));
  EXPECT_EQ(text_of(".manage-banner-headline"), "Accessibility permission needed");
  // What is true here: the X server's access, and a relaunch rather than a settings pane this desktop lacks.
  EXPECT_NE(text_of(".manage-banner").find("X server"), std::string::npos) << text_of(".manage-banner");
  EXPECT_EQ(text_of(".manage-banner").find("Privacy & Security"), std::string::npos) << text_of(".manage-banner");
  EXPECT_EQ(text_of(".manage-banner-action"), "Relaunch Brindor");
  run("document.querySelector('.manage-banner-help').open = true; return true;");
  picture("banner-accessibility-steps");
  ASSERT_TRUE(invoke("dev_degraded_override", {{"kind", nullptr}}).contains("ok"));
  ASSERT_TRUE(page_true("!document.querySelector('.manage-banner')", 10s));

  // The tour's chip.
  run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'D', ctrlKey: true, shiftKey: true})); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.degraded-tour-chip')", 10s));
  EXPECT_EQ(text_of(".degraded-tour-chip"), "Tour 1 of 12 · Space next · Esc end");
  std::this_thread::sleep_for(500ms);
  {
    const std::string png = driver_->screenshot_png();
    std::ofstream(screens_ / "tour-chip.png", std::ios::binary) << png;
  }
  // Its sixth step forces the missing-model banner, which no real state here reaches.
  for (int step = 0; step < 5; ++step) {
    run("window.dispatchEvent(new KeyboardEvent('keydown', {key: ' '})); return true;");
  }
  ASSERT_TRUE(page_true("document.querySelector('.manage-banner[data-kind=\"model\"]')", 10s));
  EXPECT_EQ(text_of(".degraded-tour-chip"), "Tour 6 of 12 · Space next · Esc end");
  std::this_thread::sleep_for(500ms);
  std::ofstream(screens_ / "banner-model-tour.png", std::ios::binary) << driver_->screenshot_png();
  run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return true;");
  ASSERT_TRUE(page_true("!document.querySelector('.degraded-tour-chip')", 10s));
  // The appearance before the tour comes back (the last picture left it dark).
  EXPECT_TRUE(page_true("document.body.getAttribute('data-appearance') === 'dark'", 10s));
  ASSERT_TRUE(page_true("!document.querySelector('.manage-banner')", 10s));

  // The Models tab over the real recogniser.
  click(".manage-nav-item[data-tab=\"models\"]");
  ASSERT_TRUE(eventually([&] { return shown_tab() == "models"; }, 5s));
  ASSERT_TRUE(recogniser_running()) << client_log();
  ASSERT_TRUE(page_true("document.querySelector('.models-card[data-key=\"" + std::string(kQwen) + "\"] .models-download')", 30s))
      << run("return document.querySelector('.models').textContent;").dump();
  EXPECT_TRUE(page_true("document.querySelector('.models-card[data-key=\"" + std::string(kParakeet) + "\"] .models-badge')", 10s));
  picture("card-download");
  run("document.querySelector('.models-library').scrollIntoView(); return true;");
  picture("library");
  run("document.querySelector('.manage-content').scrollTop = 0; return true;");

  ASSERT_EQ(run(kWatchBar), true);
  click(".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-download");
  // A machine under 16 GB asks first.
  if (page_true("document.querySelector('.models-memory-note')", 1s)) {
    picture("card-memory-note");
    click(".models-download-anyway");
  }
  // The copy is quick: the bar and a pause are pictured only when caught.
  const std::string pause = ".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] [aria-label=\"Pause download\"]";
  if (page_true("document.querySelector('" + pause + "')", 2s)) {
    std::ofstream(screens_ / "card-downloading.png", std::ios::binary) << driver_->screenshot_png();
    click(pause);
    const std::string resume = ".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] [aria-label=\"Resume download\"]";
    if (page_true("document.querySelector('" + resume + "')", 5s)) {
      std::ofstream(screens_ / "card-paused.png", std::ios::binary) << driver_->screenshot_png();
      click(resume);
    }
  }
  ASSERT_TRUE(page_true("document.querySelector('.models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-use')", 120s))
      << run("return document.querySelector('.models').textContent;").dump() << client_log();
  auto bar = run("return window.__bar;");
  ASSERT_TRUE(bar.is_array() && !bar.empty()) << "the download bar never showed";
  EXPECT_TRUE(bar.front().get<std::string>().starts_with("Downloading…")) << bar.dump();
  EXPECT_TRUE(fs::is_directory(data_ / "models" / kQwen));

  click(".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-use");
  ASSERT_TRUE(page_true("document.querySelector('.models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-badge')", 120s))
      << run("return document.querySelector('.models').textContent;").dump() << client_log();
  EXPECT_EQ(text_of(".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-badge"), "In use");
  auto selection = invoke("get_backend_selection");
  ASSERT_TRUE(selection.contains("ok")) << selection.dump();
  EXPECT_EQ(selection["ok"].value("model_key", ""), kQwen) << selection.dump();
  picture("card-in-use");

  // Back to Parakeet, so Qwen3-ASR may go.
  ASSERT_TRUE(page_true("document.querySelector('.models-card[data-key=\"" + std::string(kParakeet) + "\"] .models-use')", 30s));
  click(".models-card[data-key=\"parakeet-tdt-0.6b-v3-8bit\"] .models-use");
  ASSERT_TRUE(page_true("document.querySelector('.models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-more-button')", 120s))
      << run("return document.querySelector('.models').textContent;").dump() << client_log();
  click(".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-more-button");
  click(".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-menu-delete");
  ASSERT_TRUE(page_true("document.querySelector('.models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-confirm-delete')", 5s));
  picture("card-confirm-delete");
  click(".models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-confirm-delete");
  ASSERT_TRUE(page_true("document.querySelector('.models-card[data-key=\"qwen3-asr-1.7b-8bit\"] .models-download')", 60s))
      << run("return document.querySelector('.models').textContent;").dump() << client_log();
  EXPECT_FALSE(fs::exists(data_ / "models" / kQwen));
}

// Each window's page gets the commands its own pages call: the HUD's page is
// refused the dictionary and the relaunch, with the refusal text and a line
// in the log, and the manage window's page gets them.
TEST_F(ManageWindowTest, AWindowsPageIsRefusedTheCommandsOfAnotherWindow) {
  ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
  for (const std::string command : {"dict_list", "delete_history_entry", "plugin:process|restart"}) {
    const auto refused = invoke(command, {{"id", "20260101-000000.000Z"}});
    ASSERT_TRUE(refused.contains("error")) << command << ": " << refused.dump();
    EXPECT_EQ(refused["error"], "Command " + command + " not allowed by ACL") << refused.dump();
    EXPECT_TRUE(eventually(
        [&] {
          return client_log().find("shell: refused " + command + " from window hud at brindor://localhost") !=
                 std::string::npos;
        },
        10s))
        << client_log();
  }
  ASSERT_TRUE(invoke("open_manage", {{"tab", "dictionary"}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
  ASSERT_TRUE(page_true("document.querySelector('.manage-tab')", 20s));
  const auto listed = invoke("dict_list");
  EXPECT_TRUE(listed.contains("ok")) << listed.dump();
  const auto version = invoke("plugin:app|version");
  EXPECT_TRUE(version.contains("ok") && version["ok"].is_string()) << version.dump();
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
