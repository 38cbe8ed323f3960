// The shell's window and event modules as pages call them, over the
// headless front end: the calling window or a named one, the argument and
// reply shapes, and a close that the page holds until it destroys its window.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace brindor::shell {
namespace {

using test::RunningShell;
using test::WindowEventLog;
using util::Json;
using Strings = std::vector<std::string>;

// Describes a hidden window, so that creating it does not move the focus and add focus events to
// the log.
WindowConfig page_window(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  config.title = "Brindor";
  // Reads config.label, because the parameter has already been moved from.
  config.url = "index.html?window=" + config.label;
  config.size = {1350, 845};
  config.visible = false;
  return config;
}

// Gives each test a running shell with two hidden windows, "manage" and "settings", and a handler
// that logs every window event. The helpers call commands as a page would and settle the shell
// before they return, so a test can look at the log and the front end right after a call.
class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder builder;
    builder.on_window_event([this](AppHandle, const std::string& label, const WindowEvent& event) {
      log.add(label, event);
      // Runs on the main thread, so a test has to set prevent_for before it asks for the close.
      if (event.kind == WindowEvent::Kind::CloseRequested && label == prevent_for) event.prevent_close();
    });
    shell.build(builder, BuildContext{"com.brindor.client", "Brindor", "0.3.11",
                                      {page_window("manage"), page_window("settings")}});
    shell.start();
    // Drops the created events of the two windows, so that a test's first take_log() shows only
    // what the test caused.
    take_log();
  }

  // The reply can arrive before the work it set off is finished. A close, for example, posts its
  // destroy separately, so settling here is what lets the caller check the outcome.
  InvokeReply call(const std::string& from, const std::string& command, Json args = Json::object()) {
    auto reply = shell.handle().invoke(from, command, std::move(args)).get();
    shell.settle();
    return reply;
  }
  // For calls that should succeed. A rejection is reported with its text and gives a null value,
  // so the test goes on to its other checks.
  Json value(const std::string& from, const std::string& command, Json args = Json::object()) {
    auto reply = call(from, command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << ": " << (reply ? "" : reply.error().text());
    return reply ? reply->value() : Json();
  }
  // For calls that should be rejected. The rejection must be a JSON text, as get<std::string>()
  // throws on any other type.
  std::string error(const std::string& from, const std::string& command, Json args = Json::object()) {
    auto reply = call(from, command, std::move(args));
    EXPECT_FALSE(reply.has_value()) << command;
    return reply ? "" : reply.error().value().get<std::string>();
  }
  Strings take_log() {
    shell.settle();
    auto out = log.entries();
    // Locked only after entries() has returned, because entries() takes the same mutex and
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(log.mu);
    log.items.clear();
    return out;
  }

  // These two stand before shell because members are destroyed in reverse order: the shell joins
  // its thread first, and the handler on that thread uses both.
  std::string prevent_for;
  WindowEventLog log;
  RunningShell shell;
};

TEST_F(WindowCommandsTest, ActionsReachTheCallingWindowOrTheLabelledOne) {
  struct Case {
    std::string command;
    Json args;
    std::string acted_on;
    std::string operation;
  };
  // Every call comes from "manage". A `label` argument sends the operation to that window instead,
  // and without one it reaches the caller. The recorded names are the front end's own, so
  // set_focus shows up as "focus" and internal_toggle_maximize as "toggle_maximize".
  const std::vector<Case> cases = {
      {"plugin:window|show", Json::object(), "manage", "show"},
      {"plugin:window|hide", Json{{"label", "settings"}}, "settings", "hide"},
      {"plugin:window|set_focus", Json::object(), "manage", "focus"},
      {"plugin:window|center", Json{{"label", "settings"}}, "settings", "center"},
      {"plugin:window|set_size", Json{{"width", 880}, {"height", 728.5}}, "manage", "set_size"},
      {"plugin:window|set_position", Json{{"x", -20}, {"y", 40}}, "manage", "set_position"},
      {"plugin:window|internal_toggle_maximize", Json::object(), "manage", "toggle_maximize"},
      {"plugin:window|start_dragging", Json::object(), "manage", "start_dragging"},
      {"plugin:window|set_theme", Json{{"value", "dark"}}, "manage", "set_theme"},
  };
  for (const auto& c : cases) {
    const auto before = shell.front.operations_for(c.acted_on).size();
    EXPECT_EQ(value("manage", c.command, c.args), Json(nullptr)) << c.command;
    const auto after = shell.front.operations_for(c.acted_on);
    // Exactly one new operation proves that the command neither did nothing nor acted twice, and
    // it guarantees that back() has an element to read.
    ASSERT_EQ(after.size(), before + 1) << c.command;
    EXPECT_EQ(after.back(), c.operation) << c.command;
  }
  // The cases ran against one shell, so their effects have added up: the size, position and theme
  // given above are all in place, and a single toggle has left "manage" maximized.
  EXPECT_EQ(shell.front.window("manage")->size, (Size{880, 728.5}));
  EXPECT_EQ(shell.front.window("manage")->position, (Position{-20, 40}));
  EXPECT_TRUE(shell.front.window("manage")->maximized);
  EXPECT_EQ(shell.front.window("manage")->theme, Theme::Dark);
  EXPECT_FALSE(shell.front.window("settings")->visible);
}

