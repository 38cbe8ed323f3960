// The Dictation tab of the real developer build, driven through
// WebKitWebDriver on a private Xvfb with the voice-server the application
// starts itself and a sentence spoken by flite as the microphone: a real take
// is listed with its text, Delete then Undo leaves the history file as it
// was, a delete left alone reaches the history trash, and a close inside the
// undo window still carries the delete out; a correction added first is
// marked at the recogniser's offsets, and re-transcribing the archived clip
// shows the change popover; two long takes made behind another window show
// their figures, Average WPM among them, once the window has the focus back.
// Pictures of each state, light and dark, go under the build folder's
// test-results/screens/dictation/.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_window_test.h"
#include "platform/posix/process.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kSentence = "please send the report to the team by friday morning";
// Two takes of this reach the minute of timed speech the speed figures need.
constexpr const char* kLongSentence =
    "please send the report to the team by friday morning and copy the people from the tuesday call and the monday call "
    "because they asked for the numbers from the spring study and the notes from the meeting with the river "
    "office about the new bridge the budget the schedule and the list of open questions that we still have "
    "to answer before the board meets again at the end of the month in the small room on the second floor "
    "and after that we will need a short summary for the people who could not come so please write down what "
    "was decided who will do each part and when we expect to hear back from the office about the permits and "
    "the cost of the extra work on the north side of the river near the old mill";

class DictationTabWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("dictation");
    if (IsSkipped()) return;
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    wav_ = speak(test.find("Figures") != std::string::npos ? kLongSentence : kSentence);
    if (wav_.empty()) GTEST_SKIP() << "flite cannot speak the sentence here";
    start_program({{"MERLOW_FAKE_INPUT_WAV", wav_.string()}});
  }

  // Clicks the menu item of the first entry row whose label is `label`.
  void entry_menu(const std::string& label) {
    click(".hist-entry .hist-more-btn");
    EXPECT_EQ(run("const b = [...document.querySelectorAll('.hist-entry .hist-menu [role=menuitem]')]"
                  ".find((e) => e.textContent === '" + label + "'); if (!b) return false; b.click(); return true;"),
              true)
        << label;
  }

  void open_dictation_tab() {
    ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
    ASSERT_TRUE(invoke("open_manage", {{"tab", "home"}}).contains("ok"));
    ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
    ASSERT_TRUE(page_true("document.querySelector('.home')", 20s));
    driver_->call("POST", "/session/" + driver_->session() + "/window/rect",
                  util::Json{{"width", 1000}, {"height", 720}, {"x", 0}, {"y", 0}});
  }

  std::string history_file() const {
    const auto file = data_ / "history.jsonl";
    return fs::exists(file) ? brindor::testing::read_file(file) : "";
  }

  std::chrono::milliseconds speech_length() const { return wav_length(wav_); }

  void take() {
    ASSERT_TRUE(recogniser_running()) << client_log();
    ASSERT_TRUE(invoke("toggle_recording").contains("ok"));
    std::this_thread::sleep_for(speech_length() + 500ms);
    ASSERT_TRUE(invoke("toggle_recording").contains("ok"));
  }

  fs::path wav_;
};

TEST_F(DictationTabWindowTest, ARealTakeIsListedAndItsDeleteCanBeUndoneOrCarriedOut) {
  open_dictation_tab();
  ASSERT_TRUE(page_true("document.querySelector('.home-welcome')", 20s)) << text_of(".home");
  picture("welcome");

  take();
  ASSERT_TRUE(page_true("[...document.querySelectorAll('.hist-text')].some((e) => e.textContent.includes('report'))", 90s))
      << text_of(".hist") << client_log();
  // The figures are read again when the window gains focus.
  run("window.dispatchEvent(new Event('focus')); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.home-greeting')", 20s)) << text_of(".home");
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
  ASSERT_TRUE(page_true("document.querySelector('.home-name')", 10s)) << text_of(".home");
  EXPECT_EQ(text_of(".home-name"), "Ada");
  click(".home-name");
  ASSERT_TRUE(page_true("document.querySelector('.home-name-input')", 5s)) << text_of(".home");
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
  EXPECT_EQ(text_of(".hist-banner-title"), "Local dictation storage is off");
  picture("storage-off");
  click(".hist-banner-btn");
  ASSERT_TRUE(page_true("!document.querySelector('.hist-banner')", 10s));

  // A second take, deleted, then the window closed inside the undo window.
  take();
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry')", 90s)) << text_of(".hist") << client_log();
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
  ASSERT_TRUE(recogniser_running()) << client_log();
  ASSERT_TRUE(invoke("dict_add_correction", {{"heard", "report"}, {"written", "Zorblax"}}).contains("ok"));
  take();
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry .hist-mark')", 90s)) << text_of(".hist") << client_log();
  // The mark sits at the recogniser's offsets, counted in UTF-16 units.
  const std::string row = history_file().substr(0, history_file().find('\n'));
  const auto entry = util::Json::parse(row, nullptr, false);
  ASSERT_TRUE(entry.is_object() && entry["corrections"].is_array() && !entry["corrections"].empty()) << row;
  const auto& correction = entry["corrections"][0];
  const std::string check = "const t = document.querySelector('.hist-entry .hist-text').textContent;"
                            "return t.slice(" + std::to_string(correction.value("start", 0)) + ", " +
                            std::to_string(correction.value("end", 0)) + ");";
  EXPECT_EQ(run(check), text_of(".hist-entry .hist-mark")) << row;
  EXPECT_EQ(text_of(".hist-entry .hist-mark"), "Zorblax") << row;
  run("document.querySelector('.hist-entry .hist-mark').dispatchEvent(new Event('pointerenter')); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.hist-mark-tip')", 5s));
  EXPECT_EQ(text_of(".hist-mark-tip"), "report → Zorblax");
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
  ASSERT_TRUE(page_true("document.querySelector('.hist-entry .hist-rt-info')", 90s)) << text_of(".hist") << client_log();
  EXPECT_FALSE(page_true("document.querySelector('.hist-entry .hist-mark')", 1s)) << "a re-transcribed clip shows no marks";
  run("document.querySelector('.hist-rt-info').dispatchEvent(new Event('pointerenter')); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.hist-rt-pop')", 5s));
  EXPECT_TRUE(text_of(".hist-rt-head").starts_with("Changes made")) << text_of(".hist-rt-head");
  picture("diff-popover");
  run("document.querySelector('.hist-rt-info').dispatchEvent(new Event('pointerleave')); return true;");
}

