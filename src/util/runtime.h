#pragma once
// The shared asynchronous runtime: a few threads running an event loop (for
// asynchronous command bodies, timers and network clients) and a larger
// blocking pool for work that may stall (files, devices, child processes).
// Asio stays out of this header; util/runtime_asio.h exposes the loop to the
// few .cpp files that speak Asio directly.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace brindor::util {

// Cancels its timer when told to; dropping the handle leaves the timer running.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<void> state) : state_(std::move(state)) {}
  void cancel();
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<void> state_;
};

class Runtime {
 public:
  struct Options {
    size_t async_threads = 4;
    size_t blocking_threads = 16;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // stops the loop and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // Runs f on the blocking pool; its result (or exception) comes through the future.
  template <class F>
  auto run_blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut;
  }

  TimerHandle run_after(std::chrono::steady_clock::duration delay, std::function<void()> task);
  // Runs task every period, first after one period, until cancelled or shut down.
  TimerHandle run_every(std::chrono::steady_clock::duration period, std::function<void()> task);

  // Stops accepting work, cancels timers, joins the threads. Idempotent.
  void shutdown();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindor::util
