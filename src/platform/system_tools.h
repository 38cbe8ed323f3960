#pragma once
// The system's own tools that the application starts as child processes.
// The sound player that plays a short alert file, and the desktop's opener
// for outside addresses; neither is waited for. Thread-safe.
#include <expected>
#include <filesystem>
#include <string>

namespace brindor::platform {

class SystemTools {
 public:
  virtual ~SystemTools() = default;

  // Starts playing `file` and returns at once; nobody waits for the player.
  // The error says why the player could not be started.
  virtual std::expected<void, std::string> play_sound(const std::filesystem::path& file) = 0;

  // Hands `address` (an https or mailto address) to the desktop's opener
  // and returns at once. The error says why the opener could not be started.
  virtual std::expected<void, std::string> open_address(const std::string& address) = 0;
};

}  // namespace brindor::platform
