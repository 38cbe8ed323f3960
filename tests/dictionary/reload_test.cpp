// The reload task with a recording host: bursts collapse into one restart for
// the newest generation, a restart waits for the recorder to be idle, and a
// failed restart is logged and waits for the next change.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "dict_fixture.h"
#include "dictionary/reload.h"
#include "util/thread.h"

namespace brindor::dictionary::testing {
namespace {

// Each gate is open or shut; the task blocks at a shut gate. The host records
// the generation published when each restart ran.
class RecordingHost final : public reload::Host {
 public:
  // The host keeps a reference to the sender, so each restart can read the generation published at
  // that moment rather than one handed over by the task.
  explicit RecordingHost(const GenerationSender& sender) : sender_(sender) {}

  void wait_until_recorder_idle() override {
    std::unique_lock lock(mu_);
    // Counted before blocking, so wait_for_idle_waits(1) returns while the task still stands at
    // the shut gate.
    ++idle_waits_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return recorder_idle_; });
  }
  std::expected<void, std::string> restart_inference() override {
    std::unique_lock lock(mu_);
    // Recorded before waiting for the gate, so wait_for_restarts can return while the restart is
    // still under way. A restart that goes on to fail is in the list too.
    restarts_.push_back(sender_.current());
    changed_.notify_all();
    changed_.wait(lock, [&] { return restart_open_; });
    if (fail_) return std::unexpected(std::string("respawn failed"));
    return {};
  }

  void set_recorder_idle(bool idle) { set([&] { recorder_idle_ = idle; }); }
  void set_restart_open(bool open) { set([&] { restart_open_ = open; }); }
  void set_fail(bool fail) { set([&] { fail_ = fail; }); }
  void wait_for_idle_waits(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return idle_waits_ >= n; });
  }
  void wait_for_restarts(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return restarts_.size() >= n; });
  }
  std::vector<int64_t> restarts() {
    std::lock_guard lock(mu_);
    return restarts_;
  }

 private:
  template <class F>
  void set(F change) {
    // The task and the test wait on one condition variable with different predicates, so a change
    // is made under the lock and then wakes every waiter.
    std::lock_guard lock(mu_);
    change();
    changed_.notify_all();
  }

  const GenerationSender& sender_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool recorder_idle_ = true;
  bool restart_open_ = true;
  bool fail_ = false;
  size_t idle_waits_ = 0;
  std::vector<int64_t> restarts_;
};

struct Task {
  // Publishing starts at 3, so the first send in the tests is 4. The sender stands before the host
  // because members are built in declaration order and the host binds to *sender.
  std::unique_ptr<GenerationSender> sender = std::make_unique<GenerationSender>(3);
  RecordingHost host{*sender};
  util::JoinHandle thread;

  Task() {
    // The capture subscribes on the constructing thread, before the new one runs, so a send right
    // after construction comes after the subscription.
    auto started = util::spawn_named("reload-test", [&, rx = sender->subscribe()]() mutable {
      reload::run(std::move(rx), host);
    });
    EXPECT_TRUE(started);
    if (started) thread = std::move(*started);
  }
  // Dropping the sender ends the task.
  void finish() {
    // Both gates open before the sender goes: a task blocked at a shut gate could not reach its
    // end, and join would hang.
    host.set_recorder_idle(true);
    host.set_restart_open(true);
    sender.reset();
    thread.join();
  }
};

TEST(Reload, FiftyEditsDuringATakeGiveOneRestartAfterItForTheNewestGeneration) {
  LogCapture log;
  Task task;
  task.host.set_recorder_idle(false);
  task.sender->send(4);
  // The task now stands at the idle gate because of generation 4, so 5 to 53, the other 49 of the
  // fifty edits, arrive during that wait.
  task.host.wait_for_idle_waits(1);
  for (int64_t g = 5; g <= 53; ++g) task.sender->send(g);
  EXPECT_TRUE(task.host.restarts().empty());
  task.host.set_recorder_idle(true);
  task.host.wait_for_restarts(1);
  task.finish();
  EXPECT_EQ(task.host.restarts(), std::vector<int64_t>{53});
  EXPECT_TRUE(log.contains("dictionary: generation 53; restarting inference"));
  EXPECT_FALSE(log.contains("dictionary: generation 4;"));
}

TEST(Reload, TenCommitsDuringARestartGiveExactlyOneMore) {
  LogCapture log;
  Task task;
  task.host.set_restart_open(false);
  task.sender->send(4);
  // The restart for 4 is recorded and held at its gate, so 5 to 14 land while it runs and collapse
  // into one restart for 14.
  task.host.wait_for_restarts(1);
  for (int64_t g = 5; g <= 14; ++g) task.sender->send(g);
  task.host.set_restart_open(true);
  task.host.wait_for_restarts(2);
  task.finish();
  EXPECT_EQ(task.host.restarts(), (std::vector<int64_t>{4, 14}));
}

TEST(Reload, AFailedRestartIsLoggedAndTheNextChangeRestartsAgain) {
  LogCapture log;
  Task task;
  task.host.set_fail(true);
  task.sender->send(4);
  task.host.wait_for_restarts(1);
  task.host.wait_for_idle_waits(1);
  task.sender->send(5);
  task.host.wait_for_restarts(2);
  task.finish();
  EXPECT_TRUE(log.contains("vocab: inference restart failed: respawn failed"));
  EXPECT_EQ(task.host.restarts(), (std::vector<int64_t>{4, 5}));
}

TEST(Reload, TheValueHeldAtSubscriptionNeverRestarts) {
  Task task;
  // Nothing was sent, so the one value the task could have seen is the initial 3.
  task.finish();
  EXPECT_TRUE(task.host.restarts().empty());
}

}  // namespace
}  // namespace brindor::dictionary::testing
