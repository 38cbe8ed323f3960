// The finish of the settings and manage windows of a running developer build,
// driven through WebKitWebDriver on a private Xvfb and read back from the
// DOM: the acknowledgements are one model a row with its licence in the
// pane's own type; Recently deleted's bulk buttons sit in its list's header
// row, below the line about the 30 days; an unchecked radio button takes the
// palette's colours in the dark; Help's two kinds of feedback are choices in
// the window's style; every tab's title starts at one left margin; and the
// first look at Dictionary and Snippets shows no "updating" note. Pictures go
// under the build folder's test-results/screens/desktop_edges/.
#include <map>
#include <optional>
#include <thread>

#include "app_window_test.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;

// What the acknowledgements read as: rows of one list, each with its
// licence, and the type of the names and licences next to the pane's.
constexpr const char* kAcknowledgements = R"js(
  const list = document.querySelector('.acknowledgements .ack-list');
  const pane = document.querySelector('.settings-main');
  const font = (e) => { const s = getComputedStyle(e); return s.fontFamily + ' ' + s.fontSize; };
  const rows = list ? [...list.children] : [];
  return {
    dl: document.querySelectorAll('.acknowledgements dl, .acknowledgements dt').length,
    rows: rows.length,
    every_row_has_licence: rows.every((r) => r.matches('li.ack-entry') && r.querySelector('.ack-licence')),
    licence_right_of_name: rows.every((r) => r.querySelector('.ack-licence').getBoundingClientRect().left >=
                                             r.querySelector('.ack-name').getBoundingClientRect().right),
    pane_font: font(pane),
    name_font_family: getComputedStyle(rows[0].querySelector('.ack-name')).fontFamily,
    licence_font_family: getComputedStyle(rows[0].querySelector('.ack-licence')).fontFamily,
  };
)js";

// Where Recently deleted's bulk buttons are against its tabs and its line.
constexpr const char* kTrashHead = R"js(
  const head = document.querySelector('.trash-head');
  const keep = document.querySelector('.trash-keep').getBoundingClientRect();
  const tabs = document.querySelector('.trash-tabs').getBoundingClientRect();
  const box = (s) => document.querySelector(s).getBoundingClientRect();
  const recover = box('.trash-recover-all'), remove = box('.trash-delete-all');
  const middle = (r) => (r.top + r.bottom) / 2;
  return {
    in_head: !!head && head.contains(document.querySelector('.trash-recover-all')) &&
             head.contains(document.querySelector('.trash-delete-all')) && head.contains(document.querySelector('.trash-tabs')),
    below_line: recover.top >= keep.bottom && remove.top >= keep.bottom,
    on_tabs_row: Math.abs(middle(recover) - middle(tabs)) < 4 && Math.abs(middle(remove) - middle(tabs)) < 4,
    right_of_tabs: recover.left > tabs.right,
  };
)js";

// The computed colours of the first unchecked and the checked radio button.
constexpr const char* kRadioColours = R"js(
  const radios = [...document.querySelectorAll('input[type=radio]')];
  const off = radios.find((r) => !r.checked), on = radios.find((r) => r.checked);
  if (!off || !on) return null;
  const look = (e) => { const s = getComputedStyle(e); return {background: s.backgroundColor, border: s.borderTopColor, appearance: s.webkitAppearance || s.appearance}; };
  return {off: look(off), on: look(on), on_image: getComputedStyle(on).backgroundImage};
)js";

// The left edge of the title of the tab arguments[0] once it is the one shown (a new home's welcome card
// stands in its place), in the window.
constexpr const char* kTitleLeft = R"js(
  const tab = document.querySelector(`.manage-tab[data-tab="${arguments[0]}"]:not([hidden])`);
  if (!tab) return null;
  const titles = [...tab.querySelectorAll('.page-title, .home-greeting, .home-welcome, .models-heading')].filter((e) => e.getClientRects().length > 0);
  return titles.length === 0 ? null : Math.round(titles[0].getBoundingClientRect().left);
)js";

class DesktopEdgesWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("desktop_edges");
    if (IsSkipped()) return;
    start_program();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
  }

  void open_settings_pane(const std::string& pane) {
    ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
    auto opened = invoke("open_manage", util::Json{{"tab", "settings:" + pane}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(eventually(
        [&] { return switch_to([](const std::string& u) { return u.find("window=settings") != std::string::npos; }); }, 20s));
    ASSERT_TRUE(page_true("document.querySelector('#settings-pane-" + pane + "')", 20s)) << pane;
  }

  void show_tab(const std::string& tab) {
    ASSERT_TRUE(invoke("open_manage", util::Json{{"tab", tab}}).contains("ok")) << tab;
  }

  void dark(bool on) {
    run("document.body.dataset.appearance = arguments[0]; return true;", {on ? "dark" : "light"});
    std::this_thread::sleep_for(300ms);  // the new colours drawn
  }
};

TEST_F(DesktopEdgesWindowTest, SettingsAcknowledgementsTrashAndRadiosReadAsTheirPage) {
  if (IsSkipped() || HasFatalFailure()) return;
  open_settings_pane("about");
  if (HasFatalFailure()) return;
  // The list is the recogniser's catalog: read once it runs (a slow start shows "did not load").
  ASSERT_TRUE(recogniser_running()) << "the recogniser did not start: " << invoke("inference_status").dump();
  click(".about-acknowledgements");
  ASSERT_TRUE(page_true("document.querySelector('.ack-list > li')", 30s))
      << "no acknowledgements; the pane shows: " << text_of(".acknowledgements");
  const auto ack = run(kAcknowledgements);
  EXPECT_EQ(ack["dl"], 0) << ack.dump();
  EXPECT_GT(ack["rows"].get<int>(), 0) << ack.dump();
  EXPECT_EQ(ack["every_row_has_licence"], true) << ack.dump();
  EXPECT_EQ(ack["licence_right_of_name"], true) << ack.dump();
  EXPECT_EQ(ack["name_font_family"], ack["licence_font_family"]) << ack.dump();
  EXPECT_NE(ack["pane_font"].get<std::string>().find(ack["name_font_family"].get<std::string>()), std::string::npos)
      << ack.dump();
  picture("acknowledgements");

  open_settings_pane("trash");
  if (HasFatalFailure()) return;
  const auto head = run(kTrashHead);
  EXPECT_EQ(head["in_head"], true) << head.dump();
  EXPECT_EQ(head["below_line"], true) << head.dump();
  EXPECT_EQ(head["on_tabs_row"], true) << head.dump();
  EXPECT_EQ(head["right_of_tabs"], true) << head.dump();
  picture("trash");

  open_settings_pane("appearance");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelectorAll('input[type=radio]').length >= 2", 10s));
  dark(true);
  const auto radios = run(kRadioColours);
  ASSERT_TRUE(radios.is_object()) << radios.dump();
  // The dark palette's second surface and strong border; the checked one takes the accent.
  EXPECT_EQ(radios["off"]["background"], "rgb(42, 42, 42)") << radios.dump();
  EXPECT_EQ(radios["off"]["border"], "rgb(58, 58, 58)") << radios.dump();
  EXPECT_EQ(radios["off"]["appearance"], "none") << radios.dump();
  EXPECT_EQ(radios["on"]["border"], "rgb(0, 107, 233)") << radios.dump();
  keep_screenshot("appearance-radios-dark");
  dark(false);
  keep_screenshot("appearance-radios-light");
}

TEST_F(DesktopEdgesWindowTest, ManageTitlesShareOneMarginFeedbackChoicesAreStyledAndNoNoteBeforeAChange) {
  if (IsSkipped() || HasFatalFailure()) return;
  open_manage_sized("home", 1000, 700);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.manage-tab')", 20s));

  // The first look at Dictionary and Snippets: their lists load (the starter
  // snippets are written then), and no note says an update runs.
  const std::string updating = "Dictation is updating with your changes. This takes a few seconds.";
  const std::string note_shown = "[...document.querySelectorAll('[role=status], .note, p, span')].some((e) => "
                                 "e.getClientRects().length > 0 && e.textContent.trim() === " +
                                 util::Json(updating).dump() + ")";
  for (const std::string tab : {"snippets", "dictionary"}) {
    SCOPED_TRACE(tab);
    show_tab(tab);
    ASSERT_TRUE(page_true("[...document.querySelectorAll('.page-title')].some((e) => e.getClientRects().length > 0)", 20s));
    if (tab == "snippets") {
      ASSERT_TRUE(page_true("document.querySelectorAll('.snip-list > li:not(.snip-add-item)').length > 0", 20s))
          << "the starter snippets did not load";
    }
    std::this_thread::sleep_for(500ms);  // what the seeding's answer would show is drawn
    EXPECT_FALSE(page_true(note_shown, 1s)) << "the updating note shows before any change";
    keep_screenshot(tab + "-first-look");
  }

  // Every tab's title starts where the others' do.
  std::map<std::string, int> lefts;
  for (const std::string tab : {"home", "dictionary", "snippets", "recordings", "models", "help"}) {
    show_tab(tab);
    std::optional<int> left;
    eventually(
        [&] {
          auto value = run(kTitleLeft, {tab});
          if (!value.is_number()) return false;
          left = value.get<int>();
          return true;
        },
        10s);
    ASSERT_TRUE(left) << "no title on " << tab;
    lefts[tab] = *left;
    keep_screenshot("title-" + tab);
  }
  for (const auto& [tab, left] : lefts) EXPECT_EQ(left, lefts["help"]) << tab << " starts at " << left;

  // Help's two kinds of feedback: bordered choices on the page, not the toolkit's grey buttons.
  show_tab("help");
  const auto opened = run("const b = [...document.querySelectorAll('.help button')].find((e) => e.textContent.trim() === 'Send feedback');"
                          "if (!b) return false; b.click(); return true;");
  ASSERT_EQ(opened, true) << "no Send feedback button";
  ASSERT_TRUE(page_true("document.querySelectorAll('.help-choice').length === 2", 10s));
  for (const bool on_dark : {false, true}) {
    dark(on_dark);
    const auto look = run(R"js(
      return [...document.querySelectorAll('.help-choice')].map((e) => {
        const s = getComputedStyle(e);
        return {background: s.backgroundColor, border: s.borderTopColor, colour: s.color, radius: s.borderTopLeftRadius};
      });
    )js");
    ASSERT_EQ(look.size(), 2u) << look.dump();
    for (const auto& choice : look) {
      EXPECT_EQ(choice["background"], "rgba(0, 0, 0, 0)") << look.dump();
      EXPECT_EQ(choice["border"], on_dark ? "rgb(58, 58, 58)" : "rgb(224, 224, 224)") << look.dump();
      EXPECT_EQ(choice["colour"], on_dark ? "rgb(232, 232, 234)" : "rgb(30, 30, 34)") << look.dump();
      EXPECT_EQ(choice["radius"], "8px") << look.dump();
    }
    keep_screenshot(std::string("help-feedback-choices-") + (on_dark ? "dark" : "light"));
  }
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
