// A see-through window (the HUD's) on X11 with and without a compositing
// manager (xcompmgr): without one, the window is cut to its region and a
// pixel outside it shows the window beneath, not black; with one, the whole
// window stays and the compositor blends it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "gtk_harness.h"
#include "platform/posix/process.h"
#include "support/hud_window.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long kWhite = 0xffffff;

Pages reporting_pages() {
  return {{"/index.html",
           {"text/html", "<!doctype html><html><head><script src=\"up.js\"></script></head><body></body></html>"}},
          {"/up.js", {"text/javascript", "window.__brindor.invoke('page_up');"}}};
}

// A plain white window to lie beneath, on a connection of the test's own.
class WhiteWindow {
 public:
  explicit WhiteWindow(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 500, 400, 0, 0, kWhite);
    XMapWindow(d_, window_);
    XSync(d_, False);
  }
  ~WhiteWindow() {
    if (!d_) return;
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  Display* display() const { return d_; }

  // The screen's pixel at (x, y) of `window`.
  std::optional<unsigned long> pixel(::Window window, int x, int y) const {
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(d_, window, DefaultRootWindow(d_), x, y, &root_x, &root_y, &child)) return std::nullopt;
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), root_x, root_y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }

  std::vector<XRectangle> bounding_shape(::Window window) const {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d_, window, ShapeBounding, &count, &ordering);
    std::vector<XRectangle> out(rects, rects + count);
    if (rects) XFree(rects);
    return out;
  }

  bool viewable(::Window window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d_, window, &attributes) && attributes.map_state == IsViewable;
  }

 private:
  Display* d_;
  ::Window window_ = 0;
};

bool composited(GtkShell& shell) {
  bool on = false;
  shell.on_gtk([&](GtkFrontEnd&) { on = gdk_screen_is_composited(gdk_screen_get_default()); });
  return on;
}

