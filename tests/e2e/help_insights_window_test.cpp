// The Help and Insights tabs of the real developer build, driven through
// WebKitWebDriver on a private Xvfb with the voice-server the application
// starts itself and a sentence spoken by flite as the microphone: a spoken
// report with diagnostics waits in the outbox as "saved"; pointed at the
// local HTTPS intake stand-in, a written report comes back with its code,
// which Copy puts on the X11 clipboard; the notices list a library the build
// links; after two real takes Insights counts them. Pictures of each state,
// light and dark, go under the build folder's test-results/screens/help-insights/.
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "app_window_test.h"
#include "platform/posix/process.h"
#include "support/intake_peer.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kSentence = "please send the report to the team by friday morning";
constexpr const char* kWritten = "the pill stayed red after the take";

class HelpInsightsWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("help-insights");
    if (IsSkipped()) return;
    wav_ = speak(kSentence);
    if (wav_.empty()) GTEST_SKIP() << "flite cannot speak the sentence here";
  }

  void open_manage_on(const std::string& tab) { open_manage_sized(tab, 1000, 760); }

  void show_tab(const std::string& tab) {
    click(".manage-nav-item[data-tab=\"" + tab + "\"]");
    ASSERT_TRUE(page_true("!document.querySelector('.manage-tab-" + tab + "').hidden", 10s));
  }

  // Clicks the first button under `scope` whose text is `label`.
  void click_button(const std::string& scope, const std::string& label) {
    EXPECT_EQ(run("const b = [...document.querySelectorAll(arguments[0] + ' button')]"
                  ".find((e) => e.textContent.trim() === arguments[1]); if (!b) return false; b.click(); return true;",
                  {scope, label}),
              true)
        << label;
  }

  void wait_for_recogniser() {
    ASSERT_TRUE(recogniser_running()) << client_log();
  }

  std::chrono::milliseconds speech_length() const { return wav_length(wav_); }

  void take() {
    ASSERT_TRUE(invoke("toggle_recording").contains("ok"));
    std::this_thread::sleep_for(speech_length() + 500ms);
    ASSERT_TRUE(invoke("toggle_recording").contains("ok"));
  }

  std::string box_text() {
    auto value = run("const e = document.querySelector('.help-box'); return e ? e.value : '';");
    return value.is_string() ? value.get<std::string>() : "";
  }

  void open_feedback_form() {
    click_button(".help-card", "Send feedback");
    ASSERT_TRUE(page_true("document.querySelector('.help-choice')", 10s)) << text_of(".help");
  }

  void include_diagnostics() {
    run("const c = document.querySelector('.help-diagnostics input'); if (!c.checked) c.click(); return true;");
    ASSERT_TRUE(page_true("document.querySelector('.help-diagnostics input').checked", 5s));
  }

  fs::path reports() const { return data_ / "reports"; }

  fs::path wav_;
};