TEST_F(WindowCommandsTest, ReadsAnswerTheWindowsShapes) {
  ASSERT_TRUE(shell.handle().window("manage")->set_size({1200, 800}));
  ASSERT_TRUE(shell.handle().window("manage")->set_position({100, 60}));
  ASSERT_TRUE(shell.handle().window("manage")->show());
  // Lets everything the three calls posted run before the page reads the state back.
  shell.settle();
  EXPECT_EQ(value("manage", "plugin:window|inner_size"), (Json{{"width", 1200.0}, {"height", 800.0}}));
  // The headless front end gives the same answer for inner and outer, so these lines check the
  // reply's shape and not the width of a frame.
  EXPECT_EQ(value("manage", "plugin:window|outer_size"), (Json{{"width", 1200.0}, {"height", 800.0}}));
  EXPECT_EQ(value("manage", "plugin:window|outer_position"), (Json{{"x", 100.0}, {"y", 60.0}}));
  EXPECT_EQ(value("manage", "plugin:window|inner_position"), (Json{{"x", 100.0}, {"y", 60.0}}));
  EXPECT_EQ(value("manage", "plugin:window|title"), Json("Brindor"));
  EXPECT_EQ(value("manage", "plugin:window|is_visible"), Json(true));
  // Only "manage" was shown, so this also proves that a read answers for the calling window.
  EXPECT_EQ(value("settings", "plugin:window|is_visible"), Json(false));
  EXPECT_EQ(value("manage", "plugin:window|is_maximized"), Json(false));
  EXPECT_EQ(value("manage", "plugin:window|is_fullscreen"), Json(false));
  EXPECT_EQ(value("manage", "plugin:window|is_resizable"), Json(true));
  EXPECT_EQ(value("manage", "plugin:window|get_all_windows"), (Json{"manage", "settings"}));
  // Minimizing comes from the user's side and not through a command, so the read has to reflect a
  // change the shell did not ask for.
  shell.front.user_minimize("manage");
  EXPECT_EQ(value("manage", "plugin:window|is_minimized"), Json(true));
  ASSERT_TRUE(shell.handle().window("manage")->unminimize());
  shell.settle();
  EXPECT_EQ(value("manage", "plugin:window|is_minimized"), Json(false));
}

TEST_F(WindowCommandsTest, ThemeFollowsTheDesktopUntilTheWindowAsksAndAgainAfterNull) {
  // The desktop turns dark while the window has no theme of its own, so the window reads dark. Its
  // own "light" then wins over the desktop, and null removes that choice, which brings dark back.
  shell.front.set_desktop_theme(Theme::Dark);
  EXPECT_EQ(value("manage", "plugin:window|theme"), Json("dark"));
  EXPECT_EQ(value("manage", "plugin:window|set_theme", Json{{"value", "light"}}), Json(nullptr));
  EXPECT_EQ(value("manage", "plugin:window|theme"), Json("light"));
  EXPECT_EQ(value("manage", "plugin:window|set_theme", Json{{"value", nullptr}}), Json(nullptr));
  EXPECT_EQ(value("manage", "plugin:window|theme"), Json("dark"));
  // A text outside the two themes is refused, and the message lists what is accepted, null
  // included.
  EXPECT_EQ(error("manage", "plugin:window|set_theme", Json{{"value", "sepia"}}),
            "invalid args `value` for command `plugin:window|set_theme`: expected \"light\", \"dark\" or null");
}

