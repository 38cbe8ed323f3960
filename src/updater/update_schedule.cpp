/*
 * Repeats a ping on a timer, one tick at a time. run_chain schedules the first Chain::tick, tick
 * gives run_once a callback, and that callback reaches Chain::ended, which logs the result and
 * schedules the next tick; so the next wait begins only when a tick has been settled. Within a
 * tick the ping and its deadline share one Settle, and its atomic flag decides which of them
 * reports.
 */
#include "updater/update_schedule.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/bundle.h"
#include "updater/updater_flow.h"
#include "util/log.h"

namespace brindor::updater::schedule {

namespace {

constexpr std::string_view kTarget = "brindor::update_schedule";
constexpr std::string_view kEvent = "check_updates";
constexpr std::string_view kShellGone = "the application has ended";
constexpr std::string_view kPingThread = "update-ping";

// The first of the ping's end and its deadline settles the tick; the other finds it settled.
class Settle {
 public:
  explicit Settle(std::function<void(Tick)> done) : done_(std::move(done)) {}
  void with(Tick tick) {
    // exchange returns the old value, so just one caller sees false and runs done_. With the
    // default 60 s timeout, a ping that answers after 70 s finds TimedOut delivered and its Ran is
    // dropped.
    if (settled_.exchange(true, std::memory_order_acq_rel)) return;
    done_(tick);
  }

 private:
  std::atomic<bool> settled_{false};
  std::function<void(Tick)> done_;
};

// The chain's state, shared by its scheduled jobs.
struct Chain : std::enable_shared_from_this<Chain> {
  std::shared_ptr<Timer> timer;
  Task task;
  Schedule schedule;

  void tick() {
    // The callback and the scheduled jobs hold the chain by shared_from_this; run_chain keeps no
    // reference, so these captures are what keep it alive between ticks.
    run_once(timer, task, schedule.run_timeout, [self = shared_from_this()](Tick result) { self->ended(result); });
  }
  void ended(Tick result) {
    util::log::info(kTarget, "updater: scheduled check {}", tick_name(result));
    if (!schedule.reschedule(result)) return;
    // With the defaults, a first tick that starts at 30 s and times out at 90 s puts the second at
    // about 3690 s.
    timer->after(schedule.interval, [self = shared_from_this()] { self->tick(); });
  }
};

}  // namespace

std::string_view tick_name(Tick tick) {
  switch (tick) {
    case Tick::Ran: return "Ran";
    case Tick::Skipped: return "Skipped";
    case Tick::Failed: return "Failed";
    case Tick::TimedOut: return "TimedOut";
    case Tick::Panicked: return "Panicked";
  }
  return "Panicked";
}

bool always_reschedule(Tick) { return true; }

// ---------------------------------------------------------------- timers

void RuntimeTimer::after(Duration delay, std::function<void()> job) {
  if (auto runtime = runtime_.lock()) (void)runtime->run_after(delay, std::move(job));
}

void RuntimeTimer::spawn(std::function<void()> job) {
  // The blocking pool: a ping that hangs holds one of its threads, never the loop.
  if (auto runtime = runtime_.lock()) runtime->spawn_blocking(std::move(job));
}

ManualTimer::~ManualTimer() { stop(); }

void ManualTimer::after(Duration delay, std::function<void()> job) {
  std::lock_guard lock(mu_);
  // A negative delay counts as zero, so a job is never due before now_. `order` settles ties: of
  // two jobs due together, the one scheduled first runs first.
  jobs_.push_back(Job{now_ + std::max(delay, Duration::zero()), next_order_++, std::move(job)});
}

void ManualTimer::spawn(std::function<void()> job) {
  auto thread = util::spawn_named(std::string(kPingThread), std::move(job));
  // Without a thread the ping does not run, and run_once's tick then ends through its deadline.
  if (!thread) return;
  std::lock_guard lock(mu_);
  spawned_.push_back(std::move(*thread));
}

void ManualTimer::advance(Duration by) {
  std::unique_lock lock(mu_);
  const Duration until = now_ + by;
  for (;;) {
    auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == jobs_.end() || next->due > until) break;
    // The clock stops at the job's own due time, so an after() made inside it counts from there
    // and not from `until`. In advance(31 s) from 0, a job due at 30 s that schedules another in 1
    // s sees that one run too, at 31 s.
    now_ = next->due;
    auto run = std::move(next->run);
    jobs_.erase(next);
    // The job may call after(), which locks mu_ itself, so it runs unlocked. It was moved out and
    // erased beforehand because jobs_ can change meanwhile.
    lock.unlock();
    run();
    lock.lock();
  }
  now_ = until;
}