TEST_F(HelpInsightsWindowTest, ASpokenReportIsSavedAndTwoTakesReachInsights) {
  start_program({{"MERLOW_FAKE_INPUT_WAV", wav_.string()}});
  open_manage_on("stats");
  ASSERT_TRUE(page_true("document.querySelector('.insights-welcome')", 20s)) << text_of(".manage-tab-stats");
  picture("insights-welcome");

  show_tab("help");
  // The Problems heading ranks below the page title.
  EXPECT_TRUE(page_true("((px) => px('.help-problems h2') < px('.help .page-title'))"
                        "((s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize))",
                        5s));
  picture("help");
  open_feedback_form();
  picture("help-choose");
  click(".help-choice");
  ASSERT_TRUE(page_true("document.querySelector('.help-box')", 5s));
  picture("help-write");

  wait_for_recogniser();
  click("button[aria-label='Record your feedback']");
  ASSERT_TRUE(page_true("document.querySelector(\"button[aria-label='Stop recording']\")", 10s)) << text_of(".help");
  picture("help-recording");
  std::this_thread::sleep_for(speech_length() + 500ms);
  click("button[aria-label='Stop recording']");
  if (page_true("[...document.querySelectorAll('.help-recorder button')].some((b) => b.textContent === 'Transcribing…')",
                1s)) {
    keep_screenshot("help-transcribing-light");
  }
  ASSERT_TRUE(page_true("document.querySelector('.help-box').value.includes('report')", 60s))
      << box_text() << client_log();
  const std::string spoken = box_text();
  include_diagnostics();
  click(".help-send");
  ASSERT_TRUE(page_true("[...document.querySelectorAll('.help-outcome-title')].some((e) => e.textContent === 'Feedback saved.')",
                        60s))
      << text_of(".help-feedback-form") << client_log();
  picture("help-saved");

  // The outbox entry holds the spoken text; no diagnostics archive is left beside it.
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(reports() / "outbox")) entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 1u);
  auto read = platform::posix::run_tool(
      "/usr/bin/python3",
      {"-c", "import json, sys\nprint(json.load(open(sys.argv[1]))['text'], end='')", (entries[0] / "report.json").string()},
      {{"PATH", "/usr/bin:/bin"}}, 30s);
  ASSERT_TRUE(read && read->status.code == 0);
  EXPECT_EQ(read->output, spoken);
  for (const auto& e : fs::recursive_directory_iterator(reports())) {
    if (e.path().extension() != ".zip") continue;
    EXPECT_TRUE(e.path().string().starts_with(entries[0].string())) << "an archive outside the entry: " << e.path();
  }

  // A common problem, then the notices with a library this build links.
  click(".help-problem-heading");
  ASSERT_TRUE(page_true("document.querySelector('.help-steps')", 5s));
  picture("help-problem");
  click(".help-problem-heading");
  // The permission and microphone steps say what is true on this desktop, with no settings pane to open.
  for (const std::string id : {"perm", "mic"}) {
    click("[data-problem='" + id + "']");
    ASSERT_TRUE(page_true("document.querySelector('.help-steps')", 5s)) << id;
    const std::string steps = text_of(".help-steps");
    EXPECT_NE(steps.find(id == "perm" ? "X server" : "PulseAudio"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("Desktop Settings"), std::string::npos) << steps;
    picture("help-problem-" + id);
    click("[data-problem='" + id + "']");
  }
  click("[data-problem='notices']");
  ASSERT_TRUE(page_true("document.querySelector('.help-notice-piece')", 10s)) << text_of(".help-problems");
  const std::string notices = text_of(".help-notices");
  EXPECT_NE(notices.find("nlohmann"), std::string::npos) << notices.substr(0, 2000);
  EXPECT_NE(notices.find("fmt"), std::string::npos);
  // A list of packages by name, no Markdown marks; the first one's licence opened.
  EXPECT_TRUE(page_true("document.querySelectorAll('.help-notice-list > li .help-notice-name').length > 10", 5s));
  // Each item is a package, named as the notices name it; a licence's own lines stay inside it.
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.help-notice-name')].every((e) => /\\((Debian package|web bundle, npm)\\)$/.test(e.textContent))", 5s))
      << text_of(".help-notices").substr(0, 2000);
  EXPECT_TRUE(page_true("![...document.querySelectorAll('.help-notice-name, .help-notice-intro')]"
                        ".some((e) => e.textContent.startsWith('#'))"
                        " && ![...document.querySelectorAll('.help-notice-piece')].some((e) => e.textContent.startsWith('```'))",
                        5s));
  run("document.querySelector('.help-notice-intro').scrollIntoView(); return true;");
  picture("help-notices");
  run("const d = document.querySelector('.help-notice-list details'); d.open = true; d.scrollIntoView(); return true;");
  picture("help-notice-licence");

  // Two real takes: Insights shows their words and counts two dictations.
  // The pointer rests on the HUD's canvas above the pill, where nothing is
  // drawn: the HUD's pointer test and the page agree it is not hovered.
  ASSERT_TRUE(server_->tool("xdotool", {"mousemove", "512", "568"}));
  take();
  ASSERT_TRUE(eventually([&] { return fs::exists(data_ / "history.jsonl"); }, 90s)) << client_log();
  // The first take pastes and puts the clipboard back before it is idle; a
  // press before then would not start the second.
  ASSERT_TRUE(eventually(
      [&] {
        auto state = invoke("get_state");
        return state.contains("ok") && state["ok"].value("state", "") == "idle";
      },
      30s))
      << client_log();
  take();
  util::Json stats;
  ASSERT_TRUE(eventually(
      [&] {
        stats = invoke("get_home_stats");
        return stats.contains("ok") && stats["ok"].value("lifetime_dictations", 0) == 2;
      },
      90s))
      << stats.dump() << client_log();
  // The pointer rests on the stage's canvas, outside the drawn pill: no comparison
  // may take it for a hover. (A page's mode that crosses a state change on a busy
  // machine can still disagree for a moment; that is not this case.)
  const std::string log = client_log();
  for (size_t at = log.find("hud shadow reducer disagrees"); at != std::string::npos;
       at = log.find("hud shadow reducer disagrees", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("hover=true"), std::string::npos) << line;
  }
  const int words = stats["ok"].value("lifetime_words", 0);
  EXPECT_GT(words, 10);
  show_tab("stats");
  ASSERT_TRUE(page_true("document.querySelector(\".insights-words .insights-value\")", 20s))
      << text_of(".manage-tab-stats");
  EXPECT_EQ(text_of(".insights-words .insights-value"), std::to_string(words));
  // Today's cell of the map names the words of both takes.
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.insights-map [title]')].some((e) => e.title.includes(' · " +
                            std::to_string(words) + " words'))",
                        5s));
  picture("insights-two-takes");
}

