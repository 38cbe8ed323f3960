#pragma once
// One X connection and the one thread that uses it. Xlib is not shared
// between threads here: every facility that talks to the server posts its
// work to a connection thread and waits for the answer.
//
//   auto conn = X11Connection::open(":7", "x11-desktop", {});
//   auto root = conn->call<Window>([](Display* d) { return DefaultRootWindow(d); });
//
// A job runs on the thread with the Display; between jobs the thread reads
// events and hands each to the `on_event` the connection was opened with.
// A job may wait for events itself through pump_until (the pasteboard's
// reads do), which keeps handing other events to `on_event` meanwhile.
// When the server goes away the thread ends; call() then answers nullopt.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/thread.h"
#include "util/unique_fd.h"

namespace brindor::platform::x11 {

struct ConnectionHooks {
  // Runs first on the thread, before any job (selecting events, windows).
  std::function<void(Display*)> setup;
  std::function<void(Display*, XEvent&)> on_event;
  // Runs about every `tick` while the thread waits (time-outs of transfers).
  std::function<void(Display*)> on_tick;
  std::chrono::milliseconds tick{500};
};

// Inside a job: catches the protocol errors of this display's requests
// between its construction and caught() (which syncs first), instead of
// the process-wide handler's debug line. One trap per display at a time.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // The first error code seen, after a round trip; nullopt when none.
  std::optional<int> caught();
  void note(int error_code);

 private:
  Display* display_;
  std::optional<int> first_;
};

// Answers whether a server answers at `display_name` (opens and closes a connection).
bool server_answers(std::string_view display_name);

class X11Connection {
 public:
  // nullopt when no server answers or the thread cannot start.
  static std::unique_ptr<X11Connection> open(std::string_view display_name, std::string thread_name,
                                             ConnectionHooks hooks);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Runs `job` on the connection's thread and answers its result; nullopt
  // once the connection is gone. Never call from inside a job.
  template <class R>
  std::optional<R> call(std::function<R(Display*)> job) {
    auto promise = std::make_shared<std::promise<std::optional<R>>>();
    auto answer = promise->get_future();
    post([promise, job = std::move(job)](Display* display) {
      if (!display) {
        promise->set_value(std::nullopt);
        return;
      }
      promise->set_value(job(display));
    });
    return answer.get();
  }

  // Inside a job: reads and dispatches events until `done` answers true
  // (true) or `deadline` passes or the server goes away (false).
  bool pump_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

  // Inside a job: the pending events dispatched, after a round trip, so
  // everything the server did before this call has been seen.
  void sync_and_dispatch();


 private:
  using Job = std::function<void(Display*)>;  // null Display: the connection is gone
  X11Connection(Display* display, ConnectionHooks hooks);
  void post(Job job);
  void run();
  void dispatch_pending();
  bool wait_readable(std::chrono::milliseconds timeout);
  void fail_queued_jobs();
  static void on_io_error(Display* display, void* self);

  Display* display_;
  ConnectionHooks hooks_;
  util::UniqueFd wake_;
  std::mutex mu_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool ended_ = false;
  std::atomic<bool> lost_{false};
  util::JoinHandle thread_;
};

}  // namespace brindor::platform::x11
