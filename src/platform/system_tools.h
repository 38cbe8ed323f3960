#pragma once
// The system's own tools that the application starts as child processes.
// For now: the sound player that plays a short alert file without waiting.
// Thread-safe.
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
};

}  // namespace brindor::platform
