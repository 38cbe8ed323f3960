// What the real-window tests share: a developer build of the program run
// under WebKitWebDriver on a private Xvfb, with a HOME whose setup is done and
// whose terms are accepted, and a recogniser port of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bundle.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "webdriver_client.h"
#include "x11_session.h"

namespace brindor::shell::gtk::testing {

class AppWindowTest : public ::testing::Test {
 protected:
  // Starts Xvfb and lays out the HOME of the program `program` (of bundle
  // `bundle_id`); skips the test when Xvfb cannot start. Pictures go to the
  // build folder's test-results/screens/<screens>/.
  void prepare(const std::string& screens, std::string program = "brindor-dev",
               std::string bundle_id = std::string(core::bundle::kDeveloperId));
  // Starts the program under WebKitWebDriver, with `extra_env` added to its
  // environment; skips when the driver is missing.
  void start_program(std::vector<std::pair<std::string, std::string>> extra_env = {});

  // Runs a script in the driven view with `args` as its arguments.
  util::Json run(const std::string& script, util::Json args = util::Json::array());
  // {ok: reply} or {error: value} of a command called from the driven view.
  util::Json invoke(const std::string& command, const util::Json& args = util::Json::object());
  bool page_true(const std::string& expression, std::chrono::milliseconds within = std::chrono::seconds(10));
  std::string text_of(const std::string& selector);
  void click(const std::string& selector);
  // Moves the driver to the view whose address satisfies `match`.
  bool switch_to(const std::function<bool(const std::string&)>& match);
  size_t window_count();
  // From the HUD's view, opens the manage window on `tab`, moves the driver
  // to it and sizes it width x height at the screen's corner.
  void open_manage_sized(const std::string& tab, int width, int height);

  // The page's layout against its window: `width` and `height` (the inner
  // size), the document's `scrollWidth` and `scrollHeight`, and `cut`: the
  // elements that reach past the window's edges outside any box that clips
  // or scrolls them.
  util::Json fit_report();
  // Pictures the window as <name>.png and expects the picture to be the
  // window's inner size, the document not to scroll and nothing to be cut.
  // The report, for further checks.
  util::Json expect_fit(const std::string& name);

  void set_appearance(const std::string& appearance);
  void keep_screenshot(const std::string& name);
  // One picture per appearance: <name>-light.png and <name>-dark.png.
  void picture(const std::string& name);
  std::string client_log() const;
  // How often the program's log says the page of window `label` ended and was loaded again.
  size_t page_ends(const std::string& label) const;
  // What became of steps on a page that ended under them.
  struct LostPage {
    bool ended = false;  // the steps failed and the page of the window ended meanwhile
    bool back = false;   // the window's page answers again
    bool session_gone = false;  // WebKitWebDriver ended the session with the page's process
    std::string failures;
  };
  // Runs `steps`. When they fail and meanwhile the page of window `label` ended
  // (WebKit's web process crashed or was ended; the window loads the page
  // again), the failures are of the lost page, not of the steps: they are
  // answered, not reported, once the reloaded page answers (or the driver
  // ended its session with the page's process, when nothing more can be
  // driven). Failures with no page end are reported as they came.
  LostPage run_on_page(const std::string& label, const std::function<void()>& steps);
  // The same, and the test is skipped when the page ended, saying so and what failed.
  void unless_the_page_ended(const std::string& label, const std::function<void()>& steps);
  // Ends the web processes of the program this test started, as a crash would.
  size_t end_web_processes();

  // A WAV of `sentence` spoken by flite, for MERLOW_FAKE_INPUT_WAV; empty when flite cannot speak here.
  std::filesystem::path speak(const std::string& sentence);
  // Waits until the recogniser the program started answers "running".
  bool recogniser_running(std::chrono::milliseconds within = std::chrono::seconds(90));
  // A 16-bit mono WAV's length from its data size and its header's rate (4 s without one).
  static std::chrono::milliseconds wav_length(const std::filesystem::path& wav);
  // One take of the whole of `wav` through the recording toggle, then the recorder back to idle.
  bool take(const std::filesystem::path& wav);

  brindor::testing::TempDir scratch_;
  brindor::testing::PortLease sidecar_port_ = brindor::testing::reserve_port();
  std::optional<platform::testing::XvfbServer> server_;
  std::optional<WebDriver> driver_;
  std::filesystem::path home_;
  std::filesystem::path data_;
  std::filesystem::path screens_;
  std::string program_;
  std::string bundle_id_;
};

bool is_hud_view(const std::string& url);
bool is_manage_view(const std::string& url);

}  // namespace brindor::shell::gtk::testing
