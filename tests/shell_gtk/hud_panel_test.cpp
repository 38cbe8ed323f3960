// The HUD window as a real GTK window on a private Xvfb: placed at its
// anchor on the screen under the pointer, kept above, refusing input focus,
// and shown without moving the focus away from the window that has it.
#include <gtest/gtest.h>

#include <regex>

#include "gtk_harness.h"
#include "hud/window.h"
#include "platform/gtk/gtk_hud_panel.h"
#include "platform/posix/process.h"
#include "support/hud_window.h"
#include "util/runtime.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;

// Checks the HUD window from outside, through what the X server reports about it. One test reads
// position, size, window state and focus with xdotool and xprop; the other reads the input shape
// over its own X connection. Both create the window through the shell, hand it to a HudWindow
// working on a GtkHudPanel, and then poll, because changes reach the server some time after the
// calls return. The runtime is shut down while the panel and window still exist.
constexpr std::string_view kTitle = "brindor-hud-panel-test";

WindowConfig hud_config() { return brindor::testing::hud_window_config(std::string(kTitle)); }

TEST(HudPanelOnX11, TheHudAppearsAtItsAnchorKeptAboveWithoutTakingFocus) {
  auto* desktop = GtkDesktop::get();
  // GTEST_SKIP returns from the test, so the desktop pointer is not dereferenced below when it is
  // null.
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the HUD window is not tested";
  if (!platform::posix::find_program("xdotool") || !platform::posix::find_program("xprop")) {
    GTEST_SKIP() << "xdotool or xprop is missing (scripts/setup-deps installs them)";
  }
  GtkShell shell(*desktop, blank_pages());
  auto app = shell.handle();
  ASSERT_TRUE(app.create_window(hud_config()).has_value());

  // Another window holds the input focus before the HUD shows.
  WindowConfig other;
  other.label = "manage";
  other.title = "brindor-focus-holder";
  other.size = {300, 200};
  ASSERT_TRUE(app.create_window(other).has_value());
  std::string holder;
  // Focus can only be given to a window the server already knows, so its id is awaited first.
  ASSERT_TRUE(eventually([&] {
    auto found = x_tool(*desktop, "xdotool", {"search", "--name", "brindor-focus-holder"});
    if (!found || found->empty()) return false;
    holder = found->substr(0, found->find('\n'));
    return true;
  }));
  // With --sync xdotool waits for the focus change, so the query that follows reads the new holder
  // and not the previous one.
  ASSERT_TRUE(x_tool(*desktop, "xdotool", {"windowfocus", "--sync", holder}));
  const auto focus_before = x_tool(*desktop, "xdotool", {"getwindowfocus"});
  ASSERT_TRUE(focus_before);
  // Puts the pointer at a known place on the screen, well clear of the corner where the HUD will
  // appear.
  ASSERT_TRUE(x_tool(*desktop, "xdotool", {"mousemove", "500", "400"}));

  platform::gtk::GtkHudPanel panel;
  auto runtime = std::make_shared<util::Runtime>();
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &panel, .workspace = nullptr, .shadow = nullptr, .host = brindor::testing::idle_host(),
      .runtime = runtime});
  window->set_anchor(hud::panel::HudAnchor::TopRight);
  window->show_hud(app);
  ASSERT_TRUE(window->set_hud_mode(app, "record"));

  // 1024 x 768 without panels: record is 130 x 30, 13 points from the top and right.
  std::string hud_id;
  std::string geometry;
  // The left edge is 1024 - 130 - 13 = 881 and the top is 13. Position and size must match in the
  // same reading, since the window may be seen before it is placed; the last reading is kept for
  // the failure message.
  const bool placed = eventually([&] {
    auto found = x_tool(*desktop, "xdotool", {"search", "--name", std::string(kTitle)});
    if (!found || found->empty()) return false;
    hud_id = found->substr(0, found->find('\n'));
    auto got = x_tool(*desktop, "xdotool", {"getwindowgeometry", hud_id});
    if (!got) return false;
    geometry = *got;
    return geometry.find("Position: 881,13") != std::string::npos && geometry.find("Geometry: 130x30") != std::string::npos;
  });
  EXPECT_TRUE(placed) << geometry;

  // xprop prints WM_HINTS as text, so the refusal of focus is matched by its wording, and
  // _NET_WM_STATE by the name of the state atom.
  const auto state = x_tool(*desktop, "xprop", {"-id", hud_id, "_NET_WM_STATE", "WM_HINTS"});
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("_NET_WM_STATE_ABOVE"), std::string::npos) << *state;
  EXPECT_NE(state->find("Client accepts input or input focus: False"), std::string::npos) << *state;
  EXPECT_EQ(x_tool(*desktop, "xdotool", {"getwindowfocus"}), focus_before);
  runtime->shutdown();
}

