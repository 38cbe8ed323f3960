/*
 * Registers the updater facility as managed state and turns the process plugin's page commands
 * into exit requests on the application handle.
 */
#include "shell/builtin_plugins.h"

#include <limits>

#include "shell/app.h"
#include "shell/updater_feed.h"

namespace brindor::shell {

namespace {
constexpr std::string_view kExit = "exit";
constexpr std::string_view kRestart = "restart";
constexpr std::string_view kCodeKey = "code";
constexpr std::string_view kBadCode = "exit code must be a whole number";
}  // namespace

std::expected<void, std::string> UpdaterPlugin::setup(AppHandle app) {
  // A facility passed to the constructor wins; the configuration is used only when there is none.
  if (!facility_) facility_ = make_feed_facility(config_, app.context().version);
  app.manage<UpdaterFacility>(facility_);
  return {};
}

void ProcessPlugin::handle_command(std::string_view command, InvokeCall call, AppHandle app) {
  if (command == kRestart) {
    call.responder.resolve(nullptr);
    app.request_restart();
    return;
  }
  if (command != kExit) {
    call.responder.reject(command_not_found(call.command));
    return;
  }
  int code = 0;
  // Missing arguments, arguments that are not an object, or no `code` key all leave the exit code
  // at 0.
  if (const util::Json* args = call.args(); args && args->is_object() && args->contains(kCodeKey)) {
    auto value = util::get_int(*args, kCodeKey);
    // Checked before the narrowing cast: with a 32-bit int, 2147483648 is rejected rather than
    // wrapped to a negative code.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
      call.responder.reject(std::string(kBadCode));
      return;
    }
    code = static_cast<int>(*value);
  }
  call.responder.resolve(nullptr);
  app.exit(code);
}

}  // namespace brindor::shell
