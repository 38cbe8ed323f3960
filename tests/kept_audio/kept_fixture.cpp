/*
 * Puts kept clips and takes on disk for the tests and makes the bytes they hold. KeptStores writes
 * below one temporary folder through the paths of its Layout, the same object tests hand to
 * respond, so writer and reader agree on names. An entry is two files sharing an id: a JSON file
 * beside a WAV or raw float data.
 */
#include "kept_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "history/pending.h"
#include "util/time.h"

namespace brindor::kept_audio::testing {

using brindor::testing::write_file;

std::string pattern(uint64_t size) {
  std::string out(size, '\0');
  for (uint64_t i = 0; i < size; ++i) out[i] = char(pattern_byte(i));
  return out;
}

// Members are built in declaration order, and home_ is declared before layout_ because the layout
// needs its path.
KeptStores::KeptStores(std::string bundle_id) : layout_(Layout::in(home_.path(), std::move(bundle_id))) {
  fs::create_directories(layout_.pending);
  fs::create_directories(layout_.cancelled);
}

void KeptStores::put_pattern_clip(std::string_view id, uint64_t wav_bytes, std::string_view error_code,
                                  int64_t captured_at) {
  history::pending::PendingClip clip;
  clip.session_id = std::string(id);
  clip.captured_at = captured_at;
  clip.error_code = std::string(error_code);
  write_file(clip_wav(id), pattern(wav_bytes));
  write_file(layout_.pending / (std::string(id) + ".json"), clip.to_json().dump(2));
}

void KeptStores::put_saved_clip(std::string_view id, const std::vector<int16_t>& samples, int64_t captured_at) {
  history::pending::PendingClip clip;
  clip.session_id = std::string(id);
  clip.captured_at = captured_at;
  clip.error_code = "engine_failed";
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  auto saved = history::pending::save_in(layout_.pending, std::string(id), bytes, clip);
  ASSERT_TRUE(saved) << saved.error().message;
}

mirror::MirrorMeta KeptStores::put_take(std::string_view id, uint16_t channels, uint32_t rate, const std::string& data,
                                        int64_t started_at) {
  mirror::MirrorMeta meta;
  meta.recording_id = std::string(id);
  meta.source_rate = rate;
  meta.channels = channels;
  meta.started_at = started_at;
  // Rounds down to whole frames: 803 stereo bytes give 803 / 8 = 100. A count of 0 channels
  // divides as 1, which avoids dividing by zero.
  meta.frames = data.size() / (std::max<uint16_t>(channels, 1) * 4u);
  meta.complete = true;
  meta.disposition = mirror::Disposition::Cancelled;
  meta.retained_at = started_at + 10;
  auto written = mirror::write_meta(layout_.cancelled, meta);
  // ASSERT_TRUE compiles only in a function returning void, so this one, which returns the meta,
  // uses EXPECT_TRUE.
  EXPECT_TRUE(written) << written.error().message;
  write_file(take_data(id), data);
  return meta;
}

fs::path KeptStores::clip_wav(std::string_view id) const { return layout_.pending / (std::string(id) + ".wav"); }
fs::path KeptStores::take_data(std::string_view id) const { return layout_.cancelled / (std::string(id) + ".f32"); }

std::string float_frames(uint16_t channels, uint64_t frames) {
  std::string out(frames * channels * 4, '\0');
  for (uint64_t f = 0; f < frames; ++f) {
    for (uint16_t c = 0; c < channels; ++c) {
      // The ramp restarts every 200 frames, and its height depends on the channel: in stereo 1/3
      // and 2/3 of the range from -0.5 to 0.495.
      const float v = float((f % 200) / 200.0 - 0.5) * float(c + 1) / float(channels + 1);
      std::memcpy(&out[(f * channels + c) * 4], &v, 4);
    }
  }
  return out;
}

}  // namespace brindor::kept_audio::testing
