// The window commands, the held close and the overlay title bar on the real
// desktop front end (a private Xvfb with no window manager).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_harness.h"

namespace brindor::shell::gtk::testing {
namespace {

using util::Json;

// Listens for the close request, and on it reports "closing" before it
// destroys its own window; says when its listen was answered.
constexpr std::string_view kHolderScript = R"js(
const bridge = window.__brindor;
bridge.listen('window_close_requested', () => {
  bridge.invoke('closing').then(() => bridge.invoke('plugin:window|destroy'));
});
bridge.invoke('plugin:event|listen', {event: 'window_close_requested'}).then((id) => bridge.invoke('holding', {id}));
)js";

// The page pulls in holder.js, so its listener is registered while it loads. The keys carry the
// leading slash that the harness leaves after cutting off the origin.
Pages holder_pages() {
  return {{"/index.html",
           {"text/html", "<!doctype html><html><head><script src=\"holder.js\"></script></head><body></body></html>"}},
          {"/holder.js", {"text/javascript", std::string(kHolderScript)}}};
}

class GtkWindowTest : public ::testing::Test {
 protected:
  // Skipping here also skips the test body, so the tests use desktop_ without a null check.
  void SetUp() override {
    desktop_ = GtkDesktop::get();
    if (!desktop_) GTEST_SKIP() << "Xvfb or GTK cannot start here; the desktop front end is not tested";
  }
  GtkDesktop* desktop_ = nullptr;
};

// The label goes into the query as well, giving each window its own address; the harness drops the
// query when it looks up the page. For "plain" the url is index.html?window=plain, served from
// /index.html.
WindowConfig window(std::string label, Size size) {
  WindowConfig config;
  config.label = label;
  config.title = "Brindor";
  config.size = size;
  config.url = "index.html?window=" + label;
  return config;
}

// Invokes as the window labelled manage, so a test has to create that one first, and blocks until
// the reply comes. An error reply fails the test without ending it and returns a default Json,
// which the caller's own comparison then sees.
Json page_call(GtkShell& shell, const std::string& command, Json args = Json::object()) {
  auto reply = shell.handle().invoke("manage", command, std::move(args)).get();
  EXPECT_TRUE(reply.has_value()) << command << ": " << (reply ? "" : reply.error().text());
  return reply ? reply->value() : Json();
}

// Two windows are made: one with the overlay bar at inset (14, 20), and a plain one that shows the
// bar is not added by default. The first check reads the widget tree, the second the place the bar
// gets once laid out.
TEST_F(GtkWindowTest, OverlayTitleBarFloatsTheButtonsOverThePageAtTheirInset) {
  GtkShell shell(*desktop_, holder_pages());
  auto manage = window("manage", {1350, 845});
  manage.title_bar = TitleBarStyle::Overlay;
  manage.hidden_title = true;
  manage.traffic_light_position = Position{14, 20};
  ASSERT_TRUE(shell.handle().create_window(manage));
  ASSERT_TRUE(shell.handle().create_window(window("plain", {400, 300})));

  // An ASSERT in this lambda returns from the lambda only, so on_gtk() is still released and the
  // test goes on to the layout check.
  shell.on_gtk([](GtkFrontEnd& front) {
    auto* native = static_cast<GtkWindow*>(front.native_window("manage"));
    auto* page = static_cast<GtkWidget*>(front.native_view("manage"));
    ASSERT_NE(native, nullptr);
    // The window draws its own decorations, with no title bar of its own on show.
    GtkWidget* own_bar = gtk_window_get_titlebar(native);
    ASSERT_NE(own_bar, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(own_bar));
    // The page fills the window under an overlay.
    GtkWidget* overlay = gtk_widget_get_parent(page);
    ASSERT_TRUE(GTK_IS_OVERLAY(overlay));
    EXPECT_EQ(gtk_widget_get_parent(overlay), GTK_WIDGET(native));
    GtkWidget* bar = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    // The bar is found by type, so the check does not depend on the overlay's child order. Freeing
    // the list leaves the widgets, which the container owns.
    for (GList* at = children; at; at = at->next) {
      if (GTK_IS_HEADER_BAR(at->data)) bar = GTK_WIDGET(at->data);
    }
    g_list_free(children);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(bar));
    EXPECT_TRUE(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar)));
    // Names before the colon go at the start of the bar and names after it at the end, so here the
    // end stays empty.
    EXPECT_STREQ(gtk_header_bar_get_decoration_layout(GTK_HEADER_BAR(bar)), "close,minimize,maximize:");
    // Title hidden: the bar shows none; the window keeps its for the desktop.
    EXPECT_EQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), nullptr);
    EXPECT_NE(gtk_header_bar_get_custom_title(GTK_HEADER_BAR(bar)), nullptr);
    EXPECT_STREQ(gtk_window_get_title(native), "Brindor");
    EXPECT_EQ(gtk_widget_get_margin_start(bar), 14);
    EXPECT_EQ(gtk_widget_get_margin_top(bar), 20);
    EXPECT_EQ(gtk_widget_get_halign(bar), GTK_ALIGN_START);
    EXPECT_EQ(gtk_widget_get_valign(bar), GTK_ALIGN_START);

    auto* plain = static_cast<GtkWindow*>(front.native_window("plain"));
    EXPECT_EQ(gtk_window_get_titlebar(plain), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(static_cast<GtkWidget*>(front.native_view("plain"))), GTK_WIDGET(plain));
  });
  // Laid out, the buttons' corner starts at the inset from the page's top left.
  EXPECT_TRUE(eventually([&] {
    // Neither start value can match, so a pass needs a header bar that was found and measured. Its
    // position is known once GTK has allocated the widgets, hence the polling.
    int x = -1, y = -1;
    shell.on_gtk([&](GtkFrontEnd& front) {
      auto* page = static_cast<GtkWidget*>(front.native_view("manage"));
      GtkWidget* overlay = gtk_widget_get_parent(page);
      GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
      for (GList* at = children; at; at = at->next) {
        if (GTK_IS_HEADER_BAR(at->data)) gtk_widget_translate_coordinates(GTK_WIDGET(at->data), page, 0, 0, &x, &y);
      }
      g_list_free(children);
    });
    return x == 14 && y == 20;
  }));
}

