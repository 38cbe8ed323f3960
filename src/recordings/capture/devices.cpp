/*
 * Calls a function periodically on a detached thread that shares a stop flag with the returned
 * Ticker, so dropping the Ticker neither joins the thread nor waits for a tick already under way.
 */
#include "recordings/capture/devices.h"

#include <chrono>
#include <thread>

#include "util/thread.h"

namespace brindor::recordings::capture {

namespace {
constexpr const char* kTickThread = "recordings-tick";
}

std::unique_ptr<Ticker> start_ticker(uint64_t period_ms, std::function<void()> on_tick) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto body = [stop, period_ms, on_tick = std::move(on_tick)] {
    while (!stop->load(std::memory_order_acquire)) {
      // The first tick comes one full period after the start.
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
      if (stop->load(std::memory_order_acquire)) return;
      on_tick();
    }
  };
  if (auto thread = util::spawn_named(kTickThread, std::move(body))) thread->detach();
  return std::make_unique<Ticker>(std::move(stop));
}

}  // namespace brindor::recordings::capture
