/*
 * Checks what happens when a shell is built, configured by plugins and ended. It covers the log
 * plugin, which installs its sinks during build and writes lines for page calls, the errors that
 * make a build fail, and the behaviour of handles after their app is gone. The log tests change
 * process-wide state, which their fixture resets; the build and lifetime tests make their own loop
 * and front end, declared before the app so that they outlive it.
 */
#include <gtest/gtest.h>

#include "shell/builtin_plugins.h"
#include "shell/log_plugin.h"
#include "shell_fixture.h"

namespace brindor::shell {
namespace {

class FailingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "broken"; }
  std::expected<void, std::string> setup(AppHandle) override { return std::unexpected("no keyboard layout"); }
};

class LogPluginTest : public ::testing::Test {
 protected:
  // Sinks and level are global to the process, so they are reset here, where it happens even after
  // a failed assertion.
  void TearDown() override {
    util::log::install({});
    util::log::set_max_level(util::log::Level::Info);
  }
};

TEST_F(LogPluginTest, BuildingTheShellInstallsTheConfiguredTargets) {
  auto before = std::make_shared<util::log::CaptureSink>();
  util::log::install({before});
  auto first = std::make_shared<util::log::CaptureSink>();
  auto second = std::make_shared<util::log::CaptureSink>();
  Builder builder;
  builder.plugin(std::make_unique<LogPlugin>(LogConfig{{first, second}, util::log::Level::Info}));
  test::RunningShell shell;
  shell.build(builder);

  // No start() is needed, since the plugin takes effect during build().
  util::log::info("brindor::test", "inference: ready on port {}", 8765);
  util::log::debug("brindor::test", "dropped at the information level");
  for (const auto& sink : {first, second}) {
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"inference: ready on port 8765"});
  }
  EXPECT_TRUE(before->messages().empty());  // replaced, not added to
}

TEST_F(LogPluginTest, TheMaximumLevelComesFromTheConfiguration) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  Builder builder;
  // Debug lies below the Info level that TearDown restores, so the line is kept only if the plugin
  // applied its own level.
  builder.plugin(std::make_unique<LogPlugin>(LogConfig{{sink}, util::log::Level::Debug}));
  test::RunningShell shell;
  shell.build(builder);
  util::log::debug("brindor::test", "kept");
  EXPECT_EQ(sink->messages(), std::vector<std::string>{"kept"});
}

TEST_F(LogPluginTest, APagesLogCallWritesOneLineAtItsLevelUnderItsLocation) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  Builder builder;
  builder.plugin(std::make_unique<LogPlugin>(LogConfig{{sink}, util::log::Level::Info}));
  test::RunningShell shell;
  shell.build(builder);
  shell.start();

  const std::string message = "window hud: page failed to draw: TypeError; stack: (none); components: (none)";
  // Level 5 comes out as ERROR, and the location follows webview: in the written line.
  auto written = shell.handle()
                     .invoke("hud", "plugin:log|log",
                             util::Json{{"level", 5}, {"message", message}, {"location", "window-error-boundary:hud"}})
                     .get();
  EXPECT_TRUE(written.has_value());
  // A level below the maximum is still a successful call; it just writes nothing.
  auto quiet = shell.handle().invoke("hud", "plugin:log|log", util::Json{{"level", 2}, {"message", "below info"}}).get();
  EXPECT_TRUE(quiet.has_value());
  // A level out of range, a missing message and arguments that are not an object are each rejected
  // and leave no line in the sink.
  for (const auto& bad : {util::Json{{"level", 9}, {"message", "x"}}, util::Json{{"level", 5}}, util::Json(nullptr)}) {
    auto refused = shell.handle().invoke("hud", "plugin:log|log", bad).get();
    EXPECT_FALSE(refused.has_value()) << bad.dump();
  }
  EXPECT_FALSE(shell.handle().invoke("hud", "plugin:log|flush").get().has_value());
  EXPECT_EQ(sink->messages(), std::vector<std::string>{message});
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_NE(sink->lines()[0].find("webview:window-error-boundary:hud"), std::string::npos) << sink->lines()[0];
  EXPECT_NE(sink->lines()[0].find("ERROR"), std::string::npos) << sink->lines()[0];
}

