/*
 * Follows calls from a window's page or an AppHandle through the gate to a plugin or the command
 * handler, and back through a Responder to whoever waits for the reply. The main rule under test
 * is that a call is answered exactly once, whether the handler resolves, rejects, throws, drops
 * the call or answers from another thread. Scripted handlers supply the behaviour; counting sinks
 * and reply futures observe it. Handlers run on the main loop, so replies are collected after the
 * shell has started.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "shell/builtin_plugins.h"
#include "shell_fixture.h"
#include "util/log.h"

namespace brindor::shell {
namespace {

using test::RunningShell;

// A handler whose behaviour a test picks per command name.
class ScriptedHandler final : public CommandHandler {
 public:
  using Body = std::function<void(InvokeCall, AppHandle)>;
  explicit ScriptedHandler(Body body) : body_(std::move(body)) {}
  void handle(InvokeCall call, AppHandle app) override {
    // Stored before the body runs, so a body that throws or answers at once still leaves the
    // thread check recorded.
    on_main = app.is_main_thread();
    body_(std::move(call), app);
  }
  std::atomic<bool> on_main{false};

 private:
  Body body_;
};

// Counts replies and keeps the first. Counter and promise are shared with the sinks it hands out,
// so a late reply still finds them after the struct has gone.
struct CountingSink {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<InvokeReply>> first = std::make_shared<std::promise<InvokeReply>>();
  Responder::Sink sink() const {
    return [calls = calls, first = first](InvokeReply reply) {
      // fetch_add returns the old value, so only the first reply sets the promise; setting it a
      // second time would throw future_error.
      if (calls->fetch_add(1) == 0) first->set_value(std::move(reply));
    };
  }
};

struct ReplyCase {
  std::string name;
  std::function<void(InvokeCall, std::vector<std::thread>&)> body;
  InvokeReply expected;
};

TEST(Invoke, EveryCallGetsExactlyOneReply) {
  const std::vector<ReplyCase> cases = {
      {"resolves", [](InvokeCall c, auto&) { c.responder.resolve(util::Json{{"ok", 1}}); }, Payload(util::Json{{"ok", 1}})},
      {"rejects", [](InvokeCall c, auto&) { c.responder.reject(std::string("nope")); },
       std::unexpected(Payload(std::string("nope")))},
      {"drops", [](InvokeCall, auto&) {}, std::unexpected(Payload(std::string("command drops ended without a reply")))},
      {"throws", [](InvokeCall, auto&) -> void { throw std::runtime_error("boom"); },
       std::unexpected(Payload(std::string("command throws failed: boom")))},
      {"answers_twice",
       [](InvokeCall c, auto&) {
         // resolve and reject tell whether they gave the answer: the first returns true, the late
         // one false, and the reply stays 1.
         EXPECT_TRUE(c.responder.resolve(1));
         EXPECT_FALSE(c.responder.reject(std::string("late")));
       },
       Payload(1)},
      {"resolves_then_throws",
       [](InvokeCall c, auto&) {
         // The exception comes after an answer, so it must not turn into a second reply; only 2 is
         // delivered.
         c.responder.resolve(2);
         throw std::runtime_error("after");
       },
       Payload(2)},
      {"answers_later_elsewhere",
       [](InvokeCall c, std::vector<std::thread>& threads) {
         threads.emplace_back([c = std::move(c)]() mutable { c.responder.resolve(std::string("later")); });
       },
       Payload(std::string("later"))},
      {"drops_elsewhere",
       [](InvokeCall c, std::vector<std::thread>& threads) {
         // Moving the call into the thread means that the handler's return does not end it; it is
         // dropped unanswered when the closure goes.
         threads.emplace_back([c = std::move(c)]() mutable { (void)c; });
       },
       std::unexpected(Payload(std::string("command drops_elsewhere ended without a reply")))},
  };

  std::vector<std::thread> threads;
  std::mutex threads_mu;
  auto handler = std::make_shared<ScriptedHandler>([&](InvokeCall call, AppHandle) {
    for (const auto& c : cases) {
      if (c.name != call.command) continue;
      // Held while the body appends to threads. The test takes the same lock before joining, since
      // a reply can arrive before emplace_back has returned.
      std::lock_guard lock(threads_mu);
      c.body(std::move(call), threads);
      return;
    }
  });
  Builder builder;
  builder.invoke_handler(handler);
  RunningShell shell;
  shell.build(builder);
  shell.start();

  std::vector<CountingSink> sinks(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    shell.front.page_invoke(InvokeCall{cases[i].name, util::Json::object(), "manage",
                                       Responder(cases[i].name, sinks[i].sink())});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sinks[i].first->get_future().get(), cases[i].expected);
  }
  shell.drain();
  {
    std::lock_guard lock(threads_mu);
    for (auto& t : threads) t.join();
  }
  // Read only after the drain and the joins, so that a surplus reply from one of those threads has
  // been counted.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sinks[i].calls->load(), 1) << cases[i].name;
  EXPECT_TRUE(handler->on_main.load());
}

TEST(Invoke, TheHandlerSeesNameArgumentsAndTheCallingWindow) {
  std::promise<std::tuple<std::string, std::string, util::Json, bool>> seen;
  auto handler = std::make_shared<ScriptedHandler>([&](InvokeCall call, AppHandle) {
    // args() gives a pointer that may be null, so the value is copied out here. The promise
    // carries the tuple from the handler's thread to the test.
    seen.set_value({call.command, call.window_label, call.args() ? *call.args() : util::Json(), call.is_raw()});
    call.responder.resolve(nullptr);
  });
  Builder builder;
  builder.invoke_handler(handler);
  RunningShell shell;
  shell.build(builder);
  shell.start();

  auto reply = shell.handle().invoke("settings", "set_failure_sound", util::Json{{"value", true}}).get();
  EXPECT_TRUE(reply.has_value());
  auto [command, label, args, raw] = seen.get_future().get();
  EXPECT_EQ(command, "set_failure_sound");
  EXPECT_EQ(label, "settings");
  EXPECT_EQ(args, (util::Json{{"value", true}}));
  EXPECT_FALSE(raw);
}

TEST(Invoke, RawBytesArriveAsBytes) {
  auto handler = std::make_shared<ScriptedHandler>([](InvokeCall call, AppHandle) {
    // A failed ASSERT only leaves the lambda. The unanswered call is then dropped, which answers
    // it with an error, so get() below does not hang.
    ASSERT_TRUE(call.is_raw());
    EXPECT_EQ(call.args(), nullptr);
    call.responder.resolve(std::get<RawBytes>(call.payload).size());
  });
  Builder builder;
  builder.invoke_handler(handler);
  RunningShell shell;
  shell.build(builder);
  shell.start();
  auto reply = shell.handle().invoke("manage", "upload", RawBytes{0, 1, 2, 255}).get();
  EXPECT_EQ(reply, Payload(4));
}

TEST(Invoke, NamesNobodyHandlesAreNotFound) {
  struct Case {
    bool with_handler;
    std::string command;
  };
  // Covers no handler at all, an unknown plugin, a plugin name without a command and an unknown
  // command of a known plugin. In the last three a handler is present, yet it must not be offered
  // the call.
  const std::vector<Case> cases = {
      {false, "get_state"},
      {true, "plugin:nosuch|thing"},
      {true, "plugin:process"},       // no command part
      {true, "plugin:process|fly"},   // a plugin that does not know the command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    bool handler_called = false;
    Builder builder;
    builder.plugin(std::make_unique<ProcessPlugin>());
    if (c.with_handler) {
      builder.invoke_handler(std::make_shared<ScriptedHandler>([&](InvokeCall call, AppHandle) {
        handler_called = true;
        call.responder.resolve(nullptr);
      }));
    }
    RunningShell shell;
    shell.build(builder);
    shell.start();
    auto reply = shell.handle().invoke("manage", c.command).get();
    EXPECT_EQ(reply, std::unexpected(Payload("Command " + c.command + " not found")));
    EXPECT_FALSE(handler_called);
  }
}

// The context's gate sees every call with its window and origin before
// anything routes it; what it refuses reaches neither a plugin nor the handler.
TEST(Invoke, TheGateDecidesBeforeAnyRoute) {
  std::mutex mu;
  std::vector<std::string> asked;
  std::vector<std::string> handled;
  BuildContext context;
  // nullopt lets the call pass; a string refuses it and becomes the rejection payload.
  context.call_gate = [&](std::string_view command, const Caller& caller) -> std::optional<std::string> {
    std::lock_guard lock(mu);
    asked.push_back(fmt::format("{} {} {}{}", command, caller.window_label, caller.origin, caller.page ? " page" : ""));
    if (command == "get_state" && caller.origin == kPageOrigin) return std::nullopt;
    return fmt::format("refused {}", command);
  };
  Builder builder;
  builder.plugin(std::make_unique<ProcessPlugin>());
  builder.invoke_handler(std::make_shared<ScriptedHandler>([&](InvokeCall call, AppHandle) {
    {
      std::lock_guard lock(mu);
      handled.push_back(call.command);
    }
    call.responder.resolve(nullptr);
  }));
  RunningShell shell;
  shell.build(builder, context);
  shell.start();

  EXPECT_EQ(shell.handle().invoke("setup", "get_state").get(), InvokeReply(Payload(nullptr)));
  EXPECT_EQ(shell.handle().invoke("setup", "plugin:process|exit").get(),
            std::unexpected(Payload("refused plugin:process|exit")));
  CountingSink outside;
  // Comes from the page with a foreign origin, so the gate refuses the same command that it let
  // through from kPageOrigin.
  shell.front.page_invoke(InvokeCall{"get_state", util::Json::object(), "manage",
                                     Responder("get_state", outside.sink()), "https://example.com"});
  EXPECT_EQ(outside.first->get_future().get(), std::unexpected(Payload("refused get_state")));
  shell.drain();
  EXPECT_EQ(shell.run_events(), std::vector<std::string>{}) << "the refused exit never ran";
  std::lock_guard lock(mu);
  // invoke() on a handle reports the page origin without the page flag, while page_invoke sets the
  // flag and passes the given origin, hence the suffix on the last entry only.
  EXPECT_EQ(asked, (std::vector<std::string>{"get_state setup brindor://localhost",
                                             "plugin:process|exit setup brindor://localhost",
                                             "get_state manage https://example.com page"}));
  EXPECT_EQ(handled, std::vector<std::string>{"get_state"});
}

// A page calling, again and again, a command its window is not granted
// writes a few lines and then, as the shell ends, one with the count left
// out, not a line each.
TEST(Invoke, AFloodOfRefusedCallsIsLoggedAsAFewLinesAndTheCountLeftOut) {
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  BuildContext context;
  context.call_gate = [](std::string_view, const Caller&) -> std::optional<std::string> { return "not granted"; };
  Builder builder;
  constexpr int kCalls = 2000;
  // One sink serves all 2000 calls; just the first reply reaches its promise, and the counter is
  // what matters here.
  CountingSink replies;
  auto refused = [&] {
    const auto lines = log->messages();
    return static_cast<uint64_t>(std::ranges::count(lines, std::string("shell: refused get_state from window hud at ") +
                                                              std::string(kPageOrigin)));
  };
  auto left_out = [&] {
    uint64_t n = 0;
    for (const auto& m : log->messages()) {
      // substr(7) skips as many characters as "shell: " has, so that stoull starts at the number.
      if (m.ends_with(" more refused commands were left out of the log")) n += std::stoull(m.substr(7));
    }
    return n;
  };
  {
    // The shell has to end inside this block, because the line with the left-out count is written
    // as it ends.
    RunningShell shell;
    shell.build(builder, context);
    shell.start();
    for (int i = 0; i < kCalls; ++i) {
      shell.front.page_invoke(InvokeCall{"get_state", util::Json::object(), "hud",
                                         Responder("get_state", replies.sink()), std::string(kPageOrigin)});
    }
    shell.drain();
    EXPECT_EQ(replies.calls->load(), kCalls);
    EXPECT_GE(refused(), 1u);
    EXPECT_LE(refused(), 100u);
  }
  // Written lines and left-out counts add up to every call: with 10 lines written, the summaries
  // must name 1990.
  EXPECT_EQ(refused() + left_out(), static_cast<uint64_t>(kCalls));
  util::log::install({});
}

TEST(Invoke, CallsMadeBeforeTheLoopRunsWaitForTheSetupHook) {
  std::vector<std::string> order;  // main thread only
  Builder builder;
  builder.setup([&](AppHandle) -> std::expected<void, std::string> {
    order.push_back("setup");
    return {};
  });
  builder.invoke_handler(std::make_shared<ScriptedHandler>([&](InvokeCall call, AppHandle) {
    order.push_back(call.command);
    call.responder.resolve(nullptr);
  }));
  RunningShell shell;
  shell.build(builder);
  // Queued before start(). Calling get() here would block, since the handler runs only once the
  // loop does.
  auto early = shell.handle().invoke("manage", "early");
  shell.start();
  EXPECT_TRUE(early.get().has_value());
  shell.drain();
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "early"}));
}

TEST(Invoke, CallsAfterTheLoopEndedAreAnsweredNotLost) {
  Builder builder;
  builder.invoke_handler(std::make_shared<ScriptedHandler>([](InvokeCall call, AppHandle) {
    call.responder.resolve(nullptr);
  }));
  RunningShell shell;
  shell.build(builder);
  shell.start();
  EXPECT_EQ(shell.stop(0), 0);
  // The loop is gone, so no handler runs; the reply is the one a Responder gives when dropped,
  // which keeps get() from blocking forever.
  auto reply = shell.handle().invoke("manage", "too_late").get();
  EXPECT_EQ(reply, std::unexpected(Payload(std::string("command too_late ended without a reply"))));
}

TEST(Responder, DroppedOrMovedOverUnansweredItAnswersOnce) {
  CountingSink a, b;
  {
    Responder first("a", a.sink());
    Responder second("b", b.sink());
    // The emptied second must stay silent when it goes, or b would count two replies.
    first = std::move(second);  // "a" is dropped unanswered here
    EXPECT_EQ(a.calls->load(), 1);
    EXPECT_TRUE(first.resolve(7));
  }
  EXPECT_EQ(a.first->get_future().get(), std::unexpected(Payload(std::string("command a ended without a reply"))));
  EXPECT_EQ(b.first->get_future().get(), Payload(7));
  EXPECT_EQ(b.calls->load(), 1);
}

}  // namespace
}  // namespace brindor::shell
