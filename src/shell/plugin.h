#pragma once
// Plugins extend the shell. Each has a unique name; setup() runs once, in
// the order the plugins were added, while the shell is built (a failure
// fails the build). The hooks run on the main thread before the
// application's own handlers see the same event.
//
// Page calls named "plugin:<name>|<command>" go to the plugin of that name
// and never to the application's command handler.
#include <expected>
#include <string>
#include <string_view>

#include "shell/invoke.h"
#include "shell/run_event.h"
#include "shell/window.h"

namespace brindor::shell {

class AppHandle;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  virtual std::expected<void, std::string> setup(AppHandle app);
  virtual void on_run_event(AppHandle app, const RunEvent& event);
  virtual void on_window_event(AppHandle app, const std::string& label, const WindowEvent& event);
  // `command` is the part after "|"; the call must be answered. The default
  // knows no command and answers "Command {} not found".
  virtual void handle_command(std::string_view command, InvokeCall call, AppHandle app);
};

}  // namespace brindor::shell
