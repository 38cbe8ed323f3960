#pragma once
// The main loop of a desktop process: the GLib main context that GTK and
// WebKit run on. Posted jobs run in order on the thread that called run(),
// between the toolkit's own events; quit() lets the jobs posted before it
// run first, as the headless loop does.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/main_loop.h"

namespace brindor::platform::gtk {

class GlibMainLoop final : public MainLoop {
 public:
  GlibMainLoop();
  ~GlibMainLoop() override;
  GlibMainLoop(const GlibMainLoop&) = delete;
  GlibMainLoop& operator=(const GlibMainLoop&) = delete;

  int run() override;
  bool post(std::function<void()> job) override;
  void quit(int status) override;
  bool is_main_thread() const override;
  bool is_running() const override;

 private:
  static int dispatch(void* self);
  void run_pending();
  void wake_locked();

  mutable std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  std::optional<int> quit_status_;
  bool running_ = false;
  bool ended_ = false;
  std::thread::id owner_;
  void* loop_ = nullptr;    // GMainLoop*, kept out of this header
  void* source_ = nullptr;  // the GSource* of a pending turn
};

// Opens the display GTK would use (DISPLAY); false when none answers. Once
// it answered, GTK and WebKit may be used from the main loop's thread.
bool open_display();

}  // namespace brindor::platform::gtk
