#pragma once
// The microphone commands: the device list and choice, the failure sound,
// the connecting signal and the microphone notes.
#include <functional>
#include <memory>

#include "app/commands/table.h"

namespace brindor::audio {
class AudioController;
class InputListing;
}  // namespace brindor::audio
namespace brindor::audio::mic_volume {
class Service;
}
namespace brindor::dictation::mic_test {
class MicTest;
}

namespace brindor::app::commands {

// What the bodies use, managed once by the launch.
struct MicrophoneServices {
  std::shared_ptr<audio::InputListing> listing;
  std::shared_ptr<audio::AudioController> controller;
  std::shared_ptr<platform::Platform> platform;
  // The tray's microphone submenu after a change.
  std::function<void()> refresh_tray_menu;
  // The input level; commands answer the not-installed forms without it.
  std::shared_ptr<audio::mic_volume::Service> volume;
  std::shared_ptr<dictation::mic_test::MicTest> test;
};

void add_microphone_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