// The order under test: the close request reaches the page, the page invokes closing, and once
// that is answered it destroys its window. `mu` and `seen` are declared before the shell, so they
// still exist if its teardown calls the handler.
TEST_F(GtkWindowTest, APageHoldsItsCloseUntilItDestroysItsWindow) {
  std::mutex mu;
  std::vector<std::string> seen;
  GtkShellOptions options;
  options.window_handlers.push_back([&](AppHandle, const std::string& label, const WindowEvent& event) {
    std::lock_guard lock(mu);
    if (event.kind == WindowEvent::Kind::CloseRequested) seen.push_back(label + " close_requested");
    if (event.kind == WindowEvent::Kind::Destroyed) seen.push_back(label + " destroyed");
  });
  GtkShell shell(*desktop_, holder_pages(), std::move(options));
  ASSERT_TRUE(shell.handle().create_window(window("manage", {600, 400})));
  // The page reports holding after its listen was answered. A close sent earlier could find no
  // listener to hold it.
  ASSERT_TRUE(shell.commands->wait_for("holding", 1));

  shell.on_gtk([](GtkFrontEnd& front) { gtk_window_close(static_cast<GtkWindow*>(front.native_window("manage"))); });
  ASSERT_TRUE(shell.commands->wait_for("closing", 1));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() == 2;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"manage close_requested", "manage destroyed"}));
  }
  EXPECT_TRUE(eventually([&] { return !shell.handle().window("manage").has_value(); }));
}

TEST_F(GtkWindowTest, TheWindowCommandsActOnTheGtkWindowAndReadItBack) {
  GtkShell shell(*desktop_, holder_pages());
  ASSERT_TRUE(shell.handle().create_window(window("manage", {600, 400})));
  ASSERT_TRUE(shell.commands->wait_for("holding", 1));

  // The reply alone does not prove that GTK has applied the size, so the window itself is polled
  // first and the command that reads it back second.
  EXPECT_EQ(page_call(shell, "plugin:window|set_size", Json{{"width", 700}, {"height", 500}}), Json(nullptr));
  EXPECT_TRUE(eventually([&] {
    int width = 0, height = 0;
    shell.on_gtk([&](GtkFrontEnd& front) {
      gtk_window_get_size(static_cast<GtkWindow*>(front.native_window("manage")), &width, &height);
    });
    return width == 700 && height == 500;
  }));
  EXPECT_TRUE(eventually([&] {
    return page_call(shell, "plugin:window|inner_size") == Json{{"width", 700.0}, {"height", 500.0}};
  }));

  // The Xvfb screen: one monitor of 1024 x 768 with no panels.
  const Json monitor = page_call(shell, "plugin:window|current_monitor");
  EXPECT_EQ(monitor["size"], (Json{{"width", 1024.0}, {"height", 768.0}}));
  EXPECT_EQ(monitor["work_area"]["size"], (Json{{"width", 1024.0}, {"height", 768.0}}));
  EXPECT_EQ(monitor["scale_factor"], Json(1.0));
  EXPECT_EQ(page_call(shell, "plugin:window|primary_monitor")["size"], monitor["size"]);
  EXPECT_EQ(page_call(shell, "plugin:window|available_monitors").size(), 1u);

  auto prefers_dark = [&] {
    // g_object_get() writes a gboolean through the pointer, which is an int, so a C++ bool would
    // be too small; the null ends its argument list.
    gboolean dark = FALSE;
    shell.on_gtk([&](GtkFrontEnd&) {
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    });
    return dark != FALSE;
  };
  // Read before the change, since the starting value belongs to the environment. The setting is
  // shared by the whole process, so a null theme has to bring it back, or later tests would run
  // dark.
  const bool desktop_dark = prefers_dark();
  page_call(shell, "plugin:window|set_theme", Json{{"value", "dark"}});
  EXPECT_EQ(page_call(shell, "plugin:window|theme"), Json("dark"));
  EXPECT_TRUE(eventually([&] { return prefers_dark(); }));
  page_call(shell, "plugin:window|set_theme", Json{{"value", nullptr}});
  EXPECT_TRUE(eventually([&] { return prefers_dark() == desktop_dark; }));

  // No button is held: the drag does not start, and the call is answered.
  EXPECT_EQ(page_call(shell, "plugin:window|start_dragging"), Json(nullptr));
  EXPECT_EQ(page_call(shell, "plugin:window|hide"), Json(nullptr));
  EXPECT_TRUE(eventually([&] {
    // Starts true, so it takes a reading of the hidden window to end the polling.
    bool visible = true;
    shell.on_gtk([&](GtkFrontEnd& front) { visible = gtk_widget_get_visible(GTK_WIDGET(front.native_window("manage"))); });
    return !visible;
  }));
  EXPECT_EQ(page_call(shell, "plugin:window|is_visible"), Json(false));
}

