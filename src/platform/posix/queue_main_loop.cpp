/*
 * Runs posted jobs one at a time, in order, on the thread that called run(), which sleeps while
 * the queue is empty. One mutex guards the queue, the quit status and the flags, but is released
 * while a job runs.
 */
#include "platform/posix/queue_main_loop.h"

#include "util/log.h"

namespace brindor::platform::posix {

int QueueMainLoop::run() {
  {
    std::lock_guard lock(mu_);
    running_ = true;
    owner_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_status_.has_value() || !jobs_.empty(); });
      // Queued jobs come before the quit status: with two jobs waiting and quit(3) called, both
      // run, then run() returns 3.
      if (jobs_.empty()) {
        running_ = false;
        ended_ = true;
        return *quit_status_;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      util::log::error("brindor::platform::main_loop", "main loop: a job ended with an exception: {}", e.what());
    }
  }
}

bool QueueMainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void QueueMainLoop::quit(int status) {
  {
    std::lock_guard lock(mu_);
    // The first status wins; later calls change nothing.
    if (!quit_status_) quit_status_ = status;
  }
  cv_.notify_all();
}

bool QueueMainLoop::is_main_thread() const {
  std::lock_guard lock(mu_);
  return running_ && owner_ == std::this_thread::get_id();
}

bool QueueMainLoop::is_running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace brindor::platform::posix
