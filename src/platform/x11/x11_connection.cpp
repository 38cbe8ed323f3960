/*
 * Runs one X display on one thread, which alternates between dispatching events, running posted
 * jobs, and sleeping in poll until the socket, the eventfd or the next tick wakes it. Callers
 * queue jobs under the mutex and write to the eventfd; once the thread has ended, jobs are
 * answered with a null Display instead. Protocol errors go to an open ErrorTrap for their display
 * or to the debug log, while a lost connection sets a flag that ends the loop.
 */
#include "platform/x11/x11_connection.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "util/log.h"

namespace brindor::platform::x11 {

namespace {

constexpr std::string_view kTarget = "brindor::platform::x11";
constexpr std::string_view kProtocolError = "x11: request {} failed with error {} (resource {:#x})";
constexpr std::string_view kConnectionLost = "x11: connection to the display lost";
constexpr std::string_view kThreadFailed = "x11: connection thread could not start: {}";

// Xlib's error handler is process-wide, so the open traps are too.
struct Traps {
  std::mutex mu;
  std::vector<std::pair<Display*, ErrorTrap*>> open;
};
Traps& traps() {
  static Traps t;
  return t;
}

bool hand_to_trap(Display* display, int error_code) {
  auto& t = traps();
  std::lock_guard lock(t.mu);
  for (auto& [d, trap] : t.open) {
    if (d != display) continue;
    // Called with the lock held, so the trap's destructor cannot remove and destroy it in the
    // middle of the note.
    trap->note(error_code);
    return true;
  }
  return false;
}

// Xlib's handlers are process-wide; its defaults print and exit. A failed
// request (a requestor window gone mid-transfer) is expected here and is
// only worth a debug line; a lost connection ends that connection's thread.
int log_protocol_error(Display* display, XErrorEvent* error) {
  if (hand_to_trap(display, error->error_code)) return 0;
  util::log::debug(kTarget, kProtocolError, static_cast<int>(error->request_code),
                   static_cast<int>(error->error_code), error->resourceid);
  return 0;
}
// Returning lets Xlib go on to the display's own exit handler, on_io_error, which replaces the
// default exit of the process.
int quiet_io_error(Display*) { return 0; }

void install_process_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(log_protocol_error);
    XSetIOErrorHandler(quiet_io_error);
  });
}

Display* open_display(std::string_view display_name) {
  install_process_handlers();
  const std::string name(display_name);
  // A null name makes Xlib use the DISPLAY environment variable. The string copy is there because
  // a string_view need not end in a null byte.
  return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);  // earlier requests' errors are not this trap's
  auto& t = traps();
  std::lock_guard lock(t.mu);
  t.open.emplace_back(display_, this);
}

ErrorTrap::~ErrorTrap() {
  auto& t = traps();
  std::lock_guard lock(t.mu);
  std::erase_if(t.open, [this](const auto& entry) { return entry.second == this; });
}

std::optional<int> ErrorTrap::caught() {
  // Requests are buffered and their errors arrive later, so only after this round trip has the
  // handler seen every failure up to here.
  XSync(display_, False);
  return first_;
}

void ErrorTrap::note(int error_code) {
  if (!first_) first_ = error_code;
}

