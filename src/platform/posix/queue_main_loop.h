#pragma once
// The main loop of a headless process: a queue of jobs run in order on the
// thread that called run().
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/main_loop.h"

namespace brindor::platform::posix {

class QueueMainLoop final : public MainLoop {
 public:
  int run() override;
  bool post(std::function<void()> job) override;
  void quit(int status) override;
  bool is_main_thread() const override;
  bool is_running() const override;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::optional<int> quit_status_;
  bool running_ = false;
  bool ended_ = false;
  std::thread::id owner_;
};

}  // namespace brindor::platform::posix
