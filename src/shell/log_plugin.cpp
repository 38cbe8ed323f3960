/*
 * Applies the configured log level and sinks at setup, then turns page calls into log lines. A
 * call's level and message are checked before anything is written; it is answered with null on
 * success and with an error text otherwise. Other commands go on to the Plugin base class.
 */
#include "shell/log_plugin.h"

#include <fmt/format.h>

#include "shell/app.h"
#include "util/json.h"

namespace brindor::shell {

namespace {

constexpr std::string_view kLogCommand = "log";
constexpr std::string_view kLevelKey = "level";
constexpr std::string_view kMessageKey = "message";
constexpr std::string_view kLocationKey = "location";
constexpr std::string_view kTargetPrefix = "webview";

// The page's numbering: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
std::optional<util::log::Level> page_level(int64_t level) {
  switch (level) {
    case 1: return util::log::Level::Trace;
    case 2: return util::log::Level::Debug;
    case 3: return util::log::Level::Info;
    case 4: return util::log::Level::Warn;
    case 5: return util::log::Level::Error;
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<void, std::string> LogPlugin::setup(AppHandle) {
  util::log::set_max_level(config_.max_level);
  util::log::install(config_.sinks);
  return {};
}

void LogPlugin::handle_command(std::string_view command, InvokeCall call, AppHandle app) {
  if (command != kLogCommand) return Plugin::handle_command(command, std::move(call), app);
  const util::Json* args = call.args();
  // A raw payload has null args; it and a non-object leave both values empty, and the check below
  // rejects the call.
  const auto level = args && args->is_object() ? util::get_int(*args, kLevelKey) : std::nullopt;
  const auto message = args && args->is_object() ? util::get_string(*args, kMessageKey) : std::nullopt;
  const auto parsed = level ? page_level(*level) : std::nullopt;
  if (!parsed || !message) {
    call.responder.reject("invalid args for command log: expected level 1 to 5 and a message");
    return;
  }
  // Dereferencing args holds here, since level and message can only have come from an object. A
  // missing or empty location is accepted and gives plain "webview"; "main.js:10" gives
  // "webview:main.js:10".
  const auto location = util::get_string(*args, kLocationKey);
  const std::string target = location && !location->empty() ? fmt::format("{}:{}", kTargetPrefix, *location)
                                                             : std::string(kTargetPrefix);
  util::log::write(*parsed, target, *message);
  call.responder.resolve(nullptr);
}

}  // namespace brindor::shell
