#pragma once
// Run events: what the application's run-event handler hears on the main
// thread while the event loop runs.
//
// An exit request delivers ExitRequested first; a handler may prevent it.
// Unless prevented, Exit follows and the loop ends with the code. The loop
// delivers Exit at most once. Reopen: the user asked for the application
// again while it runs.
#include <atomic>
#include <memory>
#include <variant>

namespace brindor::shell {

struct ExitRequested {
  int code = 0;

  void prevent_exit() const { prevented_->store(true); }
  bool is_prevented() const { return prevented_->load(); }

  std::shared_ptr<std::atomic<bool>> prevented_ = std::make_shared<std::atomic<bool>>(false);
};

struct Exit {
  int code = 0;
};

struct Reopen {
  bool has_visible_windows = false;
};

using RunEvent = std::variant<ExitRequested, Exit, Reopen>;

}  // namespace brindor::shell
