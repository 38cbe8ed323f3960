/*
 * Runs tasks on two groups of threads: a few that share one io_context loop, and a pool for work
 * that blocks. Spawned tasks and timer tasks pass through guarded, so an exception is logged and
 * the thread goes on. A timer lives in a shared TimerState, held by its pending handler and its
 * TimerHandle but only weakly by the runtime. Shutdown stops the loop, joins the threads and only
 * then clears the timers that remain.
 */
#include "util/runtime.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/log.h"
#include "util/runtime_asio.h"
#include "util/thread.h"

namespace brindor::util {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "brindor::util::runtime";

struct TimerState {
  explicit TimerState(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  // Atomic because cancel() may set it from another thread while a handler on the loop reads it.
  std::atomic<bool> cancelled{false};
  std::chrono::steady_clock::duration period{};
  std::function<void()> task;
};

void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(kTarget, "runtime: a task ended with an exception: {}", e.what());
  } catch (...) {
    log::error(kTarget, "runtime: a task ended with an exception");
  }
}
}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  // Keeps run() from returning while the loop has nothing to do.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<asio::thread_pool> blocking;
  std::vector<JoinHandle> threads;
  std::mutex mu;
  bool stopped = false;
  // A waiting timer's handler holds its state, and a stopped loop never runs
  // it: shutdown cancels each one still alive so the loop's end frees them,
  // and drops its task at once, which may hold the runtime's owner.
  std::vector<std::weak_ptr<TimerState>> timers;

  void track(const std::shared_ptr<TimerState>& st) {
    std::lock_guard lock(mu);
    // Expired entries are swept only when push_back would have to reallocate, so most calls skip
    // the scan and short-lived timers do not make the list grow without end.
    if (timers.size() >= 64 && timers.size() == timers.capacity()) {
      std::erase_if(timers, [](const auto& t) { return t.expired(); });
    }
    timers.push_back(st);
  }

  void cancel_timers_after_join() {
    std::vector<std::weak_ptr<TimerState>> left;
    {
      std::lock_guard lock(mu);
      // Swapped out so that the tasks are destroyed without mu held; destroying one may run its
      // owner's code.
      left.swap(timers);
    }
    for (auto& weak : left) {
      auto st = weak.lock();
      if (!st) continue;
      st->cancelled = true;
      // Clearing the task needs the joins to have happened first: a loop thread could otherwise
      // still be running it.
      st->task = nullptr;
      st->timer.cancel();
    }
  }
};

void TimerHandle::cancel() {
  if (!state_) return;
  auto* st = static_cast<TimerState*>(state_.get());
  // The flag catches a handler that is already queued, which the timer's own cancel can no longer
  // stop. A task in progress finishes, but a periodic one is not armed again.
  st->cancelled = true;
  asio::post(st->timer.get_executor(), [state = state_] { static_cast<TimerState*>(state.get())->timer.cancel(); });
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  // The guard must exist before the threads start, or run() could find no work and return at once.
  impl_->work.emplace(asio::make_work_guard(impl_->io));
  impl_->blocking = std::make_unique<asio::thread_pool>(options.blocking_threads);
  for (size_t i = 0; i < options.async_threads; ++i) {
    auto t = spawn_named("brindor-rt-" + std::to_string(i), [this] {
      for (;;) {
        try {
          // A handler's exception leaves run(), so the loop enters it again; a normal return ends
          // the thread.
          impl_->io.run();
          return;
        } catch (const std::exception& e) {
          log::error(kTarget, "runtime: a handler ended with an exception: {}", e.what());
        }
      }
    });
    if (!t) std::abort();  // the runtime is required
    impl_->threads.push_back(std::move(*t));
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->work.reset();
  // Handlers still queued on the loop are not run, whereas the join() of the blocking pool waits
  // for tasks already posted there.
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->blocking->join();
  impl_->cancel_timers_after_join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)] { guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(*impl_->blocking, [task = std::move(task)] { guarded(task); });
}

namespace {
void arm(std::shared_ptr<TimerState> st, std::chrono::steady_clock::duration delay) {
  st->timer.expires_after(delay);
  // The handler's copy of st keeps the timer alive after its TimerHandle is dropped.
  st->timer.async_wait([st](const boost::system::error_code& ec) {
    if (ec || st->cancelled) return;
    guarded(st->task);
    // Armed again only after the task returns, so runs never overlap: a 1 s period with a 300 ms
    // task starts about every 1.3 s.
    if (st->period.count() > 0 && !st->cancelled) arm(st, st->period);
  });
}
}  // namespace

TimerHandle Runtime::run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  auto st = std::make_shared<TimerState>(impl_->io);
  st->task = std::move(task);
  impl_->track(st);
  // The delay counts from when a loop thread runs arm, so a busy loop adds to it.
  asio::post(impl_->io, [st, delay] { arm(st, delay); });
  return TimerHandle(st);
}

TimerHandle Runtime::run_every(std::chrono::steady_clock::duration period, std::function<void()> task) {
  auto st = std::make_shared<TimerState>(impl_->io);
  st->task = std::move(task);
  // A period above zero is what makes the timer repeat; with zero the task runs once.
  st->period = period;
  impl_->track(st);
  asio::post(impl_->io, [st, period] { arm(st, period); });
  return TimerHandle(st);
}

asio::io_context& io_context_of(Runtime& runtime) { return runtime.impl().io; }

}  // namespace brindor::util
