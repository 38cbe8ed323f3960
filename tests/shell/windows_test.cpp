/*
 * Exercises windows through the application's handles: creation at build time and later, closing,
 * focus, geometry and the errors for bad requests. Calls made on a handle go to the headless front
 * end, which records the operations, and the resulting window events come back on the main thread
 * to plugins and handlers, where a log collects them. Events arrive later than the calls that
 * cause them, so the tests settle or drain the shell before they compare a log.
 */
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace brindor::shell {
namespace {

using test::RunningShell;
using test::WindowEventLog;
using Strings = std::vector<std::string>;

// Makes a hidden window description; with create set to false the window is only described and not
// made at start.
WindowConfig declared(std::string label, std::string url, bool create = true) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.visible = false;
  config.create = create;
  return config;
}

// Drops the window and keeps the error, so that creating a window fits the same table as calls
// that return nothing.
std::expected<void, WindowError> made(const std::expected<Window, WindowError>& window) {
  if (!window) return std::unexpected(window.error());
  return {};
}

// Leaves visible at its default, which makes a window that appears and takes the focus when it is
// created.
WindowConfig shown(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  // The parameter was moved from above, so the label is read from the config.
  config.url = "index.html?window=" + config.label;
  return config;
}

class WindowPluginLog final : public Plugin {
 public:
  explicit WindowPluginLog(std::shared_ptr<WindowEventLog> log) : log_(std::move(log)) {}
  std::string_view name() const override { return "window-log"; }
  void on_window_event(AppHandle, const std::string& label, const WindowEvent& event) override {
    // The prefix lets a plugin and a handler write to one log, where their order can be compared.
    log_->add("plugin " + label, event);
  }

 private:
  std::shared_ptr<WindowEventLog> log_;
};

// Starts a shell with four described windows, of which "later" is not to be created. The log is
// declared before the shell, so the shell's thread has ended by the time the log is destroyed.
class WindowsTest : public ::testing::Test {
 protected:
  void start(std::function<void(AppHandle, const std::string&, const WindowEvent&)> extra = {}) {
    Builder builder;
    // Holds extra by value because events keep arriving after start() has returned. Logging comes
    // first, so an event is on record even if extra prevents the close.
    builder.on_window_event([this, extra](AppHandle app, const std::string& label, const WindowEvent& event) {
      log.add(label, event);
      if (extra) extra(app, label, event);
    });
    shell.build(builder, BuildContext{"com.brindor.client", "Brindor", "0.3.11",
                                      {declared("hud", "index.html"), declared("setup", "index.html?window=setup"),
                                       declared("updater", "index.html?window=updater"),
                                       declared("later", "index.html?window=later", false)}});
    shell.start();
    shell.drain();
  }
  Strings take_log() {
    // Settling first brings in events that are still queued; otherwise they would turn up in the
    // next call's answer.
    shell.settle();
    auto out = log.entries();
    std::lock_guard lock(log.mu);
    log.items.clear();
    return out;
  }
  WindowEventLog log;
  RunningShell shell;
};

TEST_F(WindowsTest, DeclaredWindowsAreMadeHiddenAtStart) {
  start();
  EXPECT_EQ(shell.front.window_labels(), (Strings{"hud", "setup", "updater"}));
  // The shell and the front end keep their own view of the windows, and the two have to agree.
  EXPECT_EQ(shell.handle().window_labels(), (Strings{"hud", "setup", "updater"}));
  for (const auto& label : shell.front.window_labels()) EXPECT_FALSE(shell.front.window(label)->visible) << label;
  EXPECT_EQ(shell.front.window("setup")->url, "index.html?window=setup");
  EXPECT_FALSE(shell.handle().window("later").has_value());
  EXPECT_FALSE(shell.handle().has_visible_windows());
  // Hidden windows take no focus, so there is one created event for each and nothing else, in the
  // order of declaration.
  EXPECT_EQ(take_log(), (Strings{"hud: created", "setup: created", "updater: created"}));
}

TEST_F(WindowsTest, WindowEventsReachHandlersWithTheirLabels) {
  start();
  take_log();
  auto app = shell.handle();
  ASSERT_TRUE(app.create_window(shown("manage")).has_value());
  ASSERT_TRUE(app.create_window(shown("settings")).has_value());
  // The focus can be in one window only: the second window is created, then the first loses the
  // focus, then the second gains it.
  EXPECT_EQ(take_log(), (Strings{"manage: created", "manage: focused", "settings: created", "manage: unfocused",
                                 "settings: focused"}));
  EXPECT_EQ(*app.window("manage")->is_focused(), false);
  EXPECT_TRUE(shell.front.window("settings")->focused);

  shell.front.user_close("settings");
  EXPECT_EQ(take_log(), (Strings{"settings: close_requested", "settings: destroyed"}));
  EXPECT_FALSE(app.window("settings").has_value());
  EXPECT_FALSE(shell.front.window("settings").has_value());

  // Neither a destroy nor a window lost by the front end asks for a close, so both go straight to
  // destroyed.
  ASSERT_TRUE(app.window("setup")->destroy().has_value());
  shell.front.window_lost("manage");
  EXPECT_EQ(take_log(), (Strings{"setup: destroyed", "manage: destroyed"}));
}

TEST_F(WindowsTest, AHandlerCanPreventAClose) {
  start([](AppHandle, const std::string& label, const WindowEvent& event) {
    if (label == "manage" && event.kind == WindowEvent::Kind::CloseRequested) event.prevent_close();
  });
  auto app = shell.handle();
  ASSERT_TRUE(app.create_window(shown("manage")).has_value());
  ASSERT_TRUE(app.create_window(shown("settings")).has_value());
  take_log();
  ASSERT_TRUE(app.window("manage")->close().has_value());
  ASSERT_TRUE(app.window("settings")->close().has_value());
  // Both closes are asked for, but only "settings" goes on to destroyed, so preventing one close
  // leaves the other alone.
  EXPECT_EQ(take_log(), (Strings{"manage: close_requested", "settings: close_requested", "settings: destroyed"}));
  EXPECT_TRUE(app.window("manage").has_value());
}

TEST_F(WindowsTest, PluginsHearWindowEventsBeforeTheHandlers) {
  auto plugin_log = std::make_shared<WindowEventLog>();
  Builder builder;
  // Plugins can be added only before the build, so this test sets up its own builder and does not
  // use start().
  builder.plugin(std::make_unique<WindowPluginLog>(plugin_log));
  builder.on_window_event([&](AppHandle, const std::string& label, const WindowEvent& event) {
    plugin_log->add("app " + label, event);
  });
  shell.build(builder);
  shell.start();
  ASSERT_TRUE(shell.handle().create_window(declared("crash", "index.html?window=crash")).has_value());
  shell.drain();
  // The window is hidden, so its creation is the only event, heard by the plugin first.
  EXPECT_EQ(plugin_log->entries(), (Strings{"plugin crash: created", "app crash: created"}));
}

TEST_F(WindowsTest, FocusMovesWithTheUserAndLeavesAHiddenWindow) {
  start();
  auto app = shell.handle();
  ASSERT_TRUE(app.create_window(shown("manage")).has_value());
  take_log();

  shell.front.user_focus("setup");
  // The window that loses the focus is told before the one that gains it.
  EXPECT_EQ(take_log(), (Strings{"manage: unfocused", "setup: focused"}));
  EXPECT_TRUE(*app.window("setup")->is_focused());

  ASSERT_TRUE(app.window("setup")->hide().has_value());
  // Hiding the focused window does not hand the focus to another one: "manage" hears nothing until
  // it is focused below.
  EXPECT_EQ(take_log(), Strings{"setup: unfocused"});
  EXPECT_FALSE(*app.window("setup")->is_visible());

  ASSERT_TRUE(app.window("manage")->focus().has_value());
  ASSERT_TRUE(app.window("manage")->focus().has_value());  // already focused: no second event
  EXPECT_EQ(take_log(), Strings{"manage: focused"});
}

TEST_F(WindowsTest, OperationsReachTheFrontEndInOrder) {
  start();
  auto settings = shell.handle().create_window(declared("settings", "index.html?window=settings&pane=general"));
  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(settings->unminimize().has_value());
  ASSERT_TRUE(settings->show().has_value());
  ASSERT_TRUE(settings->focus().has_value());
  ASSERT_TRUE(settings->set_title("Brindor settings").has_value());
  // Read without a drain, so the operations have to be recorded by the time the calls return. The
  // unminimize is passed on even though the window was not minimized.
  EXPECT_EQ(shell.front.operations_for("settings"), (Strings{"create", "unminimize", "show", "focus", "set_title"}));
  EXPECT_EQ(*settings->title(), "Brindor settings");
  EXPECT_EQ(*settings->url(), "index.html?window=settings&pane=general");
  EXPECT_TRUE(shell.handle().has_visible_windows());
}

TEST_F(WindowsTest, BadRequestsAreRefusedWithTheirKind) {
  start();
  auto app = shell.handle();
  struct Case {
    std::string what;
    std::function<std::expected<void, WindowError>()> attempt;
    WindowError::Kind kind;
  };
  // A copy of the handle outlives its window. Calls through it must answer NotFound, which the
  // last three cases rely on.
  auto gone = *app.window("updater");
  ASSERT_TRUE(gone.destroy().has_value());
  const std::vector<Case> cases = {
      {"an existing label", [&] { return made(app.create_window(shown("hud"))); },
       WindowError::Kind::AlreadyExists},
      {"an empty label", [&] { return made(app.create_window(shown(""))); },
       WindowError::Kind::InvalidLabel},
      {"a label with a blank", [&] { return made(app.create_window(shown("a b"))); },
       WindowError::Kind::InvalidLabel},
      {"show after destroy", [&] { return gone.show(); }, WindowError::Kind::NotFound},
      {"emit after destroy", [&] { return gone.emit("x"); }, WindowError::Kind::NotFound},
      {"destroy twice", [&] { return gone.destroy(); }, WindowError::Kind::NotFound},
  };
  // The attempts run here and not while the table is built; they refer to app and gone, which are
  // still in scope.
  for (const auto& c : cases) {
    auto result = c.attempt();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_FALSE(result.error().message.empty()) << c.what;
  }
  // Only "updater", destroyed above, is missing, so the refused creations left no window behind.
  EXPECT_EQ(shell.front.window_labels(), (Strings{"hud", "setup"}));
}

TEST_F(WindowsTest, AFrontEndRefusalIsTheCreatorsError) {
  start();
  take_log();
  // Affects one creation only, which is why the second try at the end succeeds under the same
  // label: the failed one has not kept it.
  shell.front.fail_next_create("no display");
  auto made = shell.handle().create_window(shown("manage"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, WindowError::Kind::FrontEnd);
  EXPECT_EQ(made.error().message, "no display");
  EXPECT_FALSE(shell.handle().window("manage").has_value());
  // A window that was never made must not be announced, so there is no created event.
  EXPECT_TRUE(take_log().empty());
  EXPECT_TRUE(shell.handle().create_window(shown("manage")).has_value());  // the next try works
}

TEST(WindowsBuild, ADeclaredWindowTheFrontEndRefusesFailsTheBuild) {
  // Uses a bare loop and front end because RunningShell::build() treats a failed build as a test
  // failure.
  platform::posix::QueueMainLoop loop;
  HeadlessFrontEnd front;
  front.fail_next_create("no display");
  Builder builder;
  auto built = builder.build(BuildContext{"id", "Brindor", "0.3.11", {declared("hud", "index.html")}}, loop, front);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind, BuildError::Kind::Window);
  // The front end's reason is kept and the label put before it, so the message tells which
  // declared window failed.
  EXPECT_EQ(built.error().message, "create window hud: no display");
}

}  // namespace
}  // namespace brindor::shell