TEST(Build, BadPluginsAndSchemesFailTheBuildWithTheirKind) {
  struct Case {
    std::string what;
    std::function<void(Builder&)> configure;
    BuildError::Kind kind;
    std::string message;
  };
  // Never called, since no request is sent; it only has to be non-null to get past the check for a
  // handler.
  auto ok_scheme = [](AppHandle, UriRequest, UriResponder) {};
  const std::vector<Case> cases = {
      {"a failing setup", [](Builder& b) { b.plugin(std::make_unique<FailingPlugin>()); },
       BuildError::Kind::PluginSetup, "plugin broken: no keyboard layout"},
      {"a plugin added twice",
       [](Builder& b) {
         b.plugin(std::make_unique<DialogPlugin>());
         b.plugin(std::make_unique<DialogPlugin>());
       },
       BuildError::Kind::DuplicatePlugin, "the plugin \"dialog\" was added twice"},
      {"a scheme name with a blank", [&](Builder& b) { b.register_async_uri_scheme("brindor audio", ok_scheme); },
       BuildError::Kind::InvalidScheme, "invalid uri scheme \"brindor audio\""},
      {"a scheme without a handler", [](Builder& b) { b.register_async_uri_scheme("brindor-audio", nullptr); },
       BuildError::Kind::InvalidScheme, "invalid uri scheme \"brindor-audio\""},
      {"a scheme registered twice, case apart",
       [&](Builder& b) {
         // Names are compared without case, and the message quotes the second spelling as it was
         // given.
         b.register_async_uri_scheme("brindor-audio", ok_scheme);
         b.register_async_uri_scheme("Brindor-Audio", ok_scheme);
       },
       BuildError::Kind::DuplicateScheme, "the uri scheme \"Brindor-Audio\" was registered twice"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so that nothing registered by a failed build carries over into the
    // next.
    platform::posix::QueueMainLoop loop;
    HeadlessFrontEnd front;
    Builder builder;
    c.configure(builder);
    auto built = builder.build({}, loop, front);
    ASSERT_FALSE(built.has_value()) << c.what;
    EXPECT_EQ(built.error().kind, c.kind) << c.what;
    EXPECT_EQ(built.error().message, c.message) << c.what;
  }
}

TEST(Build, ABuilderBuildsOnce) {
  platform::posix::QueueMainLoop loop;
  HeadlessFrontEnd front;
  Builder builder;
  auto first = builder.build({}, loop, front);
  ASSERT_TRUE(first.has_value());
  auto second = builder.build({}, loop, front);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, BuildError::Kind::AlreadyBuilt);
}

TEST(Build, TheStartUpPluginSetIsAccepted) {
  platform::posix::QueueMainLoop loop;
  HeadlessFrontEnd front;
  Builder builder;
  builder.plugin(std::make_unique<LogPlugin>(LogConfig{}))
      .plugin(std::make_unique<UpdaterPlugin>())
      .plugin(std::make_unique<ProcessPlugin>())
      .plugin(std::make_unique<GlobalShortcutPlugin>())
      .plugin(std::make_unique<DialogPlugin>());
  // The last field lists windows to create with the shell; none are needed here.
  BuildContext context{"com.brindor.client", "Brindor", "0.3.11", {}};
  auto built = builder.build(context, loop, front);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(built->handle().context().version, "0.3.11");
}

TEST(AppLifetime, AssigningOverAnAppEndsTheOldShell) {
  platform::posix::QueueMainLoop loop;
  HeadlessFrontEnd first_front, second_front;
  WindowConfig hud;
  hud.label = "hud";
  // Both shells share the loop and the label hud, but each has its own front end, which tells
  // where an event went.
  auto first = Builder().build(BuildContext{"id", "Brindor", "0.3.11", {hud}}, loop, first_front);
  auto second = Builder().build(BuildContext{"id", "Brindor", "0.3.11", {hud}}, loop, second_front);
  ASSERT_TRUE(first && second);
  // Taken before the assignment, so it stays tied to the shell that the assignment ends.
  AppHandle old_handle = first->handle();
  *first = std::move(*second);
  old_handle.emit("to the old shell");
  EXPECT_TRUE(first_front.events_for("hud").empty());
  first->handle().emit("to the new shell");
  // Exactly one event: the emit through the old handle reached neither front end.
  EXPECT_EQ(second_front.events_for("hud").size(), 1u);
}

TEST(AppLifetime, HandlesOutlivingTheAppDoNothingAndSaySo) {
  platform::posix::QueueMainLoop loop;
  HeadlessFrontEnd front;
  // Optional so that it can be declared outside the block and outlive the app, which ends with
  // built at the closing brace.
  std::optional<AppHandle> handle;
  {
    Builder builder;
    WindowConfig hud;
    hud.label = "hud";
    auto built = builder.build(BuildContext{"id", "Brindor", "0.3.11", {hud}}, loop, front);
    ASSERT_TRUE(built.has_value());
    handle = built->handle();
  }
  // emit has no result to report the ended shell with, so the front end's record is checked
  // instead. The calls further down answer with false, Ended or an error reply.
  handle->emit("late");
  EXPECT_TRUE(front.events_for("hud").empty());
  EXPECT_FALSE(handle->run_on_main_thread([] {}));
  EXPECT_EQ(handle->emit_to("hud", "late").error().kind, WindowError::Kind::Ended);
  EXPECT_EQ(handle->create_window(WindowConfig{.label = "manage"}).error().kind, WindowError::Kind::Ended);
  EXPECT_FALSE(handle->invoke("hud", "get_state").get().has_value());
  EXPECT_EQ(front.request("manage", UriRequest{}).get().status, 503);  // detached
}

}  // namespace
}  // namespace brindor::shell
