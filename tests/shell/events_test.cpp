/*
 * Covers event delivery from a shell to its windows and to in-process listeners, and the removal
 * of listeners while they run. The fixture tests emit through an AppHandle and read back what the
 * front end recorded for each window label; the removal tests use an EventBus alone. Listeners are
 * called on the emitting thread, so a single-threaded test can look at its results as soon as emit
 * returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/event_bus.h"
#include "shell_fixture.h"

namespace brindor::shell {
namespace {

using test::RunningShell;

WindowConfig window_config(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  config.visible = false;
  return config;
}

class EventsTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends SetUp, and gtest then skips the test body, so no test runs with a window
  // short.
  void SetUp() override {
    Builder builder;
    shell.build(builder, BuildContext{"com.brindor.client", "Brindor", "0.3.11", {}});
    for (const char* label : {"main", "hud", "manage"}) {
      ASSERT_TRUE(shell.handle().create_window(window_config(label)).has_value());
    }
    shell.start();
  }
  std::vector<std::string> names_for(std::string_view label) const {
    std::vector<std::string> out;
    for (const auto& e : shell.front.events_for(label)) out.push_back(e.name);
    return out;
  }
  RunningShell shell;
};

TEST_F(EventsTest, EmitReachesEveryWindowAndListenerEmitToOnlyItsWindow) {
  std::vector<std::string> heard;  // listeners run on the emitting thread: this one
  auto app = shell.handle();
  auto id = app.listen("state_changed", [&](const Event& e) { heard.push_back(e.name + " " + e.payload.text()); });
  app.listen("other", [&](const Event& e) { heard.push_back(e.name); });

  app.emit("state_changed", util::Json{{"state", "idle"}});
  ASSERT_TRUE(app.emit_to("manage", "switch_tab", std::string("history")).has_value());

  for (const char* label : {"main", "hud"}) EXPECT_EQ(names_for(label), std::vector<std::string>{"state_changed"});
  EXPECT_EQ(names_for("manage"), (std::vector<std::string>{"state_changed", "switch_tab"}));
  EXPECT_EQ(shell.front.events_for("manage")[1].value(), "history");
  EXPECT_EQ(heard, std::vector<std::string>{R"(state_changed {"state":"idle"})"});

  app.unlisten(id);
  app.emit("state_changed", nullptr);
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(EventsTest, EmitToAMissingWindowIsAnErrorAndReachesNobody) {
  auto sent = shell.handle().emit_to("settings", "settings_pane", std::string("sound"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, WindowError::Kind::NotFound);
  for (const char* label : {"main", "hud", "manage"}) EXPECT_TRUE(shell.front.events_for(label).empty());
}

TEST_F(EventsTest, ADestroyedWindowGetsNoFurtherEvents) {
  auto app = shell.handle();
  app.emit("a");
  ASSERT_TRUE(app.window("hud")->destroy().has_value());
  app.emit("b");
  EXPECT_EQ(names_for("hud"), std::vector<std::string>{"a"});
  EXPECT_EQ(names_for("main"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventsTest, OrderedPayloadsKeepTheirKeyOrder) {
  // The keys are inserted out of alphabetical order, so a payload sorted on its way would start
  // with elapsed_ms and fail the comparison.
  util::OrderedJson payload;
  payload["state"] = "listening";
  payload["session_id"] = "20260301-140509.123Z";
  payload["elapsed_ms"] = 12;
  shell.handle().emit("state_changed", payload);
  EXPECT_EQ(shell.front.events_for("main").at(0).payload,
            R"({"state":"listening","session_id":"20260301-140509.123Z","elapsed_ms":12})");
}

TEST_F(EventsTest, AFailingListenerCostsNeitherTheEmitterNorTheOthers) {
  auto app = shell.handle();
  int later = 0;
  // Registered ahead of the counting listener, so in a dispatch that goes by registration order an
  // escaping exception would leave later at 0.
  app.listen("x", [](const Event&) { throw std::runtime_error("listener broke"); });
  app.listen("x", [&](const Event&) { ++later; });
  app.emit("x");
  EXPECT_EQ(later, 1);
  EXPECT_EQ(names_for("main"), std::vector<std::string>{"x"});
}

TEST_F(EventsTest, ListenersMayUnlistenThemselvesWhileBeingCalled) {
  auto app = shell.handle();
  int calls = 0;
  // The listener needs its own id, which exists only after listen() returns. The shared ListenerId
  // is filled then and read when the event fires.
  std::shared_ptr<ListenerId> self = std::make_shared<ListenerId>(0);
  *self = app.listen("once", [&, self](const Event&) {
    ++calls;
    app.unlisten(*self);
  });
  app.emit("once");
  app.emit("once");
  EXPECT_EQ(calls, 1);
}

// A listener held inside its call on another thread; released by the test.
struct HeldListener {
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  bool finished = false;

  void run() {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    // Waiting gives up mu, so wait_inside, let_go and has_finished can take it while the listener
    // is held. The predicate also covers a let_go that came first.
    cv.wait(lock, [&] { return release; });
    finished = true;
  }
  void wait_inside() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return inside; });
  }
  void let_go() {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  bool has_finished() {
    std::lock_guard lock(mu);
    return finished;
  }
};

// unlisten and clear, each while the listener runs on an emitting thread.
TEST(EventBusRemoval, ReturnsOnlyOnceTheRunningCallOfTheListenerHasEnded) {
  for (const bool by_clear : {false, true}) {
    SCOPED_TRACE(by_clear ? "clear" : "unlisten");
    EventBus bus;
    HeldListener held;
    const ListenerId id = bus.listen("x", [&](const Event&) { held.run(); });
    std::thread emitter([&] { bus.dispatch(Event{"x", {}}); });
    // Without this the removal could come before the call had begun, and there would be nothing
    // for it to wait for.
    held.wait_inside();
    std::atomic<bool> finished_when_returned{false};
    std::thread remover([&] {
      if (by_clear) bus.clear(); else bus.unlisten(id);
      // Sampled directly after the removal returns: true only if run() had already set finished,
      // which needs let_go first.
      finished_when_returned = held.has_finished();
    });
    // Give a remover that does not wait the time to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.let_go();
    remover.join();
    emitter.join();
    EXPECT_TRUE(finished_when_returned) << "removal returned while the listener still ran";
  }
}

TEST(EventBusRemoval, NoCallStartsAfterRemovalAndAListenerMayRemoveItselfOnItsOwnThread) {
  EventBus bus;
  std::atomic<int> calls{0};
  ListenerId self = 0;
  self = bus.listen("x", [&](const Event&) {
    ++calls;
    bus.unlisten(self);  // must not wait for itself
  });
  // self is assigned before this thread starts. The call removes the listener, so the next
  // dispatch finds nothing and calls stays at 1.
  std::thread([&] { bus.dispatch(Event{"x", {}}); }).join();
  bus.dispatch(Event{"x", {}});
  EXPECT_EQ(calls, 1);

  // A listener that re-enters through emit and then removes itself.
  std::atomic<int> depth_calls{0};
  ListenerId nested = 0;
  nested = bus.listen("y", [&](const Event&) {
    // The outer call makes the count 1 and dispatches again; the inner one makes it 2, removes the
    // listener while the outer call is still on the stack, and returns. The outer call then
    // removes an id that is already gone, which must not block either.
    if (++depth_calls == 1) bus.dispatch(Event{"y", {}});
    bus.unlisten(nested);
  });
  bus.dispatch(Event{"y", {}});
  EXPECT_EQ(depth_calls, 2);
}

TEST_F(EventsTest, EmitsFromManyThreadsAllArriveInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kEach = 250;
  auto app = shell.handle();
  std::atomic<int> heard{0};
  app.listen("tick", [&](const Event&) { heard.fetch_add(1); });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([app, t] {
      for (int i = 0; i < kEach; ++i) {
        app.emit("tick", util::Json{{"t", t}, {"i", i}});
        // Extra events for one window, at i = 0, 50, 100, 150 and 200, marked with -1 so that the
        // order check can skip them.
        if (i % 50 == 0) (void)app.emit_to("manage", "tick", util::Json{{"t", t}, {"i", -1}});
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(heard.load(), kThreads * kEach);
  for (const char* label : {"main", "hud", "manage"}) {
    SCOPED_TRACE(label);
    std::vector<int> last(kThreads, -1);
    int count = 0;
    for (const auto& event : shell.front.events_for(label)) {
      auto v = event.value();
      if (v["i"] == -1) continue;  // the emit_to extras
      int t = v["t"], i = v["i"];
      // Each thread's numbers must rise by exactly one, from 0 after the initial -1, so a lost,
      // repeated or reordered event shows. How the threads interleave is left open.
      EXPECT_EQ(i, last[t] + 1);
      last[t] = i;
      ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
  }
  // 8 * 250 = 2000 broadcasts plus 8 * 5 = 40 extras make 2040.
  EXPECT_EQ(shell.front.events_for("manage").size(), size_t(kThreads * kEach + kThreads * (kEach / 50)));
}

}  // namespace
}  // namespace brindor::shell
