#pragma once
// A model clock for the HUD's controller shadow that the test moves: delayed
// jobs run when the clock passes their time, in the order of their due times,
// on the thread that moves it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "hud/shadow.h"

namespace brindor::testing {

class SteppedTiming {
 public:
  hud::controller::shadow::Timing timing() {
    return hud::controller::shadow::Timing{.now_ms = [this] { return now(); },
                                           .after = [this](uint64_t delay, std::function<void()> job) {
                                             std::lock_guard lock(mu_);
                                             jobs_.emplace(now_ + delay, std::move(job));
                                           }};
  }
  uint64_t now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void advance(uint64_t ms) {
    const uint64_t target = now() + ms;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu_);
        auto first = jobs_.begin();
        if (first == jobs_.end() || first->first > target) break;
        now_ = std::max(now_, first->first);
        job = std::move(first->second);
        jobs_.erase(first);
      }
      job();
    }
    std::lock_guard lock(mu_);
    now_ = target;
  }

 private:
  std::mutex mu_;
  uint64_t now_ = 0;
  std::multimap<uint64_t, std::function<void()>> jobs_;
};

}  // namespace brindor::testing
