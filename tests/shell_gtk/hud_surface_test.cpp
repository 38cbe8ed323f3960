// A natively drawn HUD surface in the real GTK HUD window on a private
// Xvfb: an error banner realized over the page shows, and the window's
// pixels (read back from the X server, as xwd would) have the banner's
// size and hold its text.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cmath>
#include <memory>

#include "gtk_harness.h"
#include "hud/surfaces.h"
#include "platform/gtk/cairo_surface_view.h"
#include "platform/gtk/pango_text_measure.h"
#include "support/hud_window.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace brindor::shell::gtk::testing {
namespace {

// The same string goes into the window's config and into the xdotool search, so the test finds its
// own window by it.
constexpr std::string_view kTitle = "brindor-hud-surface-test";

WindowConfig hud_config() { return brindor::testing::hud_window_config(std::string(kTitle)); }

hud::surfaces::BannerSurface banner() {
  hud::surfaces::BannerSurface b;
  b.title = "Could not paste";
  // The segments spell the same words as detail, split so that the V is marked as a keycap.
  b.segments = {{hud::copy::DetailSegment::Kind::Text, "Press "}, {hud::copy::DetailSegment::Kind::Keycap, "V"}};
  b.detail = "Press V";
  b.cta = "Open history";
  return b;
}

// Two pixel counts beside the size. A pixel that is neither text-like nor exactly the panel's
// grey, such as a blended edge, lands in neither count.
struct Capture {
  int width = 0;
  int height = 0;
  size_t bright = 0;  // text-coloured pixels
  size_t dark = 0;    // panel-coloured pixels
};

// The window's own pixels, from the X server.
std::optional<Capture> capture(const GtkDesktop& desktop, unsigned long window) {
  // A connection of its own to the test's display, opened and closed within the call, so the
  // reading does not go through GTK.
  Display* display = XOpenDisplay(desktop.display().c_str());
  if (!display) return std::nullopt;
  XWindowAttributes attributes;
  std::optional<Capture> out;
  if (XGetWindowAttributes(display, window, &attributes)) {
    // XGetImage needs a mapped window whose rectangle lies on the screen, and ZPixmap gives whole
    // pixel values. The size comes from the attributes just read, so the full window is copied.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image) {
      Capture c{attributes.width, attributes.height, 0, 0};
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const unsigned long px = XGetPixel(image, x, y);
          // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: a pixel
          // 0x222222 gives 0x22 for each.
          const unsigned r = (px & image->red_mask) >> 16;
          const unsigned g = (px & image->green_mask) >> 8;
          const unsigned b = px & image->blue_mask;
          // Strong red or strong blue is enough, so white and coloured accents count alike. No
          // pixel can be in both counts, since dark needs 0x22 in each channel and bright needs
          // more than 0xa0 in one.
          if (r > 0xa0 || b > 0xa0) ++c.bright;
          if (r == 0x22 && g == 0x22 && b == 0x22) ++c.dark;
        }
      }
      XDestroyImage(image);
      out = c;
    }
  }
  XCloseDisplay(display);
  return out;
}

TEST(HudSurfaceOnX11, ARealizedBannerShowsInTheHudWindowAtItsLayoutSize) {
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the HUD window is not tested";
  if (!platform::posix::find_program("xdotool")) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps installs it)";
  GtkShell shell(*desktop, blank_pages());
  ASSERT_TRUE(shell.handle().create_window(hud_config()).has_value());

  // One measure serves the layout, the view and the realizer, so text is drawn with the metrics
  // its boxes were computed from.
  platform::gtk::PangoTextMeasure measure;
  const hud::surfaces::Layout drawn = hud::surfaces::layout(banner(), measure);
  // A window has whole pixels, so a fractional layout is rounded up: 240.2 becomes 241, and the
  // last column is not cut off. The same integers are compared with the capture below.
  const int width = static_cast<int>(std::ceil(drawn.chrome.width));
  const int height = static_cast<int>(std::ceil(drawn.chrome.height));
  // Declared outside the callback because the drawing must stay alive while the window is
  // captured. A later callback takes both down.
  std::unique_ptr<platform::gtk::CairoSurfaceView> view;
  std::unique_ptr<hud::surfaces::Realizer> realizer;
  shell.on_gtk([&](GtkFrontEnd& front) {
    view = std::make_unique<platform::gtk::CairoSurfaceView>(measure);
    ASSERT_TRUE(view->attach(front.native_window("hud")));
    realizer = std::make_unique<hud::surfaces::Realizer>(*view, measure);
    realizer->realize(drawn, true, 0);
    front.set_window_size("hud", {static_cast<double>(width), static_cast<double>(height)});
    front.set_window_position("hud", {100, 100});
    front.show_window("hud");
  });

  std::string id;
  std::optional<Capture> got;
  // The window can be visible before it is painted, so each round searches and captures again. A
  // window of the right size with too few text or panel pixels counts as not yet shown, and got
  // keeps the last capture for the failure message.
  const bool shown = eventually([&] {
    auto found = x_tool(*desktop, "xdotool", {"search", "--onlyvisible", "--name", std::string(kTitle)});
    if (!found || found->empty()) return false;
    // xdotool prints one decimal id per line. The first is taken, and without a newline the whole
    // output is the id.
    id = found->substr(0, found->find('\n'));
    got = capture(*desktop, std::stoul(id));
    return got && got->width == width && got->height == height && got->bright > 40 && got->dark > 1000;
  });
  ASSERT_TRUE(got) << "the HUD window never showed";
  EXPECT_TRUE(shown) << "captured " << got->width << "x" << got->height << " with " << got->bright
                     << " text pixels and " << got->dark << " panel pixels; the layout is " << width << "x" << height;

  shell.on_gtk([&](GtkFrontEnd&) {
    // The realizer was built on the view, so it lets go of its drawing and is destroyed before the
    // view is.
    realizer->unrealize();
    realizer.reset();
    view.reset();
  });
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
