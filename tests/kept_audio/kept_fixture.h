#pragma once
// Kept stores laid out in a temporary folder: failed clips with their
// sidecars, raw takes with their metas, and the layout that serves them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kept_audio/layout.h"
#include "mirror/meta.h"
#include "support/temp_home.h"

namespace brindor::kept_audio::testing {

namespace fs = std::filesystem;

// Byte i of a made-up clip.
inline uint8_t pattern_byte(uint64_t i) { return uint8_t((i * 7 + 3) & 0xFF); }
std::string pattern(uint64_t size);

class KeptStores {
 public:
  explicit KeptStores(std::string bundle_id = "io.brindor");

  const Layout& layout() const { return layout_; }
  const fs::path& data() const { return home_.path(); }

  // A failed clip whose WAV file is `wav_bytes` of pattern (not a real header).
  void put_pattern_clip(std::string_view id, uint64_t wav_bytes, std::string_view error_code = "engine_failed",
                        int64_t captured_at = 1'741'075'620);
  // A failed clip saved by the store itself: a real 16 kHz WAV of these samples.
  void put_saved_clip(std::string_view id, const std::vector<int16_t>& samples, int64_t captured_at);
  // A cancelled take: its meta and `data` as the raw file (not necessarily whole frames).
  mirror::MirrorMeta put_take(std::string_view id, uint16_t channels, uint32_t rate, const std::string& data,
                              int64_t started_at = 1'741'075'620);
  fs::path clip_wav(std::string_view id) const;
  fs::path take_data(std::string_view id) const;

 private:
  brindor::testing::TempDir home_;
  Layout layout_;
};

// Interleaved float frames of a ramp per channel, as raw little-endian bytes.
std::string float_frames(uint16_t channels, uint64_t frames);

}  // namespace brindor::kept_audio::testing
