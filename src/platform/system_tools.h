#pragma once
// The system's own tools that the application starts as child processes.
// The sound player that plays a short alert file, and the desktop's opener
// for outside addresses, neither waited for; the audio encoder and the audio
// probe and the zip archiver, each waited for without a time limit (callers
// run them on a blocking worker). Thread-safe.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brindor::platform {

// How a waited-for tool ended.
struct ToolExit {
  std::optional<int> code;    // exited normally with this status
  std::optional<int> signal;  // killed by this signal

  bool success() const { return code == 0; }
  // "1", "signal 9": the status as a log line or a message shows it.
  std::string describe() const;
};

class SystemTools {
 public:
  virtual ~SystemTools() = default;

  // Starts playing `file` and returns at once; nobody waits for the player.
  // The error says why the player could not be started.
  virtual std::expected<void, std::string> play_sound(const std::filesystem::path& file) = 0;

  // Hands `address` (an https or mailto address) to the desktop's opener
  // and returns at once. The error says why the opener could not be started.
  virtual std::expected<void, std::string> open_address(const std::string& address) = 0;

  // Asks the desktop's file manager to open `folder`, or, when none answers,
  // hands it to the desktop's opener without waiting for it. May wait for the
  // file manager's answer (a few seconds at most). The error says why neither
  // could be done.
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;

  // Starts the desktop's sound settings (pavucontrol) and returns at once;
  // false when there is none or it could not be started.
  virtual bool open_sound_settings() = 0;

  // Starts the desktop's keyboard settings (GNOME's or KDE's, whichever is
  // installed) and returns at once. The error says why none could be started.
  virtual std::expected<void, std::string> open_keyboard_settings() = 0;

  // Shows `file` selected in the desktop's file manager, or, when no file
  // manager answers, opens the folder that holds it. May wait for the file
  // manager's answer (a few seconds at most). The error says why neither
  // could be done.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& file) = 0;

  // Encodes the 16 kHz mono 16-bit WAV at `wav` as AAC (one channel,
  // 32 kbit/s) in an MPEG-4 container written to `out`, and waits for the
  // encoder. The error says why the encoder could not be started.
  virtual std::expected<ToolExit, std::string> encode_aac(const std::filesystem::path& wav,
                                                          const std::filesystem::path& out) = 0;

  // Probes the audio file and gives the probe's report, whatever its exit: a
  // line "estimated duration: <seconds> sec" when it read a duration. The
  // error says why the probe could not be started.
  virtual std::expected<std::string, std::string> probe_audio(const std::filesystem::path& file) = 0;

  // Packs the file or folder `source` into the zip archive `archive`, whose
  // single top entry is `source`'s own name, and waits for the archiver. The
  // archive appears under its name only once it is whole. The error says why
  // the archiver could not be started.
  virtual std::expected<ToolExit, std::string> zip(const std::filesystem::path& source,
                                                   const std::filesystem::path& archive) = 0;
};

}  // namespace brindor::platform
