#pragma once
// A built shell over the headless front end, its event loop running on a
// thread of its own (that thread is the shell's main thread).
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/queue_main_loop.h"
#include "shell/app.h"
#include "shell/headless_front_end.h"

namespace brindor::shell {
// Readable failures.
void PrintTo(const Payload& payload, std::ostream* out);
void PrintTo(const InvokeReply& reply, std::ostream* out);
}  // namespace brindor::shell

namespace brindor::shell::test {

// "exit_requested 3", "exit 3", "reopen visible" / "reopen hidden".
std::string describe(const RunEvent& event);
// "created", "focused", "unfocused", "close_requested", "destroyed".
std::string describe(const WindowEvent& event);

class RunningShell {
 public:
  RunningShell() = default;
  ~RunningShell();

  // Builds; the test fails at once when building fails.
  void build(Builder& builder, BuildContext context = {});
  // Runs the loop on its own thread; `on_event` sees every run event after it is recorded.
  void start(std::function<void(AppHandle, const RunEvent&)> on_event = {});
  // Waits until the main thread has run everything posted before this call.
  void drain();
  // drain(), repeated past the shell's own follow-up posts (a close posts its
  // destroy, which posts its event: two deep).
  void settle();
  // Asks for exit and answers what run returned.
  int stop(int code = 0);
  // Waits for run to return on its own.
  int wait();

  AppHandle handle() const { return app->handle(); }
  std::vector<std::string> run_events() const;

  platform::posix::QueueMainLoop loop;
  HeadlessFrontEnd front;
  std::optional<App> app;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> run_events_;
  std::thread main_;
  std::future<int> code_;
  std::optional<int> result_;
};

// Records window events as "label: kind".
struct WindowEventLog {
  void add(const std::string& label, const WindowEvent& event);
  std::vector<std::string> entries() const;
  mutable std::mutex mu;
  std::vector<std::string> items;
};

}  // namespace brindor::shell::test
