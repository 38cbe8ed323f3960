#include "app/startup_steps.h"

#include <filesystem>

#include "audio/audio_controller.h"
#include "core/paths.h"
#include "core/secrets.h"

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

std::shared_ptr<audio::AudioController> start_audio(platform::Platform& platform) {
  auto audio = audio::AudioController::spawn(*platform.audio_host);
  // The saved device as stored; one of only blanks means the system default.
  auto saved = secrets::load().audio.input_device;
  if (!secrets::is_blank(saved)) audio->set_preferred_device(saved);
  return audio;
}

}  // namespace brindor::app
