#pragma once
// The system tools of a Linux machine: sounds play through sox's `play`,
// addresses open through `xdg-open` (the first on PATH); each is started with an argument vector (never a shell), its output discarded, in
// a session of its own, and reaped by a short-lived thread. Audio is encoded
// by /usr/bin/ffmpeg (its own AAC encoder) and probed by /usr/bin/ffprobe,
// both by absolute path with a minimal environment, and waited for; so is
// Debian's /usr/bin/zip. The keyboard settings are GNOME's
// `gnome-control-center keyboard` or KDE's `systemsettings kcm_keys`, the
// session's own desktop tried first, each looked up on PATH. A file or a
// folder is shown by the file manager on the session bus
// (file_manager_bus.h), a folder through the opener when none answers.
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_tools.h"

namespace brindor::platform::posix {

// Debian's ffmpeg, the one AAC encoder of the application (report
// descriptions and meeting audio alike).
inline constexpr std::string_view kAudioEncoder = "/usr/bin/ffmpeg";

// The encoder's arguments: `in` as AAC (one channel, 32 kbit/s) in an MPEG-4
// file at `out`, replacing it; "-f mp4" writes the ftyp box first.
std::vector<std::string> aac_encode_args(const std::filesystem::path& in, const std::filesystem::path& out);
// The same tool decoding `in` back to 16 kHz mono 16-bit CAF at `out`.
std::vector<std::string> caf_decode_args(const std::filesystem::path& in, const std::filesystem::path& out);
// The same tool decoding `in` to 16 kHz mono 16-bit WAV at `out`, for the meeting engine.
std::vector<std::string> wav_decode_args(const std::filesystem::path& in, const std::filesystem::path& out);

// The keyboard settings programs in the order they are tried: the desktop
// named by XDG_CURRENT_DESKTOP (a colon-separated list) first.
struct SettingsProgram {
  std::string_view program;
  std::string_view argument;
  bool operator==(const SettingsProgram&) const = default;
};
std::vector<SettingsProgram> keyboard_settings_programs(std::string_view current_desktop);

class PosixSystemTools final : public SystemTools {
 public:
  std::expected<void, std::string> play_sound(const std::filesystem::path& file) override;
  std::expected<void, std::string> open_address(const std::string& address) override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
  bool open_sound_settings() override;
  std::expected<void, std::string> open_keyboard_settings() override;
  std::expected<void, std::string> reveal(const std::filesystem::path& file) override;
  std::expected<ToolExit, std::string> encode_aac(const std::filesystem::path& wav,
                                                  const std::filesystem::path& out) override;
  std::expected<std::string, std::string> probe_audio(const std::filesystem::path& file) override;
  std::expected<ToolExit, std::string> zip(const std::filesystem::path& source,
                                           const std::filesystem::path& archive) override;
};

}  // namespace brindor::platform::posix