// The statistics card after two real takes made while another window had
// the focus: the figures come when the manage window gets the focus back.
TEST_F(DictationTabWindowTest, TheFiguresOfTwoRealTakesShowWhenTheWindowRegainsTheFocus) {
  open_dictation_tab();
  ASSERT_TRUE(page_true("document.querySelector('.home-welcome')", 20s)) << text_of(".home");
  ASSERT_GE(speech_length(), 31s) << "the spoken paragraph is too short for a speed figure";
  auto target = platform::testing::FixtureWindow::start(*server_, "BrindorFocusTarget", scratch_.path() / "typed.txt");
  ASSERT_TRUE(target);
  ASSERT_TRUE(server_->tool("xdotool", {"search", "--sync", "--class", "BrindorFocusTarget", "windowfocus", "--sync"}));
  ASSERT_TRUE(page_true("!document.hasFocus()", 10s)) << "the manage window kept the focus";

  ASSERT_TRUE(recogniser_running()) << client_log();
  ASSERT_TRUE(AppWindowTest::take(wav_)) << client_log();
  ASSERT_TRUE(target->wait_for_text("report", 120s)) << target->text() << client_log();
  ASSERT_TRUE(AppWindowTest::take(wav_)) << client_log();
  ASSERT_TRUE(eventually(
      [&] {
        auto stats = invoke("get_home_stats");
        return stats.contains("ok") && stats["ok"].value("lifetime_dictations", 0) == 2 && stats["ok"]["wpm_7d"].is_number();
      },
      120s))
      << invoke("get_home_stats").dump() << client_log();
  // Nothing read the figures while the window was in the background.
  ASSERT_TRUE(page_true("document.querySelectorAll('.hist-entry').length === 2", 30s)) << text_of(".hist");
  EXPECT_TRUE(page_true("document.querySelector('.home-welcome')", 1s)) << text_of(".home");

  // The idle HUD is a visible "Brindor" window too: focus each until the manage page has the focus.
  const auto found = server_->tool("xdotool", {"search", "--onlyvisible", "--name", "^Brindor$"});
  ASSERT_TRUE(found && !found->empty());
  bool focused = false;
  std::istringstream ids(*found);
  for (std::string id; !focused && std::getline(ids, id);) {
    if (id.empty() || !server_->tool("xdotool", {"windowfocus", "--sync", id})) continue;
    focused = page_true("document.hasFocus()", 5s);
  }
  ASSERT_TRUE(focused) << *found;
  ASSERT_TRUE(page_true("document.querySelector('[aria-label=\"Your dictation stats\"]')", 20s)) << text_of(".home");

  const auto stats = invoke("get_home_stats")["ok"];
  const double wpm = stats["wpm_7d"].get<double>();
  const std::string figures = text_of("[aria-label=\"Your dictation stats\"]");
  EXPECT_NE(figures.find("Total Words Dictated"), std::string::npos) << figures;
  EXPECT_NE(figures.find(std::to_string(stats.value("lifetime_words", 0)) + "Total Words Dictated"), std::string::npos)
      << figures << " / " << stats.dump();
  EXPECT_NE(figures.find(std::to_string(static_cast<long>(std::lround(wpm))) + "Average WPM"), std::string::npos)
      << figures << " / " << stats.dump();
  picture("figures-after-two-takes");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