bool server_answers(std::string_view display_name) {
  Display* display = open_display(display_name);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

std::unique_ptr<X11Connection> X11Connection::open(std::string_view display_name, std::string thread_name,
                                                   ConnectionHooks hooks) {
  Display* display = open_display(display_name);
  if (!display) return nullptr;
  std::unique_ptr<X11Connection> conn(new X11Connection(display, std::move(hooks)));
  // Set before the thread starts, so that a connection lost during setup already reaches this
  // object. The raw pointers here and in the thread stay valid because the destructor joins before
  // the members go.
  XSetIOErrorExitHandler(display, &X11Connection::on_io_error, conn.get());
  auto thread = util::spawn_named(std::move(thread_name), [self = conn.get()] { self->run(); });
  if (!thread) {
    util::log::warn(kTarget, kThreadFailed, thread.error().message);
    return nullptr;  // the destructor closes the display; no thread to join
  }
  conn->thread_ = std::move(*thread);
  return conn;
}

X11Connection::X11Connection(Display* display, ConnectionHooks hooks)
    : display_(display), hooks_(std::move(hooks)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11Connection::~X11Connection() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  // Wakes a thread sleeping in poll, which would otherwise notice stopping_ only at its next event
  // or tick.
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
  // The join comes before the close because the thread uses the display until run() returns.
  if (thread_.joinable()) thread_.join();
  if (!lost_.load()) {
    XCloseDisplay(display_);
    return;
  }
  // Xlib cannot close a display whose connection broke mid-request (it waits
  // on its own lock forever); only the socket is given back.
  ::close(ConnectionNumber(display_));
}

void X11Connection::post(Job job) {
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      jobs_.push_back(std::move(job));
      job = nullptr;
    }
  }
  // Still set only when the thread has ended. The job then runs on the caller's thread, outside
  // the lock, and a waiting call() gets nullopt.
  if (job) {
    job(nullptr);
    return;
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

void X11Connection::on_io_error(Display*, void* self) {
  // Xlib marks the display dead when this returns; the thread notices.
  if (!static_cast<X11Connection*>(self)->lost_.exchange(true)) util::log::warn(kTarget, kConnectionLost);
}

void X11Connection::dispatch_pending() {
  // The flag is tested on each pass because reading or handling an event can itself discover the
  // loss. XPending guards XNextEvent, which would block on an empty queue.
  while (!lost_.load() && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (hooks_.on_event) hooks_.on_event(display_, event);
  }
}

void X11Connection::sync_and_dispatch() {
  XSync(display_, False);
  dispatch_pending();
}

bool X11Connection::wait_readable(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    uint64_t count = 0;
    // Reading resets the eventfd's counter; left unread, it would make every later poll return at
    // once.
    [[maybe_unused]] auto read = ::read(wake_.get(), &count, sizeof count);
  }
  return ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

bool X11Connection::pump_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  XFlush(display_);
  for (;;) {
    dispatch_pending();
    // Tested after dispatching and before the deadline, so an event that has already arrived still
    // counts when time has just run out.
    if (done()) return true;
    if (lost_.load()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The cast rounds down, so 0.4 ms left would become a zero timeout and a busy loop; the extra
    // millisecond makes it wait 1 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

void X11Connection::fail_queued_jobs() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job(nullptr);
}

void X11Connection::run() {
  if (hooks_.setup) hooks_.setup(display_);
  auto next_tick = std::chrono::steady_clock::now() + hooks_.tick;
  for (;;) {
    dispatch_pending();
    std::deque<Job> jobs;
    {
      std::lock_guard lock(mu_);
      if (stopping_ || lost_.load()) break;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) {
      // A job earlier in the batch may have lost the connection. The remaining ones still have to
      // be answered, or their callers would wait forever in call().
      if (lost_.load()) {
        job(nullptr);
        continue;
      }
      job(display_);
    }
    if (lost_.load()) break;
    XFlush(display_);
    // Ticks are reached only on a pass without jobs, so a steady stream of jobs delays on_tick.
    if (!jobs.empty()) continue;  // a job may have queued events or more jobs
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      if (hooks_.on_tick) hooks_.on_tick(display_);
      // Counted from now rather than from the missed time, so a long job is followed by one tick
      // and not a burst.
      next_tick = now + hooks_.tick;
      continue;
    }
    wait_readable(std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now) +
                  std::chrono::milliseconds(1));
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;  // from here post() answers every job itself
  }
  // Draining after ended_ is set leaves no gap: a job queued before the flag is answered here, and
  // a later one by post().
  fail_queued_jobs();
}

}  // namespace brindor::platform::x11
