#pragma once
// The stand-in system tools: records every sound, address, folder and file to reveal asked for,
// plays and opens nothing,
// and can be told to refuse the next starts. The encoder and the probe do
// what the test scripts: by default the encoder writes a small MPEG-4 head
// and succeeds, and the probe reports one second.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_tools.h"

namespace brindor::platform::sim {

// What the stand-in encoder does on each call.
struct SimEncoder {
  std::optional<std::string> cannot_start;  // the start fails with this text
  int exit_code = 0;                         // written nothing when not 0
  std::string output;                        // the bytes written to the output on success
};

// What the stand-in archiver does on each call; by default it writes a
// "PK\3\4" head followed by the source file's bytes, or nothing more for a folder (enough for the
// attachment checks, not an archive a real reader opens).
struct SimZip {
  std::optional<std::string> cannot_start;  // the start fails with this text
  int exit_code = 0;                         // writes nothing when not 0
};

// Bytes that pass as an MPEG-4 file: a 24-byte ftyp box.
std::string sim_mpeg4_bytes();

class SimSystemTools final : public SystemTools {
 public:
  SimSystemTools();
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

  void script_zip(SimZip zip);
  // The sources archived, in order.
  std::vector<std::filesystem::path> zipped() const;

  void script_encoder(SimEncoder encoder);
  // The probe's report (or its start failure) for every later probe.
  void script_probe(std::expected<std::string, std::string> report);
  // The files probed, in order.
  std::vector<std::filesystem::path> probed() const;

  // Every later start fails with `error`; nothing makes them succeed again.
  void refuse_with(std::optional<std::string> error);
  std::vector<std::filesystem::path> sounds_played() const;
  std::vector<std::string> addresses_opened() const;
  std::vector<std::filesystem::path> folders_opened() const;
  std::vector<std::filesystem::path> files_revealed() const;
  int sound_settings_opened() const;
  int keyboard_settings_opened() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> played_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> revealed_;
  int sound_settings_ = 0;
  int keyboard_settings_ = 0;
  std::optional<std::string> refusal_;
  SimEncoder encoder_;
  std::expected<std::string, std::string> probe_report_;
  std::vector<std::filesystem::path> probed_;
  SimZip zip_;
  std::vector<std::filesystem::path> zipped_;
};

}  // namespace brindor::platform::sim
