// The update pinger on a virtual clock with a scripted emit: when the pings
// go out, what a tick logs, and that a stuck, failing or throwing emit only
// shows in its tick.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "core/bundle.h"
#include "support/eventually.h"
#include "updater/update_schedule.h"
#include "util/log.h"

namespace brindor::updater::schedule {
namespace {

using namespace std::chrono_literals;
using brindor::testing::eventually;

enum class Answer { Ok, Fail, Throw, Block };

// The emit seam: each call takes the next scripted answer (Ok once the script
// is out) and records the virtual time it was called at; Block waits until
// the test releases it.
class ScriptedEmit {
 public:
  ScriptedEmit(std::shared_ptr<ManualTimer> timer, std::deque<Answer> script)
      : timer_(std::move(timer)), script_(std::move(script)) {}

  Ping ping() {
    return [this]() -> std::expected<void, std::string> {
      Answer answer = Answer::Ok;
      {
        std::lock_guard lock(mu_);
        calls_.push_back(timer_->now());
        if (!script_.empty()) {
          answer = script_.front();
          script_.pop_front();
        }
        cv_.notify_all();
      }
      switch (answer) {
        case Answer::Ok: return {};
        case Answer::Fail: return std::unexpected(std::string("the bus refused"));
        case Answer::Throw: throw std::runtime_error("the emit broke");
        case Answer::Block: {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return released_; });
          return {};
        }
      }
      return {};
    };
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<Duration> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool wait_calls(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
  }

 private:
  std::shared_ptr<ManualTimer> timer_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Answer> script_;
  std::vector<Duration> calls_;
  bool released_ = false;
};

class Pinger : public ::testing::Test {
 protected:
  void SetUp() override { util::log::install({log}); }
  void TearDown() override {
    if (emit) emit->release();
    timer->stop();  // joins the pings and drops the chain's jobs
    util::log::install({});
  }

  void start(std::deque<Answer> script, Schedule schedule = {}) {
    emit = std::make_unique<ScriptedEmit>(timer, std::move(script));
    run_chain(timer, Task{[this] { return busy.load(); }, emit->ping()}, std::move(schedule));
  }
  std::vector<std::string> ticks() const {
    std::vector<std::string> out;
    for (const auto& m : log->messages()) {
      if (m.starts_with("updater: scheduled check ")) out.push_back(m);
    }
    return out;
  }
  // Waits (in real time, for the ping's own thread) until `n` ticks have been logged.
  bool wait_ticks(size_t n) {
    return eventually([&] { return ticks().size() >= n; });
  }

  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::unique_ptr<ScriptedEmit> emit;
  std::atomic<bool> busy{false};
};

TEST_F(Pinger, FirstPingAt30sAndTheNextAnHourAfterTheTickEnded) {
  // The first ping takes 20 s of virtual time, so its tick ends at 50 s.
  start({Answer::Block});
  timer->advance(29s);
  EXPECT_TRUE(emit->calls().empty());
  timer->advance(1s);
  ASSERT_TRUE(emit->wait_calls(1));
  timer->advance(20s);
  EXPECT_TRUE(ticks().empty());
  emit->release();
  ASSERT_TRUE(wait_ticks(1));
  EXPECT_EQ(ticks(), std::vector<std::string>{"updater: scheduled check Ran"});

  timer->advance(3599s);  // 3,649 s: an hour after the first tick's start, not its end
  EXPECT_EQ(emit->calls().size(), 1u);
  timer->advance(1s);
  ASSERT_TRUE(emit->wait_calls(2));
  ASSERT_TRUE(wait_ticks(2));
  EXPECT_EQ(emit->calls(), (std::vector<Duration>{30s, 3650s}));
}

TEST_F(Pinger, ABusyTickIsSkippedWithoutAPingAndNotRetriedEarly) {
  busy = true;
  start({});
  timer->advance(30s);  // a skipped tick settles on the calling thread
  EXPECT_EQ(ticks(), std::vector<std::string>{"updater: scheduled check Skipped"});
  EXPECT_TRUE(emit->calls().empty());
  busy = false;
  timer->advance(3599s);
  EXPECT_TRUE(emit->calls().empty());
  timer->advance(1s);
  ASSERT_TRUE(wait_ticks(2));
  EXPECT_EQ(emit->calls(), std::vector<Duration>{3630s});
  EXPECT_EQ(ticks().back(), "updater: scheduled check Ran");
}

TEST_F(Pinger, AnEmitThatNeverCompletesIsAbandonedAt60sAndTheNextTickStillComes) {
  start({Answer::Block});
  timer->advance(30s);
  ASSERT_TRUE(emit->wait_calls(1));
  timer->advance(59s);
  EXPECT_TRUE(ticks().empty());
  timer->advance(1s);  // the deadline settles the tick on the calling thread
  EXPECT_EQ(ticks(), std::vector<std::string>{"updater: scheduled check TimedOut"});

  timer->advance(3599s);
  EXPECT_EQ(emit->calls().size(), 1u);
  timer->advance(1s);
  ASSERT_TRUE(wait_ticks(2));
  EXPECT_EQ(emit->calls(), (std::vector<Duration>{30s, 3690s}));
  EXPECT_EQ(ticks().back(), "updater: scheduled check Ran");

  // The stuck ping's late end changes nothing.
  emit->release();
  timer->stop();
  EXPECT_EQ(ticks().size(), 2u);
}

TEST_F(Pinger, WhatAPingCameToIsItsTicksWord) {
  struct Case {
    Answer answer;
    const char* line;
  };
  const Case cases[] = {
      {Answer::Ok, "updater: scheduled check Ran"},
      {Answer::Fail, "updater: scheduled check Failed"},
      {Answer::Throw, "updater: scheduled check Panicked"},
  };
  for (const auto& c : cases) {
    auto own = std::make_shared<ManualTimer>();
    auto log_of_case = std::make_shared<util::log::CaptureSink>();
    util::log::install({log_of_case});
    ScriptedEmit e(own, {c.answer});
    run_chain(own, Task{[] { return false; }, e.ping()}, Schedule{});
    own->advance(30s);
    EXPECT_TRUE(eventually([&] { return log_of_case->contains("scheduled check"); })) << c.line;
    EXPECT_EQ(log_of_case->messages(), std::vector<std::string>{c.line}) << c.line;
    own->stop();
  }
}

TEST_F(Pinger, APredicateThatSaysStopEndsThePinger) {
  Schedule once;
  once.reschedule = [](Tick) { return false; };
  busy = true;
  start({}, once);
  timer->advance(30s);
  EXPECT_EQ(ticks(), std::vector<std::string>{"updater: scheduled check Skipped"});
  EXPECT_EQ(timer->pending(), 0u);
  EXPECT_TRUE(always_reschedule(Tick::Panicked));
}

TEST(PollsForUpdates, OnlyReleaseBuildsPoll) {
  struct Case {
    std::string_view id;
    bool polls;
  };
  const Case cases[] = {
      {core::bundle::kDeveloperId, false},
      {core::bundle::kAuditId, false},
      {core::bundle::kProductionId, true},
      {"abc", true},
      {"com.example.audit", true},  // not the audit build's identifier
      {"x.dev", false},
  };
  for (const auto& c : cases) EXPECT_EQ(polls_for_updates(c.id), c.polls) << c.id;
}

}  // namespace
}  // namespace brindor::updater::schedule
