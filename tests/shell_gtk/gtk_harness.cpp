/*
 * Runs shells on one GTK thread that starts with a private X server and is kept until the program
 * ends. Work reaches that thread through a locked queue, and the caller waits on a future with a
 * time limit; passing the limit ends the program. A shell is built by one job, its event loop then
 * occupies the thread as a second, and a third tears it down, so work for a living shell has to go
 * through that loop.
 */
#include "gtk_harness.h"

// Before the X headers: their macros clash with GoogleTest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/process.h"
#include "shell/kept_audio_scheme.h"
#include "support/time_scale.h"

namespace brindor::shell::gtk::testing {

namespace {
GtkDesktop* started = nullptr;
std::atomic<std::chrono::milliseconds::rep> job_limit_ms{kGtkJobLimit.count()};

// What is still queued for GLib once a shell is gone gets this long to run.
const auto kDrainLimit = brindor::testing::scaled(std::chrono::seconds(20));

// Once the future is ready, get() cannot block; it rethrows whatever the job threw, which the
// packaged task had stored.
void wait_on_gtk(std::future<void>& done, std::string_view what) {
  if (done.wait_for(GtkDesktop::job_limit()) != std::future_status::ready) GtkDesktop::stuck(what);
  done.get();
}
}  // namespace

void GtkDesktop::end_server() {
  if (started) started->server_.reset();
}

void GtkDesktop::stuck(std::string_view what) {
  const std::string reason = fmt::format(
      "the GTK thread did not {} within {} ms; the test program ends here, as no later test can use that thread", what,
      job_limit().count());
  ADD_FAILURE() << reason;
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::fflush(nullptr);
  // _Exit runs no atexit handlers and need not flush streams, so both jobs are done by hand before
  // it.
  end_server();
  std::_Exit(EXIT_FAILURE);
}

std::chrono::milliseconds GtkDesktop::job_limit() { return std::chrono::milliseconds(job_limit_ms.load()); }

void GtkDesktop::set_job_limit(std::chrono::milliseconds limit) { job_limit_ms = limit.count(); }

// The static is initialised once, so a null result is kept too: after a failed start, later calls
// return nullptr without trying again.
GtkDesktop* GtkDesktop::get() {
  static GtkDesktop* desktop = [] () -> GtkDesktop* {
    auto server = platform::testing::XvfbServer::start();
    if (!server) return nullptr;
    auto* made = new GtkDesktop(std::move(*server));  // lives as long as the program
    started = made;
    std::atexit(&GtkDesktop::end_server);
    ::setenv("DISPLAY", made->display().c_str(), 1);
    // Nothing here may reach a session bus: one autolaunched for this display
    // goes with the display at exit, and GLib answers a lost session bus with
    // SIGTERM (the file chooser's settings and files would connect to one).
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Started after the environment is set, because gtk_init_check() on that thread reads DISPLAY.
    made->thread_ = std::thread([made] { made->serve(); });
    std::unique_lock lock(made->mu_);
    if (!made->cv_.wait_for(lock, job_limit(), [made] { return made->ready_; })) stuck("initialise GTK");
    if (!made->gtk_ok_) return nullptr;
    made->thread_.detach();
    return made;
  }();
  return desktop;
}

// Initialises GTK and then takes jobs first in, first out on the same thread. The loop has no end,
// which is why get() detaches the thread rather than joining it.
void GtkDesktop::serve() {
  const bool ok = gtk_init_check(nullptr, nullptr);
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    gtk_ok_ = ok;
  }
  cv_.notify_all();
  if (!ok) return;
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the lock released: a job can last as long as a shell's whole event loop, and
    // post() must still be able to queue behind it.
    task();
  }
}

std::future<void> GtkDesktop::post(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  auto done = packaged.get_future();
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(packaged));
  }
  cv_.notify_all();
  return done;
}

// Not for use on the GTK thread itself: the job would be queued behind the caller that waits for
// it, until the limit ends the program. The same happens from another thread while a shell's loop
// is running.
void GtkDesktop::run(std::function<void()> task) {
  auto done = post(std::move(task));
  wait_on_gtk(done, "finish a job of the test");
}

// The call is recorded before it is answered, so wait_for() can return while the page still waits
// for its reply. The reply is copied out and sent after the lock is released, so answering does
// not hold up readers of the record.
void RecordingCommands::handle(InvokeCall call, AppHandle) {
  std::pair<util::Json, bool> reply{nullptr, true};
  {
    std::lock_guard lock(mu_);
    const util::Json* args = call.args();
    calls_[call.command].push_back(args ? *args : util::Json());
    if (auto it = replies_.find(call.command); it != replies_.end()) reply = it->second;
  }
  cv_.notify_all();
  if (reply.second) {
    call.responder.resolve(reply.first);
  } else {
    call.responder.reject(reply.first);
  }
}

void RecordingCommands::answer(std::string command, util::Json value, bool ok) {
  std::lock_guard lock(mu_);
  replies_[std::move(command)] = {std::move(value), ok};
}

std::vector<util::Json> RecordingCommands::calls(const std::string& command) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(command);
  return it == calls_.end() ? std::vector<util::Json>{} : it->second;
}

// Counts calls since the recorder was made, not since this wait began: if two are recorded
// already, waiting for 1 or 2 returns true at once.
bool RecordingCommands::wait_for(const std::string& command, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    auto it = calls_.find(command);
    return it != calls_.end() && it->second.size() >= count;
  });
}

