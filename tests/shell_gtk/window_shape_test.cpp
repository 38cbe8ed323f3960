// A see-through window (the HUD's) on X11 with and without a compositing
// manager (xcompmgr): without one, the window is cut to its region and a
// pixel outside it shows the window beneath, not black; with one, the whole
// window stays and the compositor blends it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include "gtk_harness.h"
#include "platform/posix/process.h"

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

}  // namespace
}  // namespace brindor::shell::gtk::testing
