#pragma once
// The real desktop front end in this process: one private Xvfb and one GTK
// thread for the whole program (GTK and WebKit keep to the thread that
// initialised them), and a shell per test whose event loop runs there.
//
//   auto* desktop = GtkDesktop::get();         // nullptr: no Xvfb here (skip)
//   GtkShell shell(*desktop, pages);           // builds and runs on the GTK thread
//   shell.handle().create_window(config);
//   shell.on_gtk([&](GtkFrontEnd& front) { ... GTK calls ... });
//   shell.commands.wait_for("page_ready", 1);   // what the pages invoked
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/gtk/glib_main_loop.h"
#include "shell/app.h"
#include "shell/gtk/gtk_front_end.h"
#include "support/eventually.h"
#include "x11_session.h"

namespace brindor::shell::gtk::testing {

// How long a job on the GTK thread may take, unless a test sets its own. The
// thread serves every test of the program, so a job that outlives this leaves
// nothing after it able to run: the program then ends with the reason (see
// GtkDesktop::stuck).
inline const std::chrono::milliseconds kGtkJobLimit = brindor::testing::scaled(std::chrono::milliseconds(60'000));

class GtkDesktop {
 public:
  // Started once, on first use; nullptr when Xvfb or GTK cannot start.
  static GtkDesktop* get();
  const std::string& display() const { return server_->display(); }
  // Runs `task` on the GTK thread and waits for it, at most job_limit().
  void run(std::function<void()> task);
  // Queues `task` on the GTK thread; the future is ready once it ran.
  std::future<void> post(std::function<void()> task);
  // Fails the test with what the GTK thread did not do in time and ends the
  // program: the thread cannot be taken back, and what its job holds cannot
  // be freed while it runs.
  [[noreturn]] static void stuck(std::string_view what);
  static std::chrono::milliseconds job_limit();
  // For a test of the bound itself.
  static void set_job_limit(std::chrono::milliseconds limit);

 private:
  explicit GtkDesktop(platform::testing::XvfbServer server) : server_(std::move(server)) {}
  void serve();
  static void end_server();
  // Ended when the program exits; the GTK thread is idle by then.
  std::optional<platform::testing::XvfbServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> tasks_;
  std::thread thread_;
  bool ready_ = false;
  bool gtk_ok_ = false;
};

// What the pages called: every command with its arguments, in order. Each
// command answers with its scripted reply, or null.
class RecordingCommands final : public CommandHandler {
 public:
  void handle(InvokeCall call, AppHandle app) override;
  // Scripted replies: a value, or (ok false) an error value.
  void answer(std::string command, util::Json value, bool ok = true);
  std::vector<util::Json> calls(const std::string& command) const;
  // Waits until `command` was called `count` times; false after the timeout.
  bool wait_for(const std::string& command, size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::vector<util::Json>> calls_;
  std::map<std::string, std::pair<util::Json, bool>> replies_;
};

// Pages served from the page scheme: path (without the origin) -> (MIME type, body).
using Pages = std::map<std::string, std::pair<std::string, std::string>>;

struct GtkShellOptions {
  std::function<void(const std::string&)> open_outside;
  std::vector<WindowEventHandler> window_handlers;
  // The kept-audio scheme's handler, when the test serves it.
  UriSchemeHandler kept_audio;
  // Answers the pages' commands instead of `commands` (benchmarks time them).
  std::shared_ptr<CommandHandler> handler;
};

class GtkShell {
 public:
  GtkShell(GtkDesktop& desktop, Pages pages, GtkShellOptions options = {});
  ~GtkShell();  // ends the loop and tears the shell down on the GTK thread

  AppHandle handle() const { return *handle_; }
  // Runs `job` on the GTK thread while the loop runs and waits for it.
  void on_gtk(std::function<void(GtkFrontEnd&)> job);
  std::vector<std::string> outside_addresses() const;
  // The main loop the shell runs on (the GTK thread's).
  platform::MainLoop& loop() { return *loop_; }

  std::shared_ptr<RecordingCommands> commands = std::make_shared<RecordingCommands>();

 private:
  GtkDesktop& desktop_;
  std::unique_ptr<platform::gtk::GlibMainLoop> loop_;
  std::unique_ptr<GtkFrontEnd> front_;
  std::optional<App> app_;
  std::optional<AppHandle> handle_;
  std::future<void> running_;
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

// An X tool (xdotool, xprop) on the test's display: its output, none when it
// is missing or fails.
std::optional<std::string> x_tool(const GtkDesktop& desktop, std::string_view name, std::vector<std::string> args);

// One empty page at index.html.
Pages blank_pages();

using brindor::testing::eventually;

// Whether X would give a click at (x, y) of the window to it: the point lies in
// both its bounding and its input shape.
bool takes_pointer_at(const GtkDesktop& desktop, const std::string& window_id, int x, int y);

}  // namespace brindor::shell::gtk::testing