TEST(WindowShape, ASeeThroughWindowShowsOnlyItsRegionWithoutACompositor) {
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the window shapes are not tested";
  const auto xcompmgr = platform::posix::find_program("xcompmgr");
  if (!xcompmgr) GTEST_SKIP() << "xcompmgr is missing (scripts/setup-deps installs it)";
  struct Case {
    const char* what;
    bool compositor;
  };
  const Case cases[] = {{"no compositing manager", false}, {"xcompmgr composites", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WhiteWindow beneath(desktop->display());
    ASSERT_TRUE(beneath.display());
    GtkShell shell(*desktop, reporting_pages());
    platform::posix::Child compositor;
    if (c.compositor) {
      platform::posix::SpawnSpec spec;
      spec.program = *xcompmgr;
      spec.env = {{"DISPLAY", desktop->display()}};
      spec.output_append = "/dev/null";
      auto child = platform::posix::spawn(spec);
      ASSERT_TRUE(child);
      compositor = std::move(*child);
    }
    ASSERT_TRUE(eventually([&] { return composited(shell) == c.compositor; })) << "the compositor did not come";

    const std::string title = std::string("brindor-shape-test-") + (c.compositor ? "on" : "off");
    WindowConfig config;
    config.label = "hud";
    config.title = title;
    config.url = "index.html";
    config.size = {300, 200};
    config.resizable = false;
    config.decorations = false;
    config.transparent = true;
    auto app = shell.handle();
    ASSERT_TRUE(app.create_window(config).has_value());
    auto hud = app.window("hud");
    ASSERT_TRUE(hud);
    ASSERT_TRUE(hud->set_position({0, 0}).has_value());
    ASSERT_TRUE(hud->set_visible_region(std::vector<Rect>{{{20, 20}, {60, 30}}}).has_value());
    ASSERT_TRUE(shell.commands->wait_for("page_up", 1));

    ::Window id = 0;
    ASSERT_TRUE(eventually([&] {
      auto found = x_tool(*desktop, "xdotool", {"search", "--name", title});
      if (!found || found->empty()) return false;
      id = std::stoul(found->substr(0, found->find('\n')));
      return beneath.viewable(id);
    })) << "the window did not map";

    if (!c.compositor) {
      // Inside its region the window is there (its unblended clear paint reads black) ...
      EXPECT_TRUE(eventually([&] { return beneath.pixel(id, 30, 30) == 0ul; }));
      // ... and outside it the white window beneath shows.
      EXPECT_TRUE(eventually([&] { return beneath.pixel(id, 150, 150) == kWhite; }))
          << "a black box covers the window beneath: " << std::hex << beneath.pixel(id, 150, 150).value_or(1);
      const auto shape = beneath.bounding_shape(id);
      ASSERT_EQ(shape.size(), 1u);
      EXPECT_EQ(shape[0].x, 20);
      EXPECT_EQ(shape[0].y, 20);
      EXPECT_EQ(shape[0].width, 60);
      EXPECT_EQ(shape[0].height, 30);
    } else {
      // The compositor blends the clear window over the white one; no cut is needed.
      EXPECT_TRUE(eventually([&] {
        const auto shape = beneath.bounding_shape(id);
        return shape.size() == 1 && shape[0].width == 300 && shape[0].height == 200;
      })) << "the window stayed cut under a compositor";
      EXPECT_TRUE(eventually([&] { return beneath.pixel(id, 150, 150) == kWhite; }));
      // The compositor ends: the window is cut again.
      compositor.signal_group(SIGTERM);
      compositor.wait();
      ASSERT_TRUE(eventually([&] { return !composited(shell); }));
      EXPECT_TRUE(eventually([&] { return beneath.bounding_shape(id).size() == 1 &&
                                          beneath.bounding_shape(id)[0].width == 60; }))
          << "the window did not follow the compositor's end";
    }
  }
}

// A page of one colour (the window beneath) and the HUD's clear page.
constexpr unsigned long kPageColour = 0xc81e1e;
constexpr std::string_view kPageStyle = "margin:0;background:#c81e1e";

Pages stacked_pages() {
  return {{"/index.html", {"text/html", fmt::format("<!doctype html><html><body style=\"{}\">"
                                                    "<script src=\"up.js\"></script></body></html>", kPageStyle)}},
          {"/hud.html", {"text/html", "<!doctype html><html><body style=\"margin:0;background:transparent\">"
                                      "<script src=\"hud.js\"></script></body></html>"}},
          {"/up.js", {"text/javascript", "window.__brindor.invoke('page_up');"}},
          // Up once the page has drawn a few frames, as the HUD has when it changes its shape.
          {"/hud.js", {"text/javascript", "let frames = 0; const next = () => { if (++frames === 10) "
                                          "window.__brindor.invoke('hud_up'); else requestAnimationFrame(next); };"
                                          "requestAnimationFrame(next);"}}};
}

// The window beneath: the page at the screen's top left corner.
void open_beneath(GtkShell& shell, const std::string& title) {
  WindowConfig manage;
  manage.label = "manage";
  manage.title = title;
  manage.url = "index.html";
  manage.size = {600, 400};
  manage.decorations = false;
  ASSERT_TRUE(shell.handle().create_window(manage).has_value());
  ASSERT_TRUE(shell.handle().window("manage")->set_position({0, 0}).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_up", 1));
}

// Without a compositor, what the HUD uncovers as it shrinks or goes (a
// smaller shape, step by step, a smaller window, hidden) shows the window
// beneath as that window draws itself, with no pointer passing over it.
TEST(WindowShape, WhatTheHudUncoversOnTheWindowBeneathIsRepainted) {
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the window shapes are not tested";
  WhiteWindow probe(desktop->display());  // a connection for reading pixels
  ASSERT_TRUE(probe.display());
  GtkShell shell(*desktop, stacked_pages());
  ASSERT_FALSE(composited(shell));
  open_beneath(shell, "brindor-beneath-test");
  const auto root = DefaultRootWindow(probe.display());
  ASSERT_TRUE(eventually([&] { return probe.pixel(root, 200, 200) == kPageColour; })) << "the page never showed";
  const auto uncovered = [&](std::vector<std::pair<int, int>> points) {
    return eventually([&] {
      return std::all_of(points.begin(), points.end(),
                         [&](const auto& p) { return probe.pixel(root, p.first, p.second) == kPageColour; });
    });
  };

  struct Case {
    const char* what;
    std::function<void(const Window&)> uncover;
  };
  const std::vector<Case> cases = {
      {"its shape shrinks step by step",
       [&](const Window& hud) {
         // Each smaller shape once the one before has shown.
         for (int width = 280; width > 60; width -= 20) {
           const int height = width * 2 / 3;
           ASSERT_TRUE(hud.set_visible_region(std::vector<Rect>{{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}}}).has_value());
           ASSERT_TRUE(uncovered({{100 + width + 5, 100 + height + 5}})) << "the shape " << width << "x" << height;
         }
         ASSERT_TRUE(hud.set_visible_region(std::vector<Rect>{{{0, 0}, {60, 30}}}).has_value());
       }},
      {"its window shrinks", [](const Window& hud) { ASSERT_TRUE(hud.set_size({60, 30}).has_value()); }},
      {"it is hidden", [](const Window& hud) { ASSERT_TRUE(hud.hide().has_value()); }},
  };
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowConfig config = brindor::testing::hud_window_config("brindor-over-test-" + std::to_string(++round));
    config.url = "hud.html";
    config.size = {300, 200};
    auto app = shell.handle();
    ASSERT_TRUE(app.create_window(config).has_value());
    auto hud = app.window("hud");
    ASSERT_TRUE(hud);
    ASSERT_TRUE(hud->set_position({100, 100}).has_value());
    ASSERT_TRUE(hud->set_visible_region(std::vector<Rect>{{{0, 0}, {300, 200}}}).has_value());
    ASSERT_TRUE(hud->show().has_value());
    ASSERT_TRUE(shell.commands->wait_for("hud_up", round));
    // The HUD covers the page (its clear paint reads black without a compositor).
    ASSERT_TRUE(eventually([&] { return probe.pixel(root, 250, 250) == 0ul; })) << "the HUD never covered the page";
    c.uncover(*hud);
    EXPECT_TRUE(uncovered({{250, 250}, {390, 290}, {170, 135}}))
        << "the uncovered part reads " << std::hex << probe.pixel(root, 170, 135).value_or(1) << " and "
        << probe.pixel(root, 250, 250).value_or(1);
    ASSERT_TRUE(hud->close().has_value());
    ASSERT_TRUE(eventually([&] { return !app.window("hud"); }));
  }
}

