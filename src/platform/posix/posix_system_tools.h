#pragma once
// The system tools of a Linux machine: sounds play through sox's `play`,
// addresses open through `xdg-open` (the first on PATH); each is started with an argument vector (never a shell), its output discarded, in
// a session of its own, and reaped by a short-lived thread.
#include "platform/system_tools.h"

namespace brindor::platform {

class PosixSystemTools final : public SystemTools {
 public:
  std::expected<void, std::string> play_sound(const std::filesystem::path& file) override;
  std::expected<void, std::string> open_address(const std::string& address) override;
};

}  // namespace brindor::platform
