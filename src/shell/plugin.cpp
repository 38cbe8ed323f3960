/*
 * Default hooks: setup succeeds, both event hooks do nothing, and a page call is rejected so that
 * its caller still gets an answer.
 */
#include "shell/plugin.h"

#include "shell/app.h"

namespace brindor::shell {

std::expected<void, std::string> Plugin::setup(AppHandle) { return {}; }

void Plugin::on_run_event(AppHandle, const RunEvent&) {}

void Plugin::on_window_event(AppHandle, const std::string&, const WindowEvent&) {}

void Plugin::handle_command(std::string_view, InvokeCall call, AppHandle) {
  call.responder.reject(command_not_found(call.command));
}

}  // namespace brindor::shell
