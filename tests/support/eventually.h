#pragma once
// Waits for a condition another thread or process makes true.
//
//   ASSERT_TRUE(eventually([&] { return log->contains("started"); }));
//   EXPECT_FALSE(eventually([&] { return fired(); }, 300ms));  // nothing within 300 ms
//
// The limit only ends a wait that fails, so the default is generous: a loaded
// machine is slow. A negative check passes its own short limit. Every limit
// stretches by the run's time scale (support/time_scale.h).
#include <chrono>
#include <functional>
#include <thread>

#include "support/time_scale.h"

namespace brindor::testing {

inline constexpr std::chrono::milliseconds kEventuallyLimit{20'000};

// True as soon as `done` holds; false once `limit` has passed without it.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace brindor::testing
