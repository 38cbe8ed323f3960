#pragma once
// The main thread's event loop. Windows, menus and synchronous commands run
// on it; other threads hand it work with post().
//
// run() belongs to the main thread and returns the status given to quit().
// post() and quit() are safe from any thread. post() answers false once the
// loop has ended, and the job is then dropped.
#include <functional>

namespace brindor::platform {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual int run() = 0;
  virtual bool post(std::function<void()> job) = 0;
  virtual void quit(int status) = 0;
  virtual bool is_main_thread() const = 0;
  virtual bool is_running() const = 0;
};

}  // namespace brindor::platform
