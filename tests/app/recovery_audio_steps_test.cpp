// A kept take's replay and its rescue copy, checked against sox.
#include "app/hosts/recovery_audio_steps.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "audio/resample.h"
#include "core/paths.h"
#include "mirror_fixture.h"
#include "wav_check.h"

namespace brindor::app::hosts::recovery_audio_steps {
namespace {

namespace fs = std::filesystem;
using mirror::testing::MirrorTest;

// A pipe that won't open and a command that exits nonzero both end in an empty string, so a caller
// has one check for failure. Only standard output is captured.
std::string run_out(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // Output printed before a failed exit is thrown away, so half a result can't be parsed as a
    // whole one.
    if (::pclose(pipe) != 0) out.clear();
  }
  return out;
}

// A tone that differs between the channels, in [-0.5, 0.5].
std::vector<float> tone(uint64_t frames, uint16_t channels) {
  std::vector<float> out;
  for (uint64_t i = 0; i < frames; ++i) {
    // Samples are interleaved frame by frame, and channel c advances c + 1 times as fast: at i =
    // 100 the left is 0.5 * sin(1) and the right 0.5 * sin(2).
    for (uint16_t c = 0; c < channels; ++c) out.push_back(0.5f * std::sin(0.01f * float(i) * float(c + 1)));
  }
  return out;
}

class RecoveryAudioStepsTest : public MirrorTest {
 protected:
  util::Runtime runtime_{util::Runtime::Options{1, 2}};
};

TEST_F(RecoveryAudioStepsTest, A16kMonoTakeComesBackAsItsSamplesIn16Bit) {
  const auto samples = tone(16'000, 1);
  mirror::testing::put_pair(cancelled(), mirror::testing::make_meta("R1", mirror::Disposition::Cancelled, 16'000),
                            samples);
  auto meta = mirror::testing::make_meta("R1", mirror::Disposition::Cancelled, 16'000);
  auto bytes = replay(runtime_, "R1", meta, 0);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // Input at the output's own rate and channel count needs no resampling, so the bytes can be
  // compared exactly.
  EXPECT_EQ(*bytes, audio::f32_to_pcm16_le(samples));
}

TEST_F(RecoveryAudioStepsTest, A48kStereoTakeComesBackAsOneChannelAt16kAsLongAsSoxMakesIt) {
  // 144,017 frames don't divide by the 48,000 to 16,000 ratio of 3, so the end of the take has to
  // be rounded.
  constexpr uint64_t kFrames = 48'000 * 3 + 17;
  const auto samples = tone(kFrames, 2);
  auto meta = mirror::testing::make_meta("R2", mirror::Disposition::Cancelled, kFrames, 2, 48'000);
  mirror::testing::put_pair(cancelled(), meta, samples);
  auto bytes = replay(runtime_, "R2", meta, 0);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();

  const fs::path raw = home_.path() / "in.f32";
  const fs::path wav = home_.path() / "out.wav";
  // The unnamed stream closes at the end of this statement, so the samples are on disk before sox
  // opens the file.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  // The raw file has no header, so type, width, byte order, rate and channels are all spelled out.
  // The && keeps soxi from measuring a file that sox failed to write.
  const auto converted = run_out("sox -t raw -e floating-point -b 32 -L -r 48000 -c 2 '" + raw.string() + "' -r 16000 -c 1 -b 16 '" +
                                 wav.string() + "' && soxi -s '" + wav.string() + "'");
  if (converted.empty()) GTEST_SKIP() << "sox could not convert the reference audio";
  const long sox_samples = std::strtol(converted.c_str(), nullptr, 10);
  // One channel of 16-bit samples takes two bytes per sample.
  const long ours = long(bytes->size() / 2);
  // Only the lengths are compared, with four samples of slack, since two resamplers may treat the
  // ends differently.
  EXPECT_LE(std::labs(ours - sox_samples), 4) << "ours " << ours << ", sox " << sox_samples;
}

TEST_F(RecoveryAudioStepsTest, ATakeWhoseRawFileIsGoneAnswersTheReadErrorAndWritesNothing) {
  auto meta = mirror::testing::make_meta("R3", mirror::Disposition::Cancelled, 1600);
  // Stores the metadata alone, so the take is known but R3.f32 was never there.
  mirror::testing::put_meta(cancelled(), meta);
  const auto before = mirror::testing::tree(data_dir());
  auto bytes = replay(runtime_, "R3", meta, 0);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_NE(bytes.error().find("R3.f32"), std::string::npos) << bytes.error();
  EXPECT_EQ(mirror::testing::tree(data_dir()), before);
}

TEST_F(RecoveryAudioStepsTest, TheRescueCopyIsA16kMono16BitClip) {
  history::pending::PendingClip clip;
  clip.session_id = "R4-r01";
  clip.captured_at = 1'750'000'000;
  clip.duration_ms = 1000;
  clip.error_code = std::string(history::pending::kInFlight);
  const auto pcm = audio::f32_to_pcm16_le(tone(16'000, 1));
  ASSERT_TRUE(save_rescue(runtime_, clip, pcm).has_value());
  const auto report = history::test::soxi_report(core::paths::app_data_dir() / "pending" / "R4-r01.wav");
  // The spaces before the colon follow soxi's column layout and have to match it exactly.
  EXPECT_NE(report.find("Channels       : 1"), std::string::npos) << report;
  EXPECT_NE(report.find("Sample Rate    : 16000"), std::string::npos) << report;
  EXPECT_NE(report.find("Precision      : 16-bit"), std::string::npos) << report;
}

}  // namespace
}  // namespace brindor::app::hosts::recovery_audio_steps
