// Each window's page against the window it is drawn in, in the real
// WebKitGTK view of the developer build on a private Xvfb: the HUD page (the
// native pill off, so the page draws the pill) in each of its surfaces, the
// update card, the settings window and the setup window. Nothing scrolls,
// nothing reaches past an edge, the fixed HUD surfaces are exactly their
// windows, and each picture, kept under the build folder's
// test-results/screens/window-fit/, is read back for the window's size.
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "app_window_test.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

class WindowFitTest : public AppWindowTest {
 protected:
  // Hands `events` ([name, payload] pairs) to the page as the native side would.
  void dispatch(const util::Json& events) {
    EXPECT_EQ(run("window.__brindor.dispatch(arguments[0]); return true;", {events}), true) << events.dump();
  }

  bool inner_size_is(int width, int height) {
    return page_true(fmt::format("window.innerWidth === {} && window.innerHeight === {}", width, height), 10s);
  }

  util::Json rect_of(const std::string& selector) {
    return run("const e = document.querySelector(arguments[0]); if (!e) return null;"
               "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];",
               {selector});
  }

  util::Json inner_size() { return run("return [window.innerWidth, window.innerHeight];"); }

  // The names of the animations running in the page, sorted.
  util::Json running_animations() {
    return run("return document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName).sort();");
  }

  std::string computed(const std::string& selector, const std::string& property) {
    auto value = run("const e = document.querySelector(arguments[0]); return e ? getComputedStyle(e)[arguments[1]] : null;",
                     {selector, property});
    return value.is_string() ? value.get<std::string>() : "";
  }

  // Moves the pointer to the middle of the visible window named `name`.
  bool point_at(const std::string& name) {
    auto found = server_->tool("xdotool", {"search", "--onlyvisible", "--name", name});
    if (!found || found->empty()) return false;
    const std::string id = found->substr(0, found->find('\n'));
    auto shape = server_->tool("xdotool", {"getwindowgeometry", "--shell", id});
    if (!shape) return false;
    const auto number = [&](const std::string& key) {
      const auto at = shape->find(key + "=");
      return at == std::string::npos ? -1 : std::stoi(shape->substr(at + key.size() + 1));
    };
    const int x = number("X") + number("WIDTH") / 2, y = number("Y") + number("HEIGHT") / 2;
    return server_->tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y)}).has_value();
  }
};

struct HudState {
  std::string name;
  util::Json events;
  std::string mode;
  std::string surface;  // the drawn surface's selector
  int width = 0;        // the window's fixed size; 0 for a surface that is measured
  int height = 0;
};

util::Json state(const std::string& phase) {
  return util::Json::array({"state_changed", {{"state", phase}, {"session_id", "fit-take"}, {"elapsed_ms", 0}}});
}

