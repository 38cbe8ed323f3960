// The finish of the settings, manage and update windows of a running
// developer build, driven through WebKitWebDriver on a private Xvfb and read
// back from the DOM: the acknowledgements give each model's terms under its
// name; Recently deleted's bulk buttons stand in a heading row above the line
// about the 30 days, its tabs under both; an unchecked radio button takes the
// palette's colours in the dark; Help's two kinds of feedback are choices in
// the window's style; every tab's title starts at one left margin; the
// starter snippets bring the "updating" note; and the rectangles a desktop
// user sees apart are apart: checkboxes and radios from their labels, the
// feedback form's back link over its heading, the Help steps' numbers inside
// the text column, the Models page's buttons without a recogniser, and the
// update card's three buttons on one line. Pictures go under the build
// folder's test-results/screens/desktop_edges/.
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_window_test.h"
#include "hud/gallery.h"
#include "layout_probes.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;

// What the acknowledgements read as: rows of one list, each a name over its terms.
constexpr const char* kAcknowledgements = R"js(
  const list = document.querySelector('.acknowledgements .ack-list');
  const pane = document.querySelector('.settings-main');
  const font = (e) => { const s = getComputedStyle(e); return s.fontFamily + ' ' + s.fontSize; };
  const rows = list ? [...list.children] : [];
  const terms = (r) => [...r.querySelectorAll('dl > dt')].map((dt) => dt.textContent);
  const box = (e) => e.getBoundingClientRect();
  return {
    rows: rows.length,
    every_row_has_terms: rows.every((r) => r.matches('li.ack-entry') && r.querySelector(':scope > h3') && r.querySelector(':scope > dl')),
    every_row_has_license: rows.every((r) => terms(r).includes('License')),
    first_terms: rows.length ? terms(rows[0]) : [],
    name_over_terms: rows.every((r) => box(r.querySelector('h3')).bottom <= box(r.querySelector('dl')).top + 1),
    // The name's text and the first term start at the row's left edge.
    at_row_start: rows.every((r) => {
      const range = document.createRange();
      range.selectNodeContents(r.querySelector('h3'));
      const left = box(r).left;
      return Math.abs(range.getBoundingClientRect().left - left) < 2 && Math.abs(box(r.querySelector('dt')).left - left) < 2;
    }),
    // The terms' names stand in one column, their values in a second one right of it.
    values_right_of_names: rows.every((r) => [...r.querySelectorAll('dl > dt')].every((dt) =>
        box(dt.nextElementSibling).left > box(dt).left && Math.abs(box(dt.nextElementSibling).top - box(dt).top) < 2)),
    pane_font: font(pane),
    name_font_family: getComputedStyle(rows[0].querySelector('h3')).fontFamily,
    terms_font_family: getComputedStyle(rows[0].querySelector('dl')).fontFamily,
  };
)js";

// Recently deleted from the top: the heading row's buttons, the 30-day line, the tabs.
constexpr const char* kTrashHead = R"js(
  const box = (s) => document.querySelector(s).getBoundingClientRect();
  const head = box('.trash-head'), keep = box('.trash-keep'), tabs = box('.trash-tabs');
  const recover = box('.trash-recover-all'), remove = box('.trash-delete-all');
  const pane = box('#settings-trash');
  return {
    line_under_buttons: keep.top >= recover.bottom && keep.top >= remove.bottom,
    tabs_under_line: tabs.top >= keep.bottom,
    buttons_on_one_row: Math.abs(recover.top - remove.top) < 2 && recover.right <= remove.left,
    buttons_at_the_end: Math.abs(remove.right - pane.right) < 2,
    head_height: head.height,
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

// The left edge of the text inside the element arguments[0].
constexpr const char* kTextLeft = R"js(
  const e = document.querySelector(arguments[0]);
  if (!e || e.getClientRects().length === 0) return null;
  const range = document.createRange();
  range.selectNodeContents(e);
  return range.getBoundingClientRect().left;
)js";

