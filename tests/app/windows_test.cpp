// The window routing, opening Brindor and the terms re-prompt, through the
// command table over the headless front end.
#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/settings/terms.h"
#include "app/windows.h"
#include "core/bundle.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::app {
namespace {

using shell::Size;

// One whole app per test: services over a simulated platform, the command table behind a
// dispatcher, and a shell started with it. Members are destroyed in reverse order, so the shell
// goes first, while the runtime, the terms and the temporary home still exist.
struct Harness {
  Harness() {
    // The member starts empty, so it has to be set before the services take it on the next line.
    platform = platform::Platform::make_sim();
    app::commands::Services services{platform};
    services.terms = terms;
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(app::commands::build_command_table(services), runtime));
    shell.build(builder, shell::BuildContext{.bundle_identifier = std::string(core::bundle::kDeveloperId)});
    shell.start();
  }
  // Blocks until the reply is there, then settles the shell, so that the windows and events
  // checked afterwards include what the command set off. The first argument is "manage" even when
  // no such window is open yet.
  shell::InvokeReply call(std::string name, util::Json args = util::Json::object()) {
    auto reply = shell.handle().invoke("manage", std::move(name), std::move(args)).get();
    shell.settle();
    return reply;
  }
  // Joins name and payload with a space. The payload is JSON text, so a string keeps its quotes,
  // as in switch_tab "help".
  std::vector<std::string> events(std::string_view label) const {
    std::vector<std::string> out;
    for (const auto& e : shell.front.events_for(label)) out.push_back(e.name + " " + e.payload);
    return out;
  }

  testing::TempHome home;
  // Reads home.path() while the members are being built, so home has to be declared above it.
  std::shared_ptr<settings::terms::Terms> terms =
      std::make_shared<settings::terms::Terms>(settings::terms::Terms::Options{.path = [root = home.path()] { return root / "terms.toml"; }});
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
  shell::test::RunningShell shell;
};

// What one tab must lead to. An empty max means no upper limit, and visible is also the expected
// focus.
struct Route {
  const char* tab;
  const char* label;
  const char* url;
  const char* title;
  Size size;
  Size min;
  std::optional<Size> max;
  bool visible;
};

// Tab names are matched by case, so "Settings" goes to the manage window as a plain tab. After
// "settings:" comes a pane name, and an unknown or empty one falls back to general.
TEST(WindowRouting, EveryTabOpensItsWindowAtItsAddress) {
  // Serves as both size and minimum, next to a maximum of 880 by 100000, so the settings window
  // keeps its width and grows only in height.
  const Size settings{880, 728};
  const Size manage{1350, 845};
  const Size manage_min{1110, 640};
  const Route routes[] = {
      {"settings", "settings", "index.html?window=settings&pane=general", "Brindor settings", settings, settings,
       Size{880, 100000}, false},
      {"microphone", "settings", "index.html?window=settings&pane=sound.microphone", "Brindor settings", settings,
       settings, Size{880, 100000}, false},
      {"settings:privacy", "settings", "index.html?window=settings&pane=privacy", "Brindor settings", settings,
       settings, Size{880, 100000}, false},
      {"settings:sound.microphone", "settings", "index.html?window=settings&pane=sound.microphone",
       "Brindor settings", settings, settings, Size{880, 100000}, false},
      {"settings:nonsense", "settings", "index.html?window=settings&pane=general", "Brindor settings", settings,
       settings, Size{880, 100000}, false},
      {"settings:", "settings", "index.html?window=settings&pane=general", "Brindor settings", settings, settings,
       Size{880, 100000}, false},
      {"history", "manage", "index.html?window=manage&tab=history", "Brindor", manage, manage_min, std::nullopt, true},
      {"report", "manage", "index.html?window=manage&tab=report", "Brindor", manage, manage_min, std::nullopt, true},
      {"Settings", "manage", "index.html?window=manage&tab=Settings", "Brindor", manage, manage_min, std::nullopt,
       true},
      // A tab cannot add parameters of its own to the address.
      {"home&window=hud", "manage", "index.html?window=manage&tab=home%26window%3Dhud", "Brindor", manage, manage_min,
       std::nullopt, true},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.tab);
    // A new app for each route, so the window is created instead of reused and the label list
    // holds exactly one.
    Harness h;
    ASSERT_TRUE(h.call("open_manage", {{"tab", r.tab}}).has_value());
    EXPECT_EQ(h.shell.front.window_labels(), std::vector<std::string>{r.label});
    auto w = h.shell.front.window(r.label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->url, r.url);
    EXPECT_EQ(w->title, r.title);
    EXPECT_EQ(w->config.size, r.size);
    EXPECT_EQ(w->config.min_size, r.min);
    EXPECT_EQ(w->config.max_size, r.max);
    EXPECT_EQ(w->config.title_bar, shell::TitleBarStyle::Overlay);
    EXPECT_TRUE(w->config.hidden_title);
    EXPECT_EQ(w->config.traffic_light_position, (shell::Position{14, 20}));
    EXPECT_EQ(w->visible, r.visible);
    EXPECT_EQ(w->focused, r.visible);
    // A new window learns its tab or pane from the address, so no switch event may follow.
    EXPECT_TRUE(h.events(r.label).empty());
  }
}

