// The HUD click tap over the real GTK HUD window on a private Xvfb: a click
// on a published target is taken by the tap (its "hud_click" point emitted)
// and leaves the focused window as it was; a click on the HUD beside the
// target reaches the window beneath.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "gtk_harness.h"
#include "hud/click_tap.h"
#include "hud/window.h"
#include "platform/gtk/gtk_hud_mouse.h"
#include "platform/gtk/gtk_hud_panel.h"
#include "platform/posix/process.h"
#include "support/hud_window.h"
#include "util/runtime.h"

namespace brindor::shell::gtk::testing {
namespace {

// Drives real xdotool clicks at a HUD lying over a plain GTK window and checks who receives each
// one. GTK work goes through on_gtk, while the test body polls from outside, so the press count is
// atomic and the emitted payloads sit behind a mutex. Focus is recorded before the HUD appears and
// compared after both clicks. Windows and shapes reach the X server with a delay, so each click
// waits until the HUD is ready for it.
constexpr std::string_view kTitle = "brindor-hud-click-test";

WindowConfig hud_config() { return brindor::testing::hud_window_config(std::string(kTitle)); }

// Returning TRUE ends GTK's handling of the press, so one click adds one to the counter that data
// points at.
gboolean note_press(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<std::atomic<int>*>(data)->fetch_add(1);
  return TRUE;
}

// xdotool gets whole pixels, so a coordinate is rounded to the nearest one: 32.6 becomes "33".
std::string point(double v) { return std::to_string(static_cast<int>(std::lround(v))); }

TEST(HudClickOnX11, ATargetClickIsTakenAndEmittedABesideClickReachesTheWindowBeneath) {
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the HUD click tap is not tested";
  if (!platform::posix::find_program("xdotool")) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps installs it)";
  GtkShell shell(*desktop, blank_pages());
  auto app = shell.handle();
  ASSERT_TRUE(app.create_window(hud_config()).has_value());

  // A plain window under the whole screen, holding the focus, counting its presses.
  std::atomic<int> beneath_presses{0};
  GtkWidget* beneath = nullptr;
  shell.on_gtk([&](GtkFrontEnd&) {
    beneath = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(beneath), "brindor-beneath");
    gtk_window_set_default_size(GTK_WINDOW(beneath), 1024, 768);
    gtk_window_move(GTK_WINDOW(beneath), 0, 0);
    // GDK delivers button presses only to windows whose event mask asks for them; without this the
    // counter would stay at zero.
    gtk_widget_add_events(beneath, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(beneath, "button-press-event", G_CALLBACK(note_press), &beneath_presses);
    gtk_widget_show_all(beneath);
  });
  std::string beneath_id;
  // The search prints one id per line and the first is kept; with no newline, substr takes the
  // whole text.
  ASSERT_TRUE(eventually([&] {
    auto found = x_tool(*desktop, "xdotool", {"search", "--onlyvisible", "--name", "brindor-beneath"});
    if (!found || found->empty()) return false;
    beneath_id = found->substr(0, found->find('\n'));
    return true;
  }));
  ASSERT_TRUE(x_tool(*desktop, "xdotool", {"windowfocus", "--sync", beneath_id}));
  const auto focus_before = x_tool(*desktop, "xdotool", {"getwindowfocus"});
  // Without this check, a failed query here could compare equal to a failed query later and pass
  // for unchanged focus.
  ASSERT_TRUE(focus_before);

  // Guards emitted, which the tap's callback fills while the test polls it. Both are declared
  // before the tap and so outlive it.
  std::mutex mu;
  std::vector<util::Json> emitted;
  hud::click_tap::ClickTap tap;
  ASSERT_TRUE(tap.install({[&](const util::Json& payload) {
                             std::lock_guard lock(mu);
                             emitted.push_back(payload);
                           },
                           false, nullptr}));
  platform::gtk::GtkHudMouse mouse;
  shell.on_gtk([&](GtkFrontEnd& front) {
    ASSERT_TRUE(mouse.attach(front.native_window("hud"),
                             [&](const platform::MouseEvent& event) { return tap.on_event(event); }));
  });

  platform::gtk::GtkHudPanel panel;
  auto runtime = std::make_shared<util::Runtime>();
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &panel, .workspace = nullptr, .shadow = nullptr, .host = brindor::testing::idle_host(),
      .runtime = runtime});
  // The tap lives on the stack, so this shared_ptr has an empty deleter and must not be used after
  // the test body ends.
  window->attach_click_tap(std::shared_ptr<hud::click_tap::ClickTap>(&tap, [](auto*) {}));
  window->set_anchor(hud::panel::HudAnchor::TopLeft);
  window->make_panel(app, hud::panel::PanelMode::NoKey);
  window->show_hud(app);
  ASSERT_TRUE(window->set_hud_mode(app, "toast"));
  window->set_click_targets(app, {{10, 5, 40, 20}});
  hud::panel::PillFrame frame;
  std::string hud_id;
  ASSERT_TRUE(eventually([&] {
    frame = window->pill_frame();
    auto found = x_tool(*desktop, "xdotool", {"search", "--onlyvisible", "--name", std::string(kTitle)});
    if (!found || found->empty()) return false;
    hud_id = found->substr(0, found->find('\n'));
    // The second click lands 70 in from the left edge, so a HUD wider than 80 still lies under it.
    return frame.visible && frame.rect.width > 80;
  })) << "the toast-sized HUD never showed; its frame is " << frame.rect.width << " wide";
  // The target's shape reaches the server after the window shows.
  ASSERT_TRUE(eventually([&] { return takes_pointer_at(*desktop, hud_id, 20, 10); })) << "the target never took the pointer";

  // On the target: taken, emitted with the point inside the HUD.
  ASSERT_TRUE(x_tool(*desktop, "xdotool",
                     {"mousemove", "--sync", point(frame.rect.x + 20), point(frame.rect.y + 10), "click", "1"}));
  // The target spans x 10 to 50 and y 5 to 25, so the click at (20, 10) falls inside it.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !emitted.empty();
  }));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(emitted.size(), 1u);
    // Rounding the screen point can shift it by half a pixel: a HUD at x 12.5 is clicked at 33,
    // which is 20.5 inside it.
    EXPECT_NEAR(emitted[0]["x"].get<double>(), 20, 1);
    EXPECT_NEAR(emitted[0]["y"].get<double>(), 10, 1);
  }
  EXPECT_EQ(x_tool(*desktop, "xdotool", {"getwindowfocus"}), focus_before);

  // Beside the target, still on the HUD: the window beneath gets it.
  ASSERT_TRUE(x_tool(*desktop, "xdotool",
                     {"mousemove", "--sync", point(frame.rect.x + 70), point(frame.rect.y + 10), "click", "1"}));
  EXPECT_TRUE(eventually([&] { return beneath_presses.load() >= 1; }));
  // Exactly one press in total also proves that the earlier click on the target never came
  // through.
  EXPECT_EQ(beneath_presses.load(), 1);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(emitted.size(), 1u);
  }
  EXPECT_EQ(x_tool(*desktop, "xdotool", {"getwindowfocus"}), focus_before);

  // Drops the window's non-owning pointer while the tap still exists.
  window->attach_click_tap(nullptr);
  runtime->shutdown();
  // The press handler writes to the local beneath_presses, so the widget has to go before that
  // counter does.
  shell.on_gtk([&](GtkFrontEnd&) { gtk_widget_destroy(beneath); });
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