// Every open Help step: its number's left edge and right edge, its text's left edge, and the
// left edge of the problem's title, the column the card's text starts at.
constexpr const char* kStepNumbers = R"js(
  return [...document.querySelectorAll('.help-steps > li')].map((li) => {
    const heading = li.closest('.help-problem').querySelector('.help-problem-heading');
    const range = document.createRange();
    range.selectNodeContents(heading);
    const number = li.querySelector('.help-step-number'), text = li.querySelector('.help-step-text');
    return {
      column: range.getBoundingClientRect().left,
      number_left: number ? number.getBoundingClientRect().left : null,
      number_right: number ? number.getBoundingClientRect().right : null,
      text_left: text ? text.getBoundingClientRect().left : null,
    };
  });
)js";

class DesktopEdgesWindowTest : public AppWindowTest {
 protected:
  void SetUp() override { prepare("desktop_edges"); }

  void start(std::vector<std::pair<std::string, std::string>> env = {}) {
    if (IsSkipped()) return;
    start_program(std::move(env));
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
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  open_settings_pane("about");
  if (HasFatalFailure()) return;
  // The list is the recogniser's catalog: read once it runs (a slow start shows "did not load").
  ASSERT_TRUE(recogniser_running()) << "the recogniser did not start: " << invoke("inference_status").dump();
  click(".about-acknowledgements");
  ASSERT_TRUE(page_true("document.querySelector('.ack-list > li')", 30s))
      << "no acknowledgements; the pane shows: " << text_of(".acknowledgements");
  const auto ack = run(kAcknowledgements);
  EXPECT_GT(ack["rows"].get<int>(), 0) << ack.dump();
  EXPECT_EQ(ack["every_row_has_terms"], true) << ack.dump();
  EXPECT_EQ(ack["every_row_has_license"], true) << ack.dump();
  EXPECT_EQ(ack["name_over_terms"], true) << ack.dump();
  EXPECT_EQ(ack["at_row_start"], true) << ack.dump();
  EXPECT_EQ(ack["values_right_of_names"], true) << ack.dump();
  EXPECT_EQ(ack["name_font_family"], ack["terms_font_family"]) << ack.dump();
  EXPECT_NE(ack["pane_font"].get<std::string>().find(ack["name_font_family"].get<std::string>()), std::string::npos)
      << ack.dump();
  picture("acknowledgements");

  open_settings_pane("trash");
  if (HasFatalFailure()) return;
  const auto head = run(kTrashHead);
  EXPECT_EQ(head["line_under_buttons"], true) << head.dump();
  EXPECT_EQ(head["tabs_under_line"], true) << head.dump();
  EXPECT_EQ(head["buttons_on_one_row"], true) << head.dump();
  EXPECT_EQ(head["buttons_at_the_end"], true) << head.dump();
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
  expect_apart(run(kControlGaps, {"#settings-pane-appearance", "radio"}), "Appearance");

  open_settings_pane("privacy");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelectorAll('#settings-pane-privacy input[type=checkbox]').length > 0", 10s));
  picture("privacy");
  expect_apart(run(kControlGaps, {"#settings-pane-privacy", "checkbox"}), "Privacy");
}

TEST_F(DesktopEdgesWindowTest, ManageTitlesShareOneMarginFeedbackChoicesAreStyledAndSeedingNotes) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  open_manage_sized("home", 1000, 700);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.manage-tab')", 20s));

