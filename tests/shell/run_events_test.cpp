/*
 * Ends, reopens and fails a shell that runs on its own thread, and checks which run events come
 * out, in what order and with which code. The tests build a shell, start it, provoke something
 * from the test thread and compare the recorded texts. A drain() or a wait for the end of the run
 * has to come before the comparison, because the events are recorded on the shell's main thread.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "shell/builtin_plugins.h"
#include "shell_fixture.h"

namespace brindor::shell {
namespace {

using test::RunningShell;
using Events = std::vector<std::string>;

TEST(RunEvents, APreventedExitKeepsTheLoopRunningTheNextExitEndsItWithItsCode) {
  Builder builder;
  RunningShell shell;
  shell.build(builder);
  // Atomic because this thread sets it while the handler reads it on the main thread.
  std::atomic<bool> allow{false};
  shell.start([&](AppHandle, const RunEvent& event) {
    if (auto* request = std::get_if<ExitRequested>(&event); request && !allow.load()) request->prevent_exit();
  });

  shell.handle().exit(3);
  // Without this wait the list could be read before the main thread has recorded the request.
  shell.drain();
  EXPECT_EQ(shell.run_events(), Events{"exit_requested 3"});
  EXPECT_TRUE(shell.handle().run_on_main_thread([] {}));  // still running

  allow = true;
  shell.handle().exit(4);
  EXPECT_EQ(shell.wait(), 4);
  EXPECT_EQ(shell.run_events(), (Events{"exit_requested 3", "exit_requested 4", "exit 4"}));
  // Once the run has returned a post is refused, so a caller can tell that the loop is gone.
  EXPECT_FALSE(shell.handle().run_on_main_thread([] {}));
}

TEST(RunEvents, ExitIsDeliveredOnceEvenWhenAskedTwice) {
  Builder builder;
  RunningShell shell;
  shell.build(builder);
  shell.start([](AppHandle app, const RunEvent& event) {
    if (std::holds_alternative<Exit>(event)) app.exit(9);  // a second request from inside Exit
  });
  shell.handle().exit(1);
  shell.handle().exit(2);
  // The first code wins: neither the 2 asked for next nor the 9 asked for during Exit changes the
  // result or adds an event.
  EXPECT_EQ(shell.wait(), 1);
  EXPECT_EQ(shell.run_events(), (Events{"exit_requested 1", "exit 1"}));
}

TEST(RunEvents, ALoopEndedFromOutsideStillDeliversExit) {
  Builder builder;
  RunningShell shell;
  shell.build(builder);
  shell.start();
  shell.drain();
  // Quitting the loop directly skips ExitRequested, so no handler gets to refuse it, yet Exit
  // still carries the 7.
  shell.loop.quit(7);
  EXPECT_EQ(shell.wait(), 7);
  EXPECT_EQ(shell.run_events(), Events{"exit 7"});
}

TEST(RunEvents, ReopenTellsWhetherAWindowIsVisible) {
  Builder builder;
  RunningShell shell;
  WindowConfig hud;
  hud.label = "hud";
  hud.visible = false;
  shell.build(builder, BuildContext{"id", "Brindor", "0.3.11", {hud}});
  shell.start();

  shell.front.user_reopen();
  // The first reopen must be handled while the window is still hidden, or both could report
  // visible.
  shell.drain();
  ASSERT_TRUE(shell.handle().window("hud")->show().has_value());
  shell.front.user_reopen();
  shell.drain();
  EXPECT_EQ(shell.run_events(), (Events{"reopen hidden", "reopen visible"}));
}

TEST(RunEvents, ASetupFailureEndsTheRunWithoutRunEventsAndAnswersWaitingCalls) {
  Builder builder;
  builder.setup([](AppHandle) -> std::expected<void, std::string> { return std::unexpected("tray menu: no status item"); });
  RunningShell shell;
  shell.build(builder);
  // Asked before the loop runs, so it is waiting when setup fails; left unanswered, it would block
  // get() below for good.
  auto waiting = shell.handle().invoke("manage", "get_state");
  shell.start();
  EXPECT_EQ(shell.wait(), App::kSetupFailedStatus);
  EXPECT_EQ(shell.app->setup_error(), std::optional<std::string>("tray menu: no status item"));
  EXPECT_TRUE(shell.run_events().empty());
  EXPECT_FALSE(waiting.get().has_value());
}

TEST(RunEvents, TheSetupHookRunsOnceOnTheMainThreadBeforeAnythingPostedEarlier) {
  std::vector<std::string> order;  // main thread only
  bool on_main = false;
  Builder builder;
  builder.setup([&](AppHandle app) -> std::expected<void, std::string> {
    on_main = app.is_main_thread();
    order.push_back("setup");
    return {};
  });
  // Declared after order and on_main, so it is destroyed first and its thread ends before the
  // variables the hook refers to.
  RunningShell shell;
  shell.build(builder);
  ASSERT_TRUE(shell.handle().run_on_main_thread([&] { order.push_back("posted before run"); }));
  shell.start();
  shell.drain();
  EXPECT_TRUE(on_main);
  EXPECT_EQ(order, (Events{"setup", "posted before run"}));
}

TEST(RunEvents, RestartIsAnExitThatStartUpCanSee) {
  struct Case {
    bool restart;
  };
  // Both runs end with 0, so restart_requested() is what tells a restart from a plain exit.
  for (const Case c : {Case{true}, Case{false}}) {
    Builder builder;
    RunningShell shell;
    shell.build(builder);
    shell.start();
    if (c.restart) {
      shell.handle().request_restart();
    } else {
      shell.handle().exit(0);
    }
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_EQ(shell.app->restart_requested(), c.restart);
  }
}

TEST(RunEvents, PagesExitThroughTheProcessPlugin) {
  Builder builder;
  builder.plugin(std::make_unique<ProcessPlugin>());
  RunningShell shell;
  shell.build(builder);
  shell.start();

  // A refused code must not start an exit: the event list at the end holds the 5 and nothing from
  // this call.
  auto refused = shell.handle().invoke("manage", "plugin:process|exit", util::Json{{"code", "five"}}).get();
  EXPECT_EQ(refused, std::unexpected(Payload(std::string("exit code must be a whole number"))));

  auto reply = shell.handle().invoke("manage", "plugin:process|exit", util::Json{{"code", 5}}).get();
  EXPECT_EQ(reply, Payload(nullptr));
  EXPECT_EQ(shell.wait(), 5);
  EXPECT_EQ(shell.run_events(), (Events{"exit_requested 5", "exit 5"}));
}

class RecordingPlugin final : public Plugin {
 public:
  // The builder takes the plugin over, so the shared list is how the test still reads what it saw.
  explicit RecordingPlugin(std::shared_ptr<Events> seen) : seen_(std::move(seen)) {}
  std::string_view name() const override { return "recorder"; }
  void on_run_event(AppHandle, const RunEvent& event) override { seen_->push_back("plugin " + test::describe(event)); }

 private:
  std::shared_ptr<Events> seen_;
};

TEST(RunEvents, PluginsHearRunEventsBeforeTheApplication) {
  auto seen = std::make_shared<Events>();  // main thread only
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>(seen));
  RunningShell shell;
  shell.build(builder);
  shell.start([&](AppHandle, const RunEvent& event) { seen->push_back("app " + test::describe(event)); });
  // stop() joins the main thread, so the list can be read afterwards without a lock.
  EXPECT_EQ(shell.stop(0), 0);
  EXPECT_EQ(*seen, (Events{"plugin exit_requested 0", "app exit_requested 0", "plugin exit 0", "app exit 0"}));
}

}  // namespace
}  // namespace brindor::shell
