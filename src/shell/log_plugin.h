#pragma once
// The logging plugin: installs the configured log targets and maximum level
// when the shell is built, replacing whatever targets were there (an empty
// list leaves no target). Pages write to the application log through its
// "log" command: `level` 1 (trace) to 5 (error), `message`, and `location`,
// which becomes the line's target as "webview:<location>".
#include <memory>
#include <vector>

#include "shell/plugin.h"
#include "util/log.h"

namespace brindor::shell {

struct LogConfig {
  std::vector<std::shared_ptr<util::log::Sink>> sinks;
  util::log::Level max_level = util::log::Level::Info;
};

class LogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "log";

  explicit LogPlugin(LogConfig config) : config_(std::move(config)) {}

  std::string_view name() const override { return kName; }
  std::expected<void, std::string> setup(AppHandle app) override;
  void handle_command(std::string_view command, InvokeCall call, AppHandle app) override;

 private:
  LogConfig config_;
};

}  // namespace brindor::shell