namespace brindor::shell {
namespace {

TEST_F(WindowsTest, GeometryGoesToTheFrontEndAndCentringUsesTheWorkArea) {
  start();
  shell.front.set_work_area(Rect{{0, 25}, {1440, 875}});
  auto settings = shell.handle().create_window(shown("settings"));
  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(settings->set_size({880, 728}).has_value());
  EXPECT_EQ(settings->size(), (Size{880, 728}));
  ASSERT_TRUE(settings->center().has_value());
  // Centring uses the work area and its offset: x is 0 + (1440 - 880) / 2 = 280 and y is 25 + (875
  // - 728) / 2 = 98.5.
  EXPECT_EQ(settings->position(), (Position{280, 98.5}));
  ASSERT_TRUE(settings->set_position({10, 40}).has_value());
  EXPECT_EQ(settings->position(), (Position{10, 40}));
  EXPECT_EQ(settings->work_area(), (Rect{{0, 25}, {1440, 875}}));
  // The focus comes from creating a visible window. Reading the size, position or work area
  // records no operation.
  EXPECT_EQ(shell.front.operations_for("settings"), (Strings{"create", "focus", "set_size", "center", "set_position"}));

  ASSERT_TRUE(settings->destroy().has_value());
  // Reads through a handle whose window is gone fail with the same kind as actions do.
  EXPECT_EQ(settings->size().error().kind, WindowError::Kind::NotFound);
  EXPECT_EQ(settings->work_area().error().kind, WindowError::Kind::NotFound);
}

TEST_F(WindowsTest, TheAppModuleAnswersTheEmbeddedContextsFacts) {
  start();
  auto app = shell.handle();
  // No plugin is registered in start(), so these commands come with the shell; they answer the
  // version, name and identifier given to the build.
  EXPECT_EQ(app.invoke("hud", "plugin:app|version").get(), InvokeReply(Payload(std::string("0.3.11"))));
  EXPECT_EQ(app.invoke("hud", "plugin:app|name").get(), InvokeReply(Payload(std::string("Brindor"))));
  EXPECT_EQ(app.invoke("hud", "plugin:app|identifier").get(), InvokeReply(Payload(std::string("com.brindor.client"))));
  // An unknown command of a known module is rejected with a message, so the caller is not left
  // waiting.
  EXPECT_EQ(app.invoke("hud", "plugin:app|no_such").get(),
            InvokeReply(std::unexpected(Payload(std::string("Command plugin:app|no_such not found")))));
}

}  // namespace
}  // namespace brindor::shell
