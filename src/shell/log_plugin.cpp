#include "shell/log_plugin.h"

#include "shell/app.h"

namespace brindor::shell {

std::expected<void, std::string> LogPlugin::setup(AppHandle) {
  util::log::set_max_level(config_.max_level);
  util::log::install(config_.sinks);
  return {};
}

}  // namespace brindor::shell