Duration ManualTimer::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

size_t ManualTimer::pending() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void ManualTimer::stop() {
  std::vector<Job> dropped;
  std::vector<util::JoinHandle> threads;
  {
    std::lock_guard lock(mu_);
    // The swap happens under the lock and the joins outside it: a ping finishing now may still
    // reach after(), which needs mu_, and joining it with the lock held would deadlock.
    dropped.swap(jobs_);
    threads.swap(spawned_);
  }
  for (auto& t : threads) (void)t.join();
}

// ---------------------------------------------------------------- the tick and the chain

void run_once(const std::shared_ptr<Timer>& timer, const Task& task, Duration run_timeout,
              std::function<void(Tick)> done) {
  // An empty `busy` counts as not busy. A skipped tick calls `done` on the calling thread, before
  // run_once returns.
  if (task.busy && task.busy()) {
    done(Tick::Skipped);
    return;
  }
  auto settle = std::make_shared<Settle>(std::move(done));
  timer->spawn([settle, ping = task.ping] {
    Tick result = Tick::Panicked;
    try {
      result = ping() ? Tick::Ran : Tick::Failed;
    } catch (...) {
      result = Tick::Panicked;
    }
    settle->with(result);
  });
  // This job is not cancelled when the ping ends first; it fires later and finds the tick settled.
  timer->after(run_timeout, [settle] { settle->with(Tick::TimedOut); });
}

void run_chain(std::shared_ptr<Timer> timer, Task task, Schedule schedule) {
  auto chain = std::make_shared<Chain>();
  chain->timer = std::move(timer);
  chain->task = std::move(task);
  chain->schedule = std::move(schedule);
  // Covers a caller that cleared the predicate: calling an empty std::function in `ended` would
  // throw.
  if (!chain->schedule.reschedule) chain->schedule.reschedule = always_reschedule;
  chain->timer->after(chain->schedule.first_delay, [chain] { chain->tick(); });
}

// ---------------------------------------------------------------- the application's pinger

bool polls_for_updates(std::string_view bundle_id) {
  if (bundle_id == core::bundle::kAuditId) return false;
  if (bundle_id.size() < 4) return true;
  return !bundle_id.ends_with(".dev");
}

Ping check_updates_ping(const shell::AppHandle& app) {
  return [weak = shell::WeakAppHandle(app)]() -> std::expected<void, std::string> {
    auto app = weak.lock();
    // The error makes the tick Failed, which always_reschedule still follows with another.
    if (!app) return std::unexpected(std::string(kShellGone));
    app->emit(kEvent, shell::Payload(util::Json{{"manual", false}}));
    return {};
  };
}

bool spawn_update_pinger(const shell::AppHandle& app, const std::shared_ptr<util::Runtime>& runtime,
                         const std::shared_ptr<flow::UpdaterFlow>& state) {
  if (!runtime || !state) return false;
  Task task{[state] { return state->busy.load(std::memory_order_acquire); }, check_updates_ping(app)};
  auto timer = std::make_shared<RuntimeTimer>(runtime);
  runtime->spawn([timer, task = std::move(task)]() mutable { run_chain(timer, std::move(task), Schedule{}); });
  return true;
}

}  // namespace brindor::updater::schedule
