#pragma once
// The update pinger: asks the updater page for its automatic check 30 s
// after the start and then an hour after each tick has ended, for as long as
// the process lives. It never checks by itself: each ping is the event
// "check_updates" {"manual": false} to every window.
//
//   if (schedule::polls_for_updates(core::paths::bundle_id())) schedule::spawn_update_pinger(app, runtime, flow);
//
// The waits and the ping tasks run on a `Timer`: the runtime's in the
// application, a `ManualTimer` on a virtual clock in tests. A tick reads
// `busy` and, when clear, runs the ping as a task of its own that is
// abandoned (its late answer dropped) once the run timeout has passed.
//
// A chain of jobs on a schedule::Timer (RuntimeTimer over the runtime's timers and blocking pool in the
// application, ManualTimer on a virtual clock in tests); each tick reads busy and runs the ping
// (check_updates_ping, "check_updates" through a weak AppHandle) as a task of its own whose late answer is
// dropped after the run timeout. The launch starts it once when polls_for_updates says so (production builds
// only).
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "util/runtime.h"
#include "util/thread.h"

namespace brindor::updater::flow {
class UpdaterFlow;
}

namespace brindor::updater::schedule {

using Duration = std::chrono::steady_clock::duration;

// What one tick came to; its text form is the variant's name.
enum class Tick { Ran, Skipped, Failed, TimedOut, Panicked };
std::string_view tick_name(Tick tick);

// Asked after every tick whether to go on: always.
bool always_reschedule(Tick tick);

struct Schedule {
  Duration first_delay = std::chrono::seconds(30);
  Duration interval = std::chrono::seconds(3600);  // from the end of one tick to the start of the next
  Duration run_timeout = std::chrono::seconds(60);
  std::function<bool(Tick)> reschedule = always_reschedule;
};

// Where the pinger waits and runs its pings. Thread-safe.
class Timer {
 public:
  virtual ~Timer() = default;
  // Runs `job` once `delay` has passed.
  virtual void after(Duration delay, std::function<void()> job) = 0;
  // Runs `job` as a task of its own; it may block for as long as it likes.
  virtual void spawn(std::function<void()> job) = 0;
};

// The shared runtime's timers, and its blocking pool for the pings. Holds
// the runtime weakly: once it is gone nothing more is scheduled.
class RuntimeTimer final : public Timer {
 public:
  explicit RuntimeTimer(std::weak_ptr<util::Runtime> runtime) : runtime_(std::move(runtime)) {}
  void after(Duration delay, std::function<void()> job) override;
  void spawn(std::function<void()> job) override;

 private:
  std::weak_ptr<util::Runtime> runtime_;
};

// A virtual clock that moves only when told to. `advance` runs every job due
// by the new time, in time order, on the calling thread (a job scheduled by
// a job runs in the same call when it falls due); spawned jobs run on
// threads of their own.
class ManualTimer final : public Timer {
 public:
  ManualTimer() = default;
  ~ManualTimer() override;
  ManualTimer(const ManualTimer&) = delete;
  ManualTimer& operator=(const ManualTimer&) = delete;

  void after(Duration delay, std::function<void()> job) override;
  void spawn(std::function<void()> job) override;

  void advance(Duration by);
  Duration now() const;
  size_t pending() const;
  // Drops every job still scheduled and joins the spawned ones; whatever
  // they block on must be released first.
  void stop();

 private:
  struct Job {
    Duration due;
    uint64_t order;
    std::function<void()> run;
  };
  mutable std::mutex mu_;
  Duration now_{0};
  uint64_t next_order_ = 0;
  std::vector<Job> jobs_;
  std::vector<util::JoinHandle> spawned_;
};

// The ping: one emit of the event; an error's text when it could not be sent.
using Ping = std::function<std::expected<void, std::string>()>;

struct Task {
  std::function<bool()> busy;  // a download or an install runs
  Ping ping;
};

// One tick: Skipped while busy, else the ping on a task of its own, waited
// for until `run_timeout` after its start. `done` is called once, on
// whichever thread settles the tick.
void run_once(const std::shared_ptr<Timer>& timer, const Task& task, Duration run_timeout,
              std::function<void(Tick)> done);

// The pinger: the first delay, then ticks (each logged "updater: scheduled
// check {name}") spaced by the interval from each tick's end, while the
// schedule's predicate says so. Returns at once.
void run_chain(std::shared_ptr<Timer> timer, Task task, Schedule schedule);

// False for the audit build's identifier; true for one shorter than four
// characters; otherwise false for developer builds (".dev") and true.
bool polls_for_updates(std::string_view bundle_id);

// "check_updates" with {"manual": false} to every window, through the handle
// (held weakly, so the pinger never keeps the shell alive).
Ping check_updates_ping(const shell::AppHandle& app);

// The pinger on the shared runtime, over the update flow's `busy`; it runs
// until the process ends. False when either is missing.
bool spawn_update_pinger(const shell::AppHandle& app, const std::shared_ptr<util::Runtime>& runtime,
                         const std::shared_ptr<flow::UpdaterFlow>& state);

}  // namespace brindor::updater::schedule
