#include "app/startup_steps.h"

namespace brindor::app {

void crash_steps_at_launch(const std::string& /*version*/) {}

std::shared_ptr<audio::AudioController> start_audio(platform::Platform& /*platform*/) { return nullptr; }

}  // namespace brindor::app
