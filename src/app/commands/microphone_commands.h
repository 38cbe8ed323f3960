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

namespace brindor::commands {

// What the bodies use, managed once by the launch.
struct MicrophoneServices {
  std::shared_ptr<audio::InputListing> listing;
  std::shared_ptr<audio::AudioController> controller;
  std::shared_ptr<platform::Platform> platform;
  // The tray's microphone submenu after a change; empty until the tray exists.
  std::function<void()> refresh_tray_menu;
};

void add_microphone_commands(CommandTable& table, const Services& services);

}  // namespace brindor::commands
