/*
 * Collects the sound of a spoken description in memory and rewrites one WAV from the whole buffer
 * after each accepted take. keep and discard change the buffer and the file under one mutex. The
 * discard count, read by the caller before a slow transcription, tells keep whether the take is
 * outdated.
 */
#include "feedback/description.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "util/log.h"
#include "util/private_dirs.h"
#include "util/private_files.h"
#include "util/utf8.h"

namespace brindor::feedback {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "brindor::feedback";

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

// WAV numbers are little-endian. The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36
// on top of the data.
std::string wav_header(uint32_t data_bytes) {
  std::string h = "RIFF";
  put32(h, data_bytes + 36);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, 1);
  put32(h, 16'000);
  put32(h, 32'000);
  put16(h, 2);
  put16(h, 16);
  h += "data";
  put32(h, data_bytes);
  return h;
}

}  // namespace

std::expected<void, util::IoError> write_wav(const fs::path& path, std::span<const uint8_t> pcm) {
  // The reports folder is private, like everything in it.
  if (auto made = util::make_private_dirs(path.parent_path()); !made) return std::unexpected(made.error());
  fs::path part = path;
  part.replace_extension(".wav.part");
  return util::write_through_temp(path, part, wav_header(static_cast<uint32_t>(pcm.size())), pcm, false);
}

std::optional<fs::path> DescriptionAudio::keep(std::span<const uint8_t> pcm, uint64_t discards_at_stop) {
  std::lock_guard lock(mu_);
  // discard raises the count under this same lock, so none can slip in between this check and the
  // append.
  if (discards_.load() != discards_at_stop || pcm_.size() + pcm.size() > kDescriptionPcmCap) {
    util::log::info(kLog, "feedback: take past the audio cap is kept as text only");
    return std::nullopt;
  }
  pcm_.insert(pcm_.end(), pcm.begin(), pcm.end());
  // After a failed write the take stays in pcm_, so the next successful write includes it.
  if (auto written = write_wav(file_, pcm_); !written) {
    util::log::warn(kLog, "feedback: description audio not written: {}", written.error().message);
    return std::nullopt;
  }
  return fs::path(util::to_valid_utf8(file_.string()));
}

void DescriptionAudio::discard() {
  std::lock_guard lock(mu_);
  discards_.fetch_add(1);
  pcm_.clear();
  pcm_.shrink_to_fit();
  std::error_code ignored;
  fs::remove(file_, ignored);
}

size_t DescriptionAudio::kept_bytes() const {
  std::lock_guard lock(mu_);
  return pcm_.size();
}

}  // namespace brindor::feedback
