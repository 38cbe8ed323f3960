// The crash report windows of the real developer build: a run killed by
// SIGSEGV, then the program started again under WebKitWebDriver on a private
// Xvfb: "crash-prompt" draws its page; a typed note and "Send report" open
// "crash-preview" with the note under "What you were doing"; the prompt fits
// its window without scrolling; Send with no intake configured says the
// report will be sent later. Pictures, light and
// dark, go under the build folder's test-results/screens/updater-crash/.
#include <csignal>
#include <thread>

#include "app_window_test.h"
#include "process_harness.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;

constexpr const char* kNote = "dictating into a <b>form</b>";

class CrashWindowTest : public AppWindowTest {
 protected:
  bool switch_to_crash(bool preview) {
    return switch_to([&](const std::string& url) {
      return url.find("window=crash") != std::string::npos && (url.find("view=preview") != std::string::npos) == preview;
    });
  }

  // The same view under each fixed appearance.
  void both_appearances(const std::string& name) {
    for (const std::string appearance : {"light", "dark"}) {
      run("document.body.dataset.appearance = arguments[0]; return true;", {appearance});
      std::this_thread::sleep_for(300ms);
      keep_screenshot(name + "-" + appearance);
    }
  }

  // A run of the program that the kernel kills as a segmentation fault would.
  void crash_once() {
    const std::string port = std::to_string(sidecar_port_.port());
    auto app = brindor::testing::start_app(brindor::testing::Flavour::Developer,
                                           {{"HOME", home_.string()}, {"BRINDOR_INFERENCE_PORT", port}},
                                           scratch_.path() / "crashed");
    const auto ready = [&] { return client_log().find("inference: ready") != std::string::npos; };
    ASSERT_TRUE(brindor::testing::eventually(ready, 90s)) << client_log();
    app.child.signal_group(SIGSEGV);
    app.child.wait();
  }
};

TEST_F(CrashWindowTest, ThePromptSendsTheNoteToThePreviewWhichKeepsTheReportForLater) {
  prepare("updater-crash");
  if (IsSkipped()) return;
  crash_once();
  start_program();
  ASSERT_TRUE(eventually([&] { return switch_to_crash(false); }, 60s)) << client_log();
  ASSERT_TRUE(page_true("document.querySelector('.crash--prompt button:not([disabled])')", 20s)) << text_of("main");
  EXPECT_EQ(text_of(".crash-title"), "Brindor quit unexpectedly. Send a bug report?");
  run("const box = document.querySelector('.crash-note textarea'); box.value = arguments[0];"
      "box.dispatchEvent(new Event('input', {bubbles: true})); return true;",
      {kNote});
  both_appearances("crash-prompt");
  // The prompt fits its fixed 460 x 330 window: padded once, nothing scrolls.
  EXPECT_TRUE(page_true("window.innerWidth === 460 && window.innerHeight === 330", 10s))
      << run("return [window.innerWidth, window.innerHeight];").dump();
  expect_fit("crash-prompt-fit");
  click("button[aria-label='Send crash report']");

  ASSERT_TRUE(eventually([&] { return switch_to_crash(true); }, 30s)) << client_log();
  ASSERT_TRUE(page_true("document.querySelector('.crash-summary')", 20s)) << text_of("main");
  const auto doing = run(
      "const row = [...document.querySelectorAll('.crash-summary-row')].find((r) => r.querySelector('dt').textContent === "
      "'What you were doing'); return row ? row.querySelector('dd').textContent : null;");
  EXPECT_EQ(doing, kNote);
  EXPECT_TRUE(page_true("!document.querySelector('.crash-summary b')", 1s)) << "the note is text";
  both_appearances("crash-preview");
  click(".crash-send");
  ASSERT_TRUE(page_true("document.querySelector('.crash-status')", 30s)) << text_of("main") << client_log();
  EXPECT_EQ(text_of(".crash-status-title"), "The report will be sent later.");
  both_appearances("crash-sent-later");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