// The input shape X keeps for a window, as rectangles; none when the window
// takes the pointer everywhere.
std::optional<std::vector<XRectangle>> input_shape(const GtkDesktop& desktop, const std::string& window_id) {
  // A separate connection leaves GTK's own untouched by this call. If it cannot be opened the
  // result is nullopt, which callers can tell apart from an empty list.
  Display* display = XOpenDisplay(desktop.display().c_str());
  if (!display) return std::nullopt;
  int count = 0;
  int ordering = 0;
  // The ids come from xdotool in decimal, as stoul expects. Xlib allocates the array, so it is
  // copied before XFree; count starts at 0, so a null array gives an empty vector.
  XRectangle* rects = XShapeGetRectangles(display, std::stoul(window_id), ShapeInput, &count, &ordering);
  std::vector<XRectangle> out(rects, rects + count);
  if (rects) XFree(rects);
  XCloseDisplay(display);
  return out;
}

TEST(HudPanelOnX11, ANoKeyPanelLetsThePointerThroughOutsideItsTargets) {
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the HUD window is not tested";
  if (!platform::posix::find_program("xdotool")) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps installs it)";
  GtkShell shell(*desktop, blank_pages());
  auto app = shell.handle();
  WindowConfig config = hud_config();
  // A title of its own lets the search by name find this window and not one titled kTitle.
  config.title = "brindor-hud-shape-test";
  ASSERT_TRUE(app.create_window(config).has_value());

  platform::gtk::GtkHudPanel panel;
  auto runtime = std::make_shared<util::Runtime>();
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &panel, .workspace = nullptr, .shadow = nullptr, .host = brindor::testing::idle_host(),
      .runtime = runtime});
  window->make_panel(app, hud::panel::PanelMode::NoKey);
  window->show_hud(app);
  ASSERT_TRUE(window->set_hud_mode(app, "toast"));
  window->set_click_targets(app, {{250.5, 20, 56, 24}});

  std::string hud_id;
  std::vector<XRectangle> shape;
  // Waits for exactly one rectangle, matching the single click target, and keeps the id and shape
  // for the checks below.
  const bool shaped = eventually([&] {
    auto found = x_tool(*desktop, "xdotool", {"search", "--name", "brindor-hud-shape-test"});
    if (!found || found->empty()) return false;
    hud_id = found->substr(0, found->find('\n'));
    auto got = input_shape(*desktop, hud_id);
    if (!got || got->size() != 1) return false;
    shape = *got;
    return true;
  });
  // Has to stop the test on failure, because shape[0] is read next and would not exist.
  ASSERT_TRUE(shaped) << "the toast's input shape never became its one button";
  // The button's edges grow outwards to whole pixels.
  EXPECT_EQ(shape[0].x, 250);
  EXPECT_EQ(shape[0].y, 20);
  // The target runs from 250.5 to 306.5, so its edges become 250 and 307, 57 pixels apart. Its
  // vertical edges, 20 and 44, are whole already and stay put.
  EXPECT_EQ(shape[0].width, 57);
  EXPECT_EQ(shape[0].height, 24);

  window->dismiss_hud(app);
  // The window is looked up by the id found earlier. An empty list is an input region without
  // area, so the pointer passes through everywhere; a failed connection does not count as success.
  EXPECT_TRUE(eventually([&] {
    auto got = input_shape(*desktop, hud_id);
    return got && got->empty();
  })) << "a dismissed HUD still takes the pointer";
  runtime->shutdown();
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
