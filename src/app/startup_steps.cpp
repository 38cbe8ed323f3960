#include "app/startup_steps.h"

#include <filesystem>

#include "core/paths.h"

namespace brindor::app {

void crash_steps_at_launch(const std::string& /*version*/) {
  // The crash folder in the data folder, fixed for the run; both private.
  std::error_code ec;
  const auto crash_dir = paths::app_data_dir() / "crash";
  std::filesystem::create_directories(crash_dir, ec);
  for (const auto& dir : {paths::app_data_dir(), crash_dir}) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
}

std::function<void(const util::log::Record&)> context_log_target() {
  return [](const util::log::Record&) {};
}

std::shared_ptr<ExitHost> make_exit_host() { return std::make_shared<ExitHost>(); }

std::shared_ptr<audio::AudioController> start_audio(platform::Platform& /*platform*/) { return nullptr; }

}  // namespace brindor::app