TEST(WindowRouting, AnOpenWindowIsReusedAndSwitched) {
  Harness h;
  ASSERT_TRUE(h.call("open_history").has_value());
  // Leaves whatever the first opening sent out of the comparison below.
  h.shell.front.clear_events("manage");
  ASSERT_TRUE(h.call("open_help", {{"tab", "models"}}).has_value());
  ASSERT_TRUE(h.call("open_manage", {{"tab", "stats"}}).has_value());
  EXPECT_EQ(h.shell.front.window_labels(), std::vector<std::string>{"manage"});
  // The address still names history: an open window is switched by an event, not by loading a new
  // address.
  EXPECT_EQ(h.shell.front.window("manage")->url, "index.html?window=manage&tab=history");
  // open_help sends "help" even though its caller passed the tab "models".
  EXPECT_EQ(h.events("manage"), (std::vector<std::string>{"switch_tab \"help\"", "switch_tab \"stats\""}));
  const auto ops = h.shell.front.operations_for("manage");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "create"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "unminimize"), 0);  // a minimised manage window stays so

  ASSERT_TRUE(h.call("open_settings").has_value());
  ASSERT_TRUE(h.call("open_manage", {{"tab", "microphone"}}).has_value());
  ASSERT_TRUE(h.call("open_manage", {{"tab", "settings"}}).has_value());
  ASSERT_TRUE(h.call("open_manage", {{"tab", "settings:bogus"}}).has_value());
  // The three requests after open_settings leave two events: the microphone pane, then general
  // just once for the last two together.
  EXPECT_EQ(h.events("settings"),
            (std::vector<std::string>{"settings_pane \"sound.microphone\"", "settings_pane \"general\""}));
  const auto settings_ops = h.shell.front.operations_for("settings");
  // Only the first four are compared, since later requests can append more. Settings is
  // unminimised before it is shown, which manage is not.
  EXPECT_EQ(std::vector<std::string>(settings_ops.begin(), settings_ops.begin() + 4),
            (std::vector<std::string>{"create", "unminimize", "show", "focus"}));
  EXPECT_TRUE(h.shell.front.window("settings")->visible);
}

// What opening Brindor (the menu item, a second launch) brings up.
TEST(OpenBrindor, SetupUntilSetUpWithCurrentTermsThenManage) {
  Harness h;
  auto app = h.shell.handle();
  bool setup_complete = false;
  // Runs open_brindor on the main thread and waits for its result. The posted call refers to
  // locals of this lambda, so the wait must come before the return. setup_complete is captured by
  // reference, so the change made further down reaches the later calls.
  auto open = [&](bool terms_current) {
    std::promise<std::expected<void, std::string>> done;
    const windows::OpenFacts facts{setup_complete, terms_current};
    app.run_on_main_thread([&] { done.set_value(windows::open_brindor(app, facts)); });
    auto result = done.get_future().get();
    h.shell.settle();
    return result;
  };
  ASSERT_TRUE(open(true).has_value());  // setup incomplete
  auto setup = h.shell.front.window("setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->url, "index.html?window=setup");
  EXPECT_EQ(setup->title, "Brindor setup");
  EXPECT_EQ(setup->config.size, (Size{540, 680}));
  EXPECT_TRUE(setup->visible);

  setup_complete = true;
  ASSERT_TRUE(open(false).has_value());  // stale terms: setup again, not rebuilt
  auto ops = h.shell.front.operations_for("setup");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "create"), 1);
  EXPECT_FALSE(h.shell.front.window("manage"));

  ASSERT_TRUE(open(true).has_value());  // setup still visible: it stays in front
  EXPECT_FALSE(h.shell.front.window("manage"));

  // Hiding is enough to let manage open: the setup window still exists but no longer counts as
  // being in front.
  ASSERT_TRUE(app.window("setup")->hide().has_value());
  ASSERT_TRUE(open(true).has_value());
  EXPECT_EQ(h.shell.front.window("manage")->url, "index.html?window=manage&tab=home");
  ASSERT_TRUE(open(true).has_value());  // visible: keeps its tab
  EXPECT_TRUE(h.events("manage").empty());
  ASSERT_TRUE(app.window("manage")->hide().has_value());
  ASSERT_TRUE(open(true).has_value());  // hidden: back on home
  EXPECT_EQ(h.events("manage"), std::vector<std::string>{"switch_tab \"home\""});
  EXPECT_TRUE(h.shell.front.window("manage")->visible);
}

// The first call finds no setup window and creates one. After the hide, the second call must show
// that same window, which the single "create" among the operations proves.
TEST(TermsReprompt, ShowsAHiddenSetupWindowAndRebuildsAClosedOne) {
  Harness h;
  auto app = h.shell.handle();
  auto reprompt = [&] {
    app.run_on_main_thread([app] { windows::show_terms_reprompt(app); });
    h.shell.settle();
  };
  reprompt();
  ASSERT_TRUE(h.shell.front.window("setup"));
  EXPECT_TRUE(h.shell.front.window("setup")->visible);
  ASSERT_TRUE(app.window("setup")->hide().has_value());
  reprompt();
  EXPECT_TRUE(h.shell.front.window("setup")->visible);
  auto ops = h.shell.front.operations_for("setup");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "create"), 1);
}

}  // namespace
}  // namespace brindor::app