TEST_F(WindowCommandsTest, MonitorsCarryTheirAreaWorkAreaAndScale) {
  // Each area is a position followed by a size. The left monitor covers x from 0 to 1920 and the
  // right one x from 1920 to 4480; the right one is the primary and has scale 2.
  const Monitor left{"left", {{0, 0}, {1920, 1080}}, {{0, 32}, {1920, 1048}}, 1, false};
  const Monitor right{"", {{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 2, true};
  shell.front.set_monitors({left, right});
  const Json right_json{{"name", nullptr},
                        {"size", {{"width", 2560.0}, {"height", 1440.0}}},
                        {"position", {{"x", 1920.0}, {"y", 0.0}}},
                        {"work_area", {{"size", {{"width", 2560.0}, {"height", 1400.0}}},
                                       {"position", {{"x", 1920.0}, {"y", 0.0}}}}},
                        {"scale_factor", 2.0}};
  EXPECT_EQ(value("manage", "plugin:window|primary_monitor"), right_json);
  EXPECT_EQ(value("manage", "plugin:window|available_monitors").size(), 2u);
  // The point 2000, 10 lies past the shared edge at 1920 and so on the right monitor. The point
  // -5, 10 lies on neither, which is answered with null and not with an error.
  EXPECT_EQ(value("manage", "plugin:window|monitor_from_point", Json{{"x", 2000}, {"y", 10}}), right_json);
  EXPECT_EQ(value("manage", "plugin:window|monitor_from_point", Json{{"x", -5}, {"y", 10}}), Json(nullptr));

  // At 2100, 100 the whole window, 1350 by 845, lies on the right monitor: it ends at x 3450 and y
  // 945. The answer therefore does not depend on which point of the window is used to pick the
  // monitor.
  ASSERT_TRUE(shell.handle().window("manage")->set_position({2100, 100}));
  shell.settle();
  EXPECT_EQ(value("manage", "plugin:window|current_monitor"), right_json);
  EXPECT_EQ(value("manage", "plugin:window|scale_factor"), Json(2.0));
  // "settings" was not moved and still reports the left monitor, so the answer belongs to the
  // caller and not to the primary monitor.
  EXPECT_EQ(value("settings", "plugin:window|current_monitor")["size"], (Json{{"width", 1920.0}, {"height", 1080.0}}));
}

TEST_F(WindowCommandsTest, BadArgumentsAndUnknownWindowsAreAnsweredWithoutActing) {
  const auto before = shell.front.operations_for("manage");
  // The width is valid here, so the message names the height; in the next call the width has the
  // wrong type and is named instead.
  EXPECT_EQ(error("manage", "plugin:window|set_size", Json{{"width", 10}}),
            "invalid args `height` for command `plugin:window|set_size`: expected a number");
  EXPECT_EQ(error("manage", "plugin:window|set_size", Json{{"width", "wide"}, {"height", 10}}),
            "invalid args `width` for command `plugin:window|set_size`: expected a number");
  // The coordinates must be at the top level of the arguments: wrapped in `value`, x counts as
  // missing.
  EXPECT_EQ(error("manage", "plugin:window|set_position", Json{{"value", Json{{"x", 1}, {"y", 2}}}}),
            "invalid args `x` for command `plugin:window|set_position`: expected a number");
  EXPECT_EQ(error("manage", "plugin:window|show", Json{{"label", 3}}),
            "invalid args `label` for command `plugin:window|show`: expected a text");
  EXPECT_EQ(error("manage", "plugin:window|show", Json{{"label", "gone"}}), "no window labelled \"gone\"");
  // The caller itself is unknown here, and it gets the same answer as an unknown `label`.
  EXPECT_EQ(error("ghost", "plugin:window|inner_size"), "no window labelled \"ghost\"");
  EXPECT_EQ(error("manage", "plugin:window|fly"), "Command plugin:window|fly not found");
  // Comparing the whole list shows that no refused call reached the window, not even partly.
  EXPECT_EQ(shell.front.operations_for("manage"), before);
}

TEST_F(WindowCommandsTest, CloseAndDestroyFromThePage) {
  // Close asks first, so the log shows the request and then the end. Destroy below skips the
  // request and cannot be held.
  EXPECT_EQ(value("settings", "plugin:window|close"), Json(nullptr));
  EXPECT_EQ(take_log(), (Strings{"settings: close_requested", "settings: destroyed"}));
  EXPECT_EQ(value("manage", "plugin:window|destroy"), Json(nullptr));
  EXPECT_EQ(take_log(), (Strings{"manage: destroyed"}));
  EXPECT_TRUE(shell.front.window_labels().empty());
}

TEST_F(WindowCommandsTest, APageListeningForTheCloseHoldsItUntilItDestroysItsWindow) {
  // The listener is what makes the difference: with it, a close that no handler prevented is
  // handed to the page and the window stays. The reply is the listener's id, which unlisten takes
  // back.
  ASSERT_TRUE(value("manage", "plugin:event|listen", Json{{"event", kCloseRequestedEvent}}).is_number_unsigned());
  shell.front.user_close("manage");
  EXPECT_EQ(take_log(), (Strings{"manage: close_requested"}));
  EXPECT_EQ(shell.front.events_named("manage", kCloseRequestedEvent).size(), 1u);
  EXPECT_TRUE(shell.handle().window("manage").has_value());

  // Asked again while the page works: it hears it once; handlers every time.
  shell.front.user_close("manage");
  EXPECT_EQ(take_log(), (Strings{"manage: close_requested"}));
  EXPECT_EQ(shell.front.events_named("manage", kCloseRequestedEvent).size(), 1u);
  EXPECT_TRUE(shell.front.events_named("settings", kCloseRequestedEvent).empty());

  // Destroy is how the page finishes the close it has been holding.
  EXPECT_EQ(value("manage", "plugin:window|destroy"), Json(nullptr));
  EXPECT_EQ(take_log(), (Strings{"manage: destroyed"}));
}

TEST_F(WindowCommandsTest, AHandlerThatPreventsTheCloseKeepsItFromThePage) {
  // Handlers decide before the page is told. Once one of them prevents the close, the listening
  // page gets no event and the window stays open.
  prevent_for = "manage";
  value("manage", "plugin:event|listen", Json{{"event", kCloseRequestedEvent}});
  shell.front.user_close("manage");
  EXPECT_EQ(take_log(), (Strings{"manage: close_requested"}));
  EXPECT_TRUE(shell.front.events_named("manage", kCloseRequestedEvent).empty());
  EXPECT_TRUE(shell.handle().window("manage").has_value());
}

TEST_F(WindowCommandsTest, AnUnlistenedReloadedOrRebuiltPageNoLongerHoldsTheClose) {
  // The id has to go back as `eventId` to remove this listener; after that the close runs through
  // to destroyed.
  const Json id = value("manage", "plugin:event|listen", Json{{"event", kCloseRequestedEvent}});
  EXPECT_EQ(value("manage", "plugin:event|unlisten", Json{{"event", kCloseRequestedEvent}, {"eventId", id}}),
            Json(nullptr));
  shell.front.user_close("manage");
  EXPECT_EQ(take_log(), (Strings{"manage: close_requested", "manage: destroyed"}));

  value("settings", "plugin:event|listen", Json{{"event", kCloseRequestedEvent}});
  // A reload drops the listeners of the page that was there, so nothing holds the close that
  // follows.
  shell.front.page_reload("settings");
  shell.front.user_close("settings");
  EXPECT_EQ(take_log(), (Strings{"settings: close_requested", "settings: destroyed"}));

  // A window made again under a label starts with no listener of the old page.
  ASSERT_TRUE(shell.handle().create_window(page_window("settings")));
  shell.settle();
  // Removes the created event of the new window from the log before the close is checked.
  take_log();
  shell.front.user_close("settings");
  EXPECT_EQ(take_log(), (Strings{"settings: close_requested", "settings: destroyed"}));
}

TEST_F(WindowCommandsTest, AnotherWindowsListenerOrAnotherEventHoldsNothing) {
  // A hold needs both the same window and the close event. "settings" has the right event but is
  // another window, and "manage" listens only to a different event, so the close of "manage" goes
  // through.
  value("settings", "plugin:event|listen", Json{{"event", kCloseRequestedEvent}});
  value("manage", "plugin:event|listen", Json{{"event", "state_changed"}});
  shell.front.user_close("manage");
  EXPECT_EQ(take_log(), (Strings{"manage: close_requested", "manage: destroyed"}));
  EXPECT_EQ(error("settings", "plugin:event|listen", Json{{"event", ""}}),
            "invalid args `event` for command `plugin:event|listen`: expected a text");
  // The arguments carry no `event` either, yet the answer names `eventId`.
  EXPECT_EQ(error("settings", "plugin:event|unlisten", Json{{"eventId", "x"}}),
            "invalid args `eventId` for command `plugin:event|unlisten`: expected a whole number");
}

}  // namespace
}  // namespace brindor::shell