util::Json cancelled(bool retained) {
  return util::Json::array({"long_recording_cancelled",
                            {{"recording_id", "fit-take"},
                             {"retained", retained},
                             {"undo_window_ms", 600'000},
                             {"retention_hours", 720}}});
}

const util::Json kReset = util::Json::array({util::Json::array({"dev_gallery_hide", nullptr}), state("idle")});

std::vector<HudState> hud_states() {
  using J = util::Json;
  return {
      {"mini", kReset, "mini", ".hud-pill", 42, 8},
      {"active", J::array(), "active", ".hud-pill--active", 52, 28},
      {"record", J::array({state("listening")}), "record", ".hud-recbar", 130, 30},
      {"record-waiting",
       J::array({J::array({"capture_cue", {{"kind", "mic_waiting"}, {"transport", "bluetooth"}}})}),
       "record", ".hud-recbar--waiting", 130, 30},
      {"prompt",
       J::array({J::array({"long_recording_prompt",
                           {{"recording_id", "fit-take"},
                            {"elapsed_ms", 1'740'000},
                            {"segment_index", 0},
                            {"stops_in_ms", 600'000},
                            {"disk_low", true}}})}),
       "prompt", ".hud-prompt", 320, 88},
      {"transcribing", J::array({state("transcribing")}), "record", ".hud-workbar", 130, 30},
      {"banner",
       J::array({state("idle"), J::array({"voice_error", {{"code", "transcribe_failed"}, {"message", ""}, {"paste_hotkey", nullptr}}})}),
       "banner", ".hud-banner", 0, 0},
      {"banner-keycap",
       J::array({J::array({"voice_error", {{"code", "paste_failed"}, {"message", ""}, {"paste_hotkey", "ctrl+v"}}})}),
       "banner", ".hud-banner", 0, 0},
      {"toast-undo", J::array({J::array({"dev_gallery_hide", nullptr}), cancelled(true)}), "toast", ".hud-toast", 320, 64},
      {"toast-plain", J::array({J::array({"dev_gallery_hide", nullptr}), cancelled(false)}), "toast", ".hud-toast", 320, 64},
      {"cue", J::array({J::array({"dev_gallery_hide", nullptr}), J::array({"capture_cue", {{"kind", "mic_silent"}}})}), "cue",
       ".hud-cue-banner", 0, 0},
      {"cue-note",
       J::array({J::array({"dev_gallery_hide", nullptr}),
                 J::array({"capture_cue", {{"kind", "mic_bluetooth_note"}, {"device_name", "Desk Headset"}}})}),
       "cue", ".hud-cue-banner--note", 0, 0},
  };
}

// With the native pill off the page draws every surface and the window takes
// each mode's size: the fixed surfaces fill it exactly, the banners and cues
// get the size they measured, held within their bounds.
TEST_F(WindowFitTest, EachHudSurfaceFillsItsWindowWithNothingCut) {
  prepare("window-fit");
  if (IsSkipped()) return;
  start_program({{"MERLOW_HUD_NATIVE", "0"}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
  // The idle HUD shows once the recogniser runs.
  ASSERT_TRUE(recogniser_running()) << client_log();
  ASSERT_NE(client_log().find("hud: native everyday pill off (MERLOW_HUD_NATIVE=0)"), std::string::npos) << client_log();

  for (const auto& hud : hud_states()) {
    SCOPED_TRACE(hud.name);
    // The pointer over the idle pill makes it the active one; it leaves for the rest.
    if (hud.mode == "active") {
      ASSERT_TRUE(point_at("^Brindor$")) << "no HUD window on screen";
    }
    if (hud.name == "record") {
      ASSERT_TRUE(server_->tool("xdotool", {"mousemove", "--sync", "1", "1"}));
    }
    if (!hud.events.empty()) dispatch(hud.events);
    ASSERT_TRUE(page_true(fmt::format("document.querySelector('.hud.hud--{} {}')", hud.mode, hud.surface), 10s))
        << run("return document.querySelector('.hud').className;").dump();
    util::Json surface = rect_of(hud.surface);
    if (hud.width > 0) {
      EXPECT_TRUE(inner_size_is(hud.width, hud.height)) << inner_size().dump();
      EXPECT_EQ(surface, util::Json::array({0, 0, hud.width, hud.height}));
    } else {
      // The measured size, rounded up, is the window's.
      ASSERT_TRUE(eventually(
          [&] {
            surface = rect_of(hud.surface);
            return surface.is_array() &&
                   inner_size() == util::Json::array({static_cast<int>(std::ceil(surface[2].get<double>())),
                                                      static_cast<int>(std::ceil(surface[3].get<double>()))});
          },
          10s))
          << surface.dump() << " in " << inner_size().dump();
      EXPECT_EQ(surface[0], 0);
      EXPECT_EQ(surface[1], 0);
      const double width = surface[2].get<double>(), height = surface[3].get<double>();
      if (hud.mode == "banner") {
        EXPECT_TRUE(width >= 280 && width <= 400 && height >= 88 && height <= 140) << surface.dump();
      } else if (hud.surface == ".hud-cue-banner--note") {
        EXPECT_EQ(width, 400) << surface.dump();
      } else {
        EXPECT_TRUE(width >= 120 && width <= 440 && height >= 30 && height <= 240) << surface.dump();
      }
    }
    expect_fit("hud-" + hud.name);
    // The filled buttons take the accent.
    if (hud.mode == "prompt") {
      EXPECT_EQ(computed(".hud-prompt-continue", "backgroundColor"), "rgb(0, 107, 233)");
    }
    // Each moving part runs its own named animation.
    static const std::map<std::string, util::Json> kMoving{
        {"record-waiting", util::Json::array({"hud-headset-pulse"})},
        {"transcribing", util::Json::array({"hud-bounce", "hud-bounce", "hud-bounce"})},
        {"toast-undo", util::Json::array({"hud-undo-drain"})},
        {"toast-plain", util::Json::array({"hud-toast-fade"})},
    };
    if (auto moving = kMoving.find(hud.name); moving != kMoving.end()) {
      EXPECT_EQ(running_animations(), moving->second);
    }
    if (hud.name == "transcribing") {
      EXPECT_EQ(run("const e = document.querySelector('.hud-work-label'); return [e.textContent, e.scrollWidth <= e.clientWidth];"),
                util::Json::array({"Transcribing…", true}))
          << "the work bar's label is cut";
    }
    if (hud.name == "cue-note") {
      EXPECT_EQ(computed(".hud-cue-action--recommended", "backgroundColor"), "rgb(0, 107, 233)");
    }
    if (hud.name == "mini") {
      EXPECT_EQ(computed(".hud-pill", "backgroundColor"), "rgba(34, 34, 34, 0.85)");
      EXPECT_EQ(computed(".hud-pill", "borderTopLeftRadius"), "4px");
    }
  }
}

// With the desktop asking for reduced motion (GTK's animations off, which
// the view reports as prefers-reduced-motion), nothing of the HUD pulses,
// bounces or fades, and the undo bar still empties over the toast's window,
// in five steps.
TEST_F(WindowFitTest, UnderReducedMotionNoHudElementMovesAndTheUndoBarSteps) {
  prepare("window-fit");
  if (IsSkipped()) return;
  brindor::testing::write_file(home_ / ".config" / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=0\n");
  start_program({{"MERLOW_HUD_NATIVE", "0"}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
  ASSERT_TRUE(page_true("matchMedia('(prefers-reduced-motion: reduce)').matches", 10s)) << "the view does not ask for less motion";
  const std::vector<std::pair<std::string, util::Json>> surfaces{
      {".hud-recbar--waiting .hud-pulse",
       util::Json::array({state("listening"), util::Json::array({"capture_cue", {{"kind", "mic_waiting"}, {"transport", "bluetooth"}}})})},
      {".hud-workbar .hud-dots", util::Json::array({state("transcribing")})},
      {".hud-toast--plain", util::Json::array({state("idle"), util::Json::array({"dev_gallery_hide", nullptr}), cancelled(false)})},
  };
  // On a busy machine the view's start-up answers (the program's state, idle)
  // can land after the events handed to it here and undo them, and its
  // listeners come only after its first drawing: the events are handed over
  // again until the surface shows.
  ASSERT_TRUE(recogniser_running()) << client_log();
  for (const auto& [selector, events] : surfaces) {
    ASSERT_TRUE(eventually(
        [&] {
          dispatch(events);
          return page_true("document.querySelector('" + selector + "')", 1s);
        },
        20s))
        << selector << " in " << run("return document.querySelector('.hud').outerHTML;").dump();
    EXPECT_EQ(running_animations(), util::Json::array()) << selector;
  }
  dispatch(util::Json::array({util::Json::array({"dev_gallery_hide", nullptr}), cancelled(true)}));
  ASSERT_TRUE(page_true("document.querySelector('.hud-undo-bar')", 10s));
  EXPECT_EQ(running_animations(), util::Json::array({"hud-undo-drain"}));
  const auto bar = run(
      "const s = getComputedStyle(document.querySelector('.hud-undo-bar'), '::after');"
      "return [s.animationName, s.animationTimingFunction, parseFloat(s.animationDuration)];");
  ASSERT_TRUE(bar.is_array() && bar.size() == 3) << bar.dump();
  EXPECT_EQ(bar[0], "hud-undo-drain");
  EXPECT_TRUE(bar[1] == "steps(5)" || bar[1] == "steps(5, end)") << bar.dump();
  // The page gives the bar what is left of the 600-second window.
  EXPECT_GT(bar[2].get<double>(), 590) << bar.dump();
  EXPECT_LE(bar[2].get<double>(), 600) << bar.dump();
  expect_fit("hud-toast-undo-reduced-motion");
}

bool is_updater_view(const std::string& url) { return url.find("window=updater") != std::string::npos; }

// The update card sits 8 points inside every edge of its window, its shadow
// drawn whole, and long release notes scroll inside the card.
TEST_F(WindowFitTest, TheUpdateCardSitsInsideItsWindow) {
  prepare("window-fit");
  if (IsSkipped()) return;
  const fs::path script = scratch_.path() / "script.txt";
  brindor::testing::write_file(script, "wait_ready 60000\nsleep 1000\nmenu hud_gallery:update_available\n");
  start_program({{"BRINDOR_SIM_SCRIPT", script.string()}, {"BRINDOR_SIM_REPORT", (scratch_.path() / "report").string()}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return switch_to(is_updater_view) && page_true("document.querySelector('.update-card-available')", 1s); },
                         90s))
      << client_log();
  // The window follows the card's height.
  util::Json card, size;
  ASSERT_TRUE(eventually(
      [&] {
        card = rect_of(".update-card");
        size = inner_size();
        return card.is_array() && size == util::Json::array({380, static_cast<int>(std::ceil(card[3].get<double>())) + 16});
      },
      10s))
      << card.dump() << " in " << size.dump();
  EXPECT_EQ(card[0], 8) << card.dump();
  EXPECT_EQ(card[1], 8) << card.dump();
  EXPECT_EQ(card[2], 380 - 16) << card.dump();
  expect_fit("update-available");

  // Release notes longer than the card holds scroll past 240 points.
  run("const notes = document.querySelector('.update-notes');"
      "if (notes) notes.textContent = Array.from({length: 60}, (_, i) => `Line ${i + 1}`).join('\\n'); return true;");
  const auto notes = rect_of(".update-notes");
  ASSERT_TRUE(notes.is_array());
  EXPECT_EQ(notes[3], 240) << notes.dump();
  ASSERT_TRUE(eventually(
      [&] {
        card = rect_of(".update-card");
        return inner_size() == util::Json::array({380, static_cast<int>(std::ceil(card[3].get<double>())) + 16});
      },
      10s))
      << card.dump() << " in " << inner_size().dump();
  expect_fit("update-long-notes");
}

bool is_settings_view(const std::string& url) { return url.find("window=settings") != std::string::npos; }

// The settings window at its 880 x 728: the sidebar is 188 wide with its
// inset inside and its colour reaches the top edge, the switches are 38 x 22
// pills, and no pane makes the window scroll (a pane's own area scrolls inside it).
TEST_F(WindowFitTest, TheSettingsWindowFitsAndDrawsItsSwitchesAsPills) {
  prepare("window-fit");
  if (IsSkipped()) return;
  start_program();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
  ASSERT_TRUE(invoke("open_manage", {{"tab", "settings:general"}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return switch_to(is_settings_view); }, 20s));
  ASSERT_TRUE(page_true("document.querySelector('#settings-pane-general input[role=\"switch\"]')", 20s));
  EXPECT_TRUE(inner_size_is(880, 728)) << inner_size().dump();
  const auto sidebar = rect_of(".settings-sidebar");
  ASSERT_TRUE(sidebar.is_array());
  EXPECT_EQ(sidebar[2], 188) << sidebar.dump();
  // Its column runs up under the 28-point drag strip to the window's top edge, in the sidebar's colour.
  EXPECT_EQ(sidebar[1], 28) << sidebar.dump();
  const auto column = run(
      "const s = document.querySelector('.settings-titlestrip'); if (!s) return null;"
      "const b = getComputedStyle(s, '::before'), r = s.getBoundingClientRect();"
      "const side = getComputedStyle(document.querySelector('.settings-sidebar'));"
      "return [r.top, r.height, b.width, b.height, b.backgroundColor === side.backgroundColor, b.borderRightColor === side.borderRightColor];");
  EXPECT_EQ(column, util::Json::array({0, 28, "188px", "28px", true, true}));
  const auto switches = run(
      "return [...document.querySelectorAll('input[role=\"switch\"]')].map((e) => {"
      " const r = e.getBoundingClientRect(); return [r.width, r.height, getComputedStyle(e).borderTopLeftRadius]; });");
  ASSERT_TRUE(switches.is_array() && !switches.empty()) << switches.dump();
  for (const auto& one : switches) EXPECT_EQ(one, util::Json::array({38, 22, "999px"})) << switches.dump();
  expect_fit("settings-general");
  for (const std::string pane : {"sound", "privacy", "advanced", "about"}) {
    run("document.querySelector(`.settings-sidebar-item[data-pane=\"${arguments[0]}\"]`).click(); return true;", {pane});
    ASSERT_TRUE(page_true("document.querySelector('#settings-pane-" + pane + "')", 10s)) << pane;
    expect_fit("settings-" + pane);
  }
}

bool is_setup_view(const std::string& url) { return url.find("window=setup") != std::string::npos; }

// A fresh home opens the setup window at 540 x 680: its column is at most
// 520 wide, padded 24 x 32, and the welcome page fits without scrolling.
TEST_F(WindowFitTest, TheSetupColumnFitsItsWindow) {
  prepare("window-fit");
  if (IsSkipped()) return;
  fs::remove_all(data_);
  start_program();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return switch_to(is_setup_view); }, 30s)) << client_log();
  ASSERT_TRUE(page_true("document.querySelector('.step-welcome')", 20s));
  EXPECT_TRUE(inner_size_is(540, 680)) << inner_size().dump();
  const auto column = run(
      "const e = document.querySelector('.setup.wizard, .wizard-frame'); if (!e) return null; const s = getComputedStyle(e);"
      "return [e.getBoundingClientRect().width, s.maxWidth, s.paddingTop, s.paddingLeft, e.scrollHeight <= e.clientHeight];");
  EXPECT_EQ(column, util::Json::array({520, "520px", "24px", "32px", true}));
  expect_fit("setup-welcome");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