TEST_F(HelpInsightsWindowTest, AWrittenReportIsSentAndItsCodeCopied) {
  brindor::testing::IntakePeer peer(scratch_.path(), brindor::testing::delivering_script({}, "QRST-5678"));
  if (!peer.up()) GTEST_SKIP() << "the HTTPS peer (python3, openssl) did not start";
  start_program({{"BRINDOR_REPORT_ENDPOINT", peer.url("/v1/reports")},
                 {"BRINDOR_REPORT_CA_FILE", peer.cert().string()}});
  open_manage_on("help");
  ASSERT_TRUE(page_true("document.querySelector('.help-card')", 20s));
  open_feedback_form();
  click(".help-choice");
  ASSERT_TRUE(page_true("document.querySelector('.help-box')", 5s));
  run("const box = document.querySelector('.help-box'); box.value = arguments[0];"
      "box.dispatchEvent(new Event('input', {bubbles: true})); return true;",
      {kWritten});
  ASSERT_TRUE(page_true("!document.querySelector('.help-send').disabled", 5s));
  click(".help-send");
  ASSERT_TRUE(page_true("[...document.querySelectorAll('.help-outcome-title')].some((e) => e.textContent === 'Feedback sent.')",
                        60s))
      << text_of(".help-feedback-form") << client_log();
  const std::string code = text_of(".help-code code");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}"))) << code;
  EXPECT_EQ(code, "QRST-5678");
  const auto requests = peer.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(util::Json::parse(requests[0]["body"].get<std::string>()).value("text", ""), kWritten);

  click_button(".help-code", "Copy");
  ASSERT_TRUE(page_true("[...document.querySelectorAll('.help-code button')].some((b) => b.textContent === 'Copied')", 5s));
  std::string clipboard;
  EXPECT_TRUE(eventually(
      [&] {
        auto out = platform::posix::run_tool("/usr/bin/xclip", {"-o", "-selection", "clipboard"},
                                             {{"DISPLAY", server_->display()}, {"PATH", "/usr/bin:/bin"}}, 10s);
        clipboard = out && out->status.code == 0 ? out->output : "";
        return clipboard == code;
      },
      10s))
      << clipboard;
  picture("help-sent");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