// The mapped override-redirect windows on the screen (tooltips, menus).
std::vector<XWindowAttributes> popups(Display* d) {
  std::vector<XWindowAttributes> out;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect) out.push_back(a);
  }
  if (children) XFree(children);
  return out;
}

// A page's tooltip that becomes narrower uncovers a strip of the page, which
// the page draws again at once.
TEST(WindowShape, WhatANarrowerTooltipUncoversIsRepainted) {
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the window shapes are not tested";
  if (!platform::posix::find_program("xdotool")) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps installs it)";
  WhiteWindow probe(desktop->display());
  ASSERT_TRUE(probe.display());
  Pages pages = stacked_pages();
  pages["/index.html"].second = fmt::format(
      "<!doctype html><html><body style=\"{}\"><div id=\"t\" style=\"position:absolute;inset:0\" "
      "title=\"a long tooltip that goes on and on for a good while longer\"></div>"
      "<script src=\"up.js\"></script></body></html>",
      kPageStyle);
  pages["/up.js"].second =
      "window.__brindor.listen('shorten', () => { document.getElementById('t').title = 'x'; });"
      "window.__brindor.invoke('page_up');";
  GtkShell shell(*desktop, pages);
  open_beneath(shell, "brindor-tooltip-test");
  const auto root = DefaultRootWindow(probe.display());
  ASSERT_TRUE(eventually([&] { return probe.pixel(root, 300, 300) == kPageColour; })) << "the page never showed";
  // The pointer enters the page, moves in it, and rests: the tooltip comes.
  ASSERT_TRUE(x_tool(*desktop, "xdotool", {"mousemove", "100", "100"}));
  ASSERT_TRUE(x_tool(*desktop, "xdotool", {"mousemove", "105", "105"}));
  std::vector<XWindowAttributes> shown;
  ASSERT_TRUE(eventually([&] {
    shown = popups(probe.display());
    return !shown.empty();
  })) << "no tooltip came";
  const XWindowAttributes wide = shown.front();
  ASSERT_TRUE(shell.handle().emit_to("manage", "shorten", util::Json::object()));
  ASSERT_TRUE(eventually([&] {
    (void)x_tool(*desktop, "xdotool", {"mousemove_relative", "1", "1"});
    shown = popups(probe.display());
    return !shown.empty() && shown.front().width < wide.width - 40;
  })) << "the tooltip never became narrower";
  const int x = wide.x + wide.width - 10;
  const int y = wide.y + wide.height / 2;
  EXPECT_TRUE(eventually([&] { return probe.pixel(root, x, y) == kPageColour; }))
      << "the strip the tooltip left reads " << std::hex << probe.pixel(root, x, y).value_or(1);
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
