/*
 * Answers tool calls from scripted state and logs the requests under one mutex. Encoding and
 * zipping write real files to the path they are given, while the play, open and reveal calls only
 * record. The refusal governs that second group; the encoder, archiver and probe follow their own
 * scripts and ignore it. A script stays in force from call to call until it is replaced.
 */
#include "platform/sim/sim_system_tools.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace brindor::platform::sim {

std::string sim_mpeg4_bytes() {
  // The literal is split after \x18 because the "f" that follows is a hex digit and would join the
  // escape. The explicit length is needed as the text starts with a zero byte, where a plain C
  // string would end; 0x18 is 24, the size of the whole box.
  return std::string("\0\0\0\x18" "ftypM4A \0\0\0\0M4A mp42", 24);
}

SimSystemTools::SimSystemTools() : encoder_{.output = sim_mpeg4_bytes()}, probe_report_("estimated duration: 1.000 sec\n") {}

std::expected<ToolExit, std::string> SimSystemTools::encode_aac(const std::filesystem::path&,
                                                                const std::filesystem::path& out) {
  std::lock_guard lock(mu_);
  // A tool that cannot start is an error, while a nonzero exit is an ordinary result. Both return
  // before the file is opened, so an existing output keeps its content.
  if (encoder_.cannot_start) return std::unexpected(*encoder_.cannot_start);
  if (encoder_.exit_code != 0) return ToolExit{encoder_.exit_code, std::nullopt};
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(encoder_.output.data(), static_cast<std::streamsize>(encoder_.output.size()));
  // The stream keeps its failure state, so a path that could not be opened and a failed write both
  // show up here as exit code 1.
  if (!file.flush()) return ToolExit{1, std::nullopt};
  return ToolExit{0, std::nullopt};
}

std::expected<ToolExit, std::string> SimSystemTools::zip(const std::filesystem::path& source,
                                                         const std::filesystem::path& archive) {
  std::lock_guard lock(mu_);
  // Recorded before the scripted failures are checked, so zipped() also lists attempts that
  // failed.
  zipped_.push_back(source);
  if (zip_.cannot_start) return std::unexpected(*zip_.cannot_start);
  if (zip_.exit_code != 0) return ToolExit{zip_.exit_code, std::nullopt};
  std::string bytes;
  // Anything but a regular file, a missing path included, leaves bytes empty, and the archive is
  // then the four head bytes alone.
  if (std::filesystem::is_regular_file(source)) {
    std::ifstream in(source, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream file(archive, std::ios::binary | std::ios::trunc);
  file << std::string_view("PK\3\4", 4) << bytes;
  if (!file.flush()) return ToolExit{1, std::nullopt};
  return ToolExit{0, std::nullopt};
}

void SimSystemTools::script_zip(SimZip zip) {
  std::lock_guard lock(mu_);
  zip_ = std::move(zip);
}

std::vector<std::filesystem::path> SimSystemTools::zipped() const {
  std::lock_guard lock(mu_);
  return zipped_;
}

std::expected<std::string, std::string> SimSystemTools::probe_audio(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  // Logged whether the scripted report is a text or a failure.
  probed_.push_back(file);
  return probe_report_;
}

void SimSystemTools::script_encoder(SimEncoder encoder) {
  std::lock_guard lock(mu_);
  encoder_ = std::move(encoder);
}

void SimSystemTools::script_probe(std::expected<std::string, std::string> report) {
  std::lock_guard lock(mu_);
  probe_report_ = std::move(report);
}

std::vector<std::filesystem::path> SimSystemTools::probed() const {
  std::lock_guard lock(mu_);
  return probed_;
}

std::expected<void, std::string> SimSystemTools::play_sound(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  // A refused call returns before it is recorded, so the list holds accepted sounds only. The open
  // and reveal calls keep the same order.
  if (refusal_) return std::unexpected(*refusal_);
  played_.push_back(file);
  return {};
}

std::expected<void, std::string> SimSystemTools::open_address(const std::string& address) {
  std::lock_guard lock(mu_);
  if (refusal_) return std::unexpected(*refusal_);
  opened_.push_back(address);
  return {};
}

bool SimSystemTools::open_sound_settings() {
  std::lock_guard lock(mu_);
  // The result is a bool, so the refusal's text does not reach the caller here.
  if (refusal_) return false;
  ++sound_settings_;
  return true;
}

std::expected<void, std::string> SimSystemTools::open_keyboard_settings() {
  std::lock_guard lock(mu_);
  if (refusal_) return std::unexpected(*refusal_);
  ++keyboard_settings_;
  return {};
}

int SimSystemTools::keyboard_settings_opened() const {
  std::lock_guard lock(mu_);
  return keyboard_settings_;
}

int SimSystemTools::sound_settings_opened() const {
  std::lock_guard lock(mu_);
  return sound_settings_;
}

std::expected<void, std::string> SimSystemTools::open_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mu_);
  if (refusal_) return std::unexpected(*refusal_);
  folders_.push_back(folder);
  return {};
}

std::vector<std::filesystem::path> SimSystemTools::folders_opened() const {
  std::lock_guard lock(mu_);
  return folders_;
}

std::expected<void, std::string> SimSystemTools::reveal(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  if (refusal_) return std::unexpected(*refusal_);
  revealed_.push_back(file);
  return {};
}

std::vector<std::filesystem::path> SimSystemTools::files_revealed() const {
  std::lock_guard lock(mu_);
  return revealed_;
}

std::vector<std::string> SimSystemTools::addresses_opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

// A text stays in force for each later play, open and reveal call; an empty optional lifts the
// refusal.
void SimSystemTools::refuse_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(error);
}

std::vector<std::filesystem::path> SimSystemTools::sounds_played() const {
  std::lock_guard lock(mu_);
  return played_;
}

}  // namespace brindor::platform::sim
