#pragma once
// A sleeper for the silence clock that wakes only when the test has moved
// the manual clock past its deadline (or released it for good).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/silence_watch.h"
#include "util/time.h"

namespace brindor::testing {

class SteppedSleeper final : public audio::Sleeper {
 public:
  explicit SteppedSleeper(util::ManualClock& clock) : clock_(clock) {}
  void sleep_until(util::Instant deadline) override {
    std::unique_lock lock(mu_);
    ++sleeps_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ || clock_.monotonic() >= deadline; });
  }
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // True once the clock threads have gone to sleep `n` times in all.
  bool wait_sleeps(int n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return sleeps_ >= n; });
  }

 private:
  util::ManualClock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  int sleeps_ = 0;
  bool released_ = false;
};

}  // namespace brindor::testing