TEST_F(GtkWindowTest, AWindowThatDrawsItsOwnFrameTakesItsLimitsAndCentresAsItsContent) {
  GtkShell shell(*desktop_, holder_pages());
  auto settings = window("manage", {880, 728});
  settings.title_bar = TitleBarStyle::Overlay;
  // Minimum and maximum share the width 880, so the width is fixed while the height may run from
  // 728 up to 100000.
  settings.min_size = Size{880, 728};
  settings.max_size = Size{880, 100000};
  settings.visible = false;
  ASSERT_TRUE(shell.handle().create_window(settings));
  ASSERT_TRUE(shell.commands->wait_for("holding", 1));

  // Size and position are set while the window is still hidden and checked after it is shown, so
  // values lost on the way to the screen would be noticed.
  page_call(shell, "plugin:window|set_size", Json{{"width", 880}, {"height", 728}});
  page_call(shell, "plugin:window|center");
  page_call(shell, "plugin:window|show");
  // The page's content, where the screen shows it: 880 x 728, centred on the 1024 x 768 screen.
  int width = 0, height = 0, x = -1, y = -1;
  EXPECT_TRUE(eventually([&] {
    shell.on_gtk([&](GtkFrontEnd& front) {
      auto* page = static_cast<GtkWidget*>(front.native_view("manage"));
      width = gtk_widget_get_allocated_width(page);
      height = gtk_widget_get_allocated_height(page);
      GtkWidget* top = gtk_widget_get_toplevel(page);
      // The screen position is the toplevel's origin plus the page's offset inside it, so a frame
      // drawn around the page does not count as content. Without a GdkWindow yet, x and y keep
      // their values and the polling goes on.
      if (GdkWindow* native = gtk_widget_get_window(top)) {
        int ox = 0, oy = 0, dx = 0, dy = 0;
        gdk_window_get_origin(native, &ox, &oy);
        gtk_widget_translate_coordinates(page, top, 0, 0, &dx, &dy);
        x = ox + dx;
        y = oy + dy;
      }
    });
    // With these sizes, x is 144 / 2 = 72 and y is 40 / 2 = 20. The four values live outside the
    // lambda so that the failure message can show the last reading.
    return width == 880 && height == 728 && x == (1024 - 880) / 2 && y == (768 - 728) / 2;
  })) << width << " x " << height << " at " << x << ", " << y;
  EXPECT_EQ(page_call(shell, "plugin:window|inner_size"), (Json{{"width", 880.0}, {"height", 728.0}}));
}


// The label page reads what its window was made with before its own script
// runs; the window's GTK handle is handed out on the main thread only.
TEST_F(GtkWindowTest, AnInitScriptRunsBeforeThePageAndTheNativeHandleIsTheMainThreadsOnly) {
  // The script sends null when the label text is not set, so an init script that ran too late
  // shows up as a wrong value in the comparison rather than as a missing call.
  Pages pages{{"/index.html",
               {"text/html", "<!doctype html><html><head><script src=\"seen.js\"></script></head><body></body></html>"}},
              {"/seen.js", {"text/javascript", "window.__brindor.invoke('seen', {text: window.__labelText ?? null});"}}};
  GtkShell shell(*desktop_, pages);
  auto label = window("dev-gallery-label", {420, 24});
  label.init_script = "window.__labelText = \"Lid closed\";";
  ASSERT_TRUE(shell.handle().create_window(label));
  ASSERT_TRUE(shell.commands->wait_for("seen", 1));
  EXPECT_EQ(shell.commands->calls("seen").front()["text"], "Lid closed");

  auto handle = shell.handle().window("dev-gallery-label");
  ASSERT_TRUE(handle);
  // The test body runs on a thread other than GTK's, so the same handle gives null here and the
  // window inside on_gtk().
  EXPECT_EQ(handle->native_handle(), nullptr) << "off the main thread";
  shell.on_gtk([&](GtkFrontEnd& front) {
    EXPECT_NE(handle->native_handle(), nullptr);
    EXPECT_EQ(handle->native_handle(), front.native_window("dev-gallery-label"));
  });
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