GtkShell::GtkShell(GtkDesktop& desktop, Pages pages, GtkShellOptions options) : desktop_(desktop) {
  desktop_.run([&] {
    loop_ = std::make_unique<platform::gtk::GlibMainLoop>();
    GtkFrontEndOptions front_options;
    if (options.kept_audio) front_options.extra_schemes = {std::string(kKeptAudioScheme)};
    front_options.open_outside = [this, forward = options.open_outside](const std::string& address) {
      {
        std::lock_guard lock(mu_);
        opened_.push_back(address);
      }
      if (forward) forward(address);
    };
    front_ = std::make_unique<GtkFrontEnd>(std::move(front_options));
    Builder builder;
    builder.register_async_uri_scheme(
        std::string(kPageScheme), [pages = std::move(pages)](AppHandle, UriRequest request, UriResponder responder) {
          // For the origin followed by /index.html?window=manage this leaves /index.html, so
          // windows told apart by their query share one entry, and the keys of `pages` start with
          // a slash.
          std::string path = request.uri.substr(kPageOrigin.size());
          if (auto query = path.find('?'); query != std::string::npos) path.resize(query);
          auto it = pages.find(path);
          if (it == pages.end()) {
            responder.respond(UriResponse::empty(404));
            return;
          }
          UriResponse response;
          response.headers = {{"Content-Type", it->second.first}};
          response.body.assign(it->second.second.begin(), it->second.second.end());
          responder.respond(std::move(response));
        });
    if (options.kept_audio) builder.register_async_uri_scheme(std::string(kKeptAudioScheme), options.kept_audio);
    for (auto& handler : options.window_handlers) builder.on_window_event(std::move(handler));
    builder.invoke_handler(options.handler ? options.handler : commands);
    auto built = builder.build(BuildContext{"io.brindor.test", "Brindor", "1.2.3", {}}, *loop_, *front_);
    if (!built) std::abort();
    app_.emplace(std::move(*built));
    handle_.emplace(app_->handle());
  });
  auto started = std::make_shared<std::promise<void>>();
  auto is_running = started->get_future();
  // The loop runs as one long task of the GTK thread, until the test ends it.
  running_ = desktop_.post([this, started] {
    (void)handle_->run_on_main_thread([started] { started->set_value(); });
    app_->run([](AppHandle, const RunEvent&) {});
  });
  wait_on_gtk(is_running, "start the shell's event loop");
}

// The loop has to end first: the teardown job goes into the same queue and cannot start while the
// loop's job holds the thread.
GtkShell::~GtkShell() {
  handle_->exit(0);
  wait_on_gtk(running_, "end the shell's event loop when asked to exit");
  desktop_.run([&] {
    // Reverse of the order they were made in: the app was built on the front end and the loop, so
    // it goes before them.
    handle_.reset();
    app_.reset();
    front_.reset();
    loop_.reset();
    // Let WebKit finish what the destroyed views left behind.
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    bool drained = false;
    while (!drained && std::chrono::steady_clock::now() < deadline) {
      drained = !g_main_context_pending(nullptr);
      if (!drained) g_main_context_iteration(nullptr, FALSE);
    }
    if (!drained) {
      ADD_FAILURE() << "GLib still had work pending " << kDrainLimit.count() << " s after the shell was torn down";
    }
  });
}

// Goes through the shell's loop, since a job posted to the desktop would wait until that loop
// ends. The lambda may capture locals by reference because this call outlasts the job or ends the
// program. When run_on_main_thread() returns false, nothing is waited for.
void GtkShell::on_gtk(std::function<void(GtkFrontEnd&)> job) {
  std::promise<void> done;
  auto finished = done.get_future();
  if (!handle_->run_on_main_thread([&] {
        job(*front_);
        done.set_value();
      })) {
    return;
  }
  if (finished.wait_for(GtkDesktop::job_limit()) != std::future_status::ready) {
    GtkDesktop::stuck("finish a job of the test");
  }
}

std::vector<std::string> GtkShell::outside_addresses() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::optional<std::string> x_tool(const GtkDesktop& desktop, std::string_view name, std::vector<std::string> args) {
  auto program = platform::posix::find_program(name);
  if (!program) return std::nullopt;
  auto env = platform::posix::minimal_environment();
  env.emplace_back("DISPLAY", desktop.display());
  auto ran = platform::posix::run_tool(*program, std::move(args), std::move(env), std::chrono::seconds(10));
  if (!ran || ran->status.code != 0) return std::nullopt;
  return ran->output;
}

Pages blank_pages() { return {{"/index.html", {"text/html", "<!doctype html><html><body></body></html>"}}}; }

// Opens an X connection of its own, so it needs no GTK call. The window id is parsed as decimal
// digits.
bool takes_pointer_at(const GtkDesktop& desktop, const std::string& window_id, int x, int y) {
  Display* display = XOpenDisplay(desktop.display().c_str());
  if (!display) return false;
  const auto holds = [&](int kind) {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, std::stoul(window_id), kind, &count, &ordering);
    bool inside = false;
    for (int i = 0; i < count; ++i) {
      const auto& r = rects[i];
      // The far edges are outside: a rectangle at x 10 with width 5 holds 10 to 14. One matching
      // rectangle is enough, and an empty list holds no point.
      inside = inside || (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
    }
    if (rects) XFree(rects);
    return inside;
  };
  const bool taken = holds(ShapeBounding) && holds(ShapeInput);
  XCloseDisplay(display);
  return taken;
}

}  // namespace brindor::shell::gtk::testing
