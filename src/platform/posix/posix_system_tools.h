#pragma once
// The system tools of a Linux machine: sounds play through sox's `play`,
// addresses open through `xdg-open` (the first on PATH); each is started with an argument vector (never a shell), its output discarded, in
// a session of its own, and reaped by a short-lived thread. Audio is encoded
// by /usr/bin/ffmpeg (its own AAC encoder) and probed by /usr/bin/ffprobe,
// both by absolute path with a minimal environment, and waited for; so is
// Debian's /usr/bin/zip.
#include "platform/system_tools.h"

namespace brindor::platform {

class PosixSystemTools final : public SystemTools {
 public:
  std::expected<void, std::string> play_sound(const std::filesystem::path& file) override;
  std::expected<void, std::string> open_address(const std::string& address) override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
  std::expected<void, std::string> reveal(const std::filesystem::path& file) override;
  std::expected<ToolExit, std::string> encode_aac(const std::filesystem::path& wav,
                                                  const std::filesystem::path& out) override;
  std::expected<std::string, std::string> probe_audio(const std::filesystem::path& file) override;
  std::expected<ToolExit, std::string> zip(const std::filesystem::path& source,
                                           const std::filesystem::path& archive) override;
};

}  // namespace brindor::platform
