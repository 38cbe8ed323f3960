/*
 * Checks how a one-worker pool with a bounded queue behaves when it is destroyed during a job,
 * destroyed by its own worker, or offered more jobs than it can hold. Jobs block on futures that
 * the test releases, so the order of events does not depend on sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/bounded_pool.h"

namespace brindor::shell {
namespace {

TEST(BoundedPool, DestructionWaitsForTheRunningJob) {
  std::promise<void> started, gate;
  auto gate_open = gate.get_future().share();
  std::atomic<bool> finished{false};
  bool finished_when_destroyed = false;
  auto pool = std::make_unique<BoundedPool>("test-pool", 1, 4);
  ASSERT_TRUE(pool->try_submit([&] {
    started.set_value();
    gate_open.wait();
    finished = true;
  }));
  // The pool may go only once the job is running, because a job still queued could be dropped
  // instead of waited for.
  started.get_future().wait();
  std::thread destroyer([&] {
    pool.reset();
    finished_when_destroyed = finished.load();
  });
  gate.set_value();
  destroyer.join();
  EXPECT_TRUE(finished_when_destroyed);
}

// Sets its promise when the last copy of the job holding it goes.
struct ReleaseMarker {
  explicit ReleaseMarker(std::promise<void>* released) : released(released) {}
  ~ReleaseMarker() { released->set_value(); }
  std::promise<void>* released;
};

TEST(BoundedPool, APoolDestroyedFromItsOwnWorkerDropsWhatIsQueuedWithoutDeadlock) {
  auto slot = std::make_shared<std::unique_ptr<BoundedPool>>(std::make_unique<BoundedPool>("test-pool", 1, 4));
  std::promise<void> queued, released;
  auto queued_in = queued.get_future().share();
  std::atomic<bool> queued_ran{false};
  // The job's copy of slot keeps the unique_ptr alive while reset() runs, and its wait lets the
  // second job queue up behind it first.
  ASSERT_TRUE((*slot)->try_submit([slot, queued_in] {
    queued_in.wait();
    slot->reset();  // the pool ends from inside its only worker
  }));
  ASSERT_TRUE((*slot)->try_submit(
      [marker = std::make_shared<ReleaseMarker>(&released), &queued_ran] { queued_ran = true; }));
  queued.set_value();
  released.get_future().wait();  // the queued job's captures were let go
  EXPECT_FALSE(queued_ran.load());
}

TEST(BoundedPool, AFullQueueRefusesWithoutBlocking) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  BoundedPool pool("test-pool", 1, 2);
  int accepted = 0;
  // Each accepted job adds 1; a third fits only if the worker has already taken the first.
  for (int i = 0; i < 10; ++i) accepted += pool.try_submit([gate] { gate.wait(); });
  EXPECT_GE(accepted, 2);
  EXPECT_LE(accepted, 3);  // one running, two queued
  release.set_value();
}

}  // namespace
}  // namespace brindor::shell