  // The first look at Snippets in a new installation writes the starter
  // snippets, and the recogniser takes them in: the updating note says so.
  const std::string updating = "Dictation is updating with your changes. This takes a few seconds.";
  show_tab("snippets");
  // The note shows for a few seconds once the seeding answers: looked for first.
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.dict-note')].some((e) => e.getClientRects().length > 0 && "
                        "e.textContent.trim() === " + util::Json(updating).dump() + ")", 20s))
      << "no updating note after the starter snippets were written";
  keep_screenshot("snippets-first-look");
  ASSERT_TRUE(page_true("document.querySelectorAll('.snip-list > li:not(.snip-add-item)').length > 0", 20s))
      << "the starter snippets did not load";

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
  dark(false);

  // The form's back link starts where its heading does.
  run("document.querySelector('.help-choice').click(); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.help-back') && document.querySelector('.help-form-heading')", 10s));
  const auto back = run(kTextLeft, {".help-back"});
  const auto heading = run(kTextLeft, {".help-form-heading"});
  ASSERT_TRUE(back.is_number() && heading.is_number()) << back.dump() << " " << heading.dump();
  EXPECT_NEAR(back.get<double>(), heading.get<double>(), 1.0) << "the back link is not over the heading's start";
  picture("help-feedback-form");
  click(".help-back");

  // The steps' numbers start at the card's text column, their text right of them.
  click(".help-problem-heading");
  ASSERT_TRUE(page_true("document.querySelectorAll('.help-steps > li').length > 0", 10s));
  const auto steps = run(kStepNumbers);
  ASSERT_FALSE(steps.empty()) << steps.dump();
  for (const auto& step : steps) {
    ASSERT_TRUE(step["number_left"].is_number() && step["text_left"].is_number()) << steps.dump();
    EXPECT_GE(step["number_left"].get<double>(), step["column"].get<double>() - 0.5) << "a number hangs left; " << steps.dump();
    EXPECT_GT(step["text_left"].get<double>(), step["number_right"].get<double>()) << steps.dump();
  }
  picture("help-steps");
}

// Without a recogniser the Models page offers "Try again" and "Request a
// model" apart; the update card keeps its three buttons on one line.
TEST_F(DesktopEdgesWindowTest, ModelsWithoutARecogniserAndTheUpdateCardKeepTheirButtonsApart) {
  const auto script = scratch_.path() / "script.txt";
  brindor::testing::write_file(script, fmt::format("sleep 1000\nmenu {}update_available\n", hud::gallery::kIdPrefix));
  start({{"MERLOW_INFERENCE_BIN", (scratch_.path() / "no-voice-server").string()},
         {"BRINDOR_SIM_SCRIPT", script.string()},
         {"BRINDOR_SIM_REPORT", (scratch_.path() / "report").string()}});
  if (IsSkipped() || HasFatalFailure()) return;

  ASSERT_TRUE(eventually([&] { return switch_to([](const std::string& u) { return u.find("window=updater") != std::string::npos; }); },
                         30s))
      << "no update card";
  ASSERT_TRUE(page_true("document.querySelectorAll('.update-buttons button').length === 3", 10s));
  const auto buttons = run(kBoxes, {".update-buttons button"});
  ASSERT_EQ(buttons.size(), 3u) << buttons.dump();
  ASSERT_EQ(buttons[2]["text"], "Update and Restart") << buttons.dump();
  // One line, or the primary on the upper line: never alone under the others.
  const double primary = buttons[2]["top"].get<double>();
  for (size_t i = 0; i < 2; ++i) EXPECT_LE(primary, buttons[i]["top"].get<double>() + 1.0) << buttons.dump();
  keep_screenshot("update-card");

  open_manage_sized("models", 1000, 700);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.models-try-again') && document.querySelector('.models-request')", 60s))
      << "the Models page did not fail to load";
  const auto stacked = run(kBoxes, {".models-try-again, .models-request"});
  ASSERT_GE(stacked.size(), 2u) << stacked.dump();
  for (size_t i = 1; i < stacked.size(); ++i) {
    const auto& above = stacked[i - 1];
    const auto& below = stacked[i];
    const bool side_by_side = below["top"].get<double>() < above["bottom"].get<double>();
    if (side_by_side) EXPECT_GE(below["left"].get<double>() - above["right"].get<double>(), 8.0) << stacked.dump();
    else EXPECT_GE(below["top"].get<double>() - above["bottom"].get<double>(), 8.0) << stacked.dump();
  }
  picture("models-without-recogniser");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
