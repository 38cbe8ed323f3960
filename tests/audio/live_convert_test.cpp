/*
 * Checks that converting audio piece by piece while it arrives gives the same bytes, peak and
 * errors as converting the whole take at the end. take() makes the input, one_shot() the
 * reference, and the tests feed LiveConversion in awkward block sizes before calling finish. The
 * last test goes through CaptureBuf, the periodic conversion, a cut and the stop instead.
 */
#include "audio/live_convert.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "audio/audio_thread.h"
#include "audio/capture_buf.h"
#include "audio/resample.h"

namespace brindor::audio {
namespace {

// Two tones and a little noise, a different value in each channel.
std::vector<float> take(uint32_t rate, uint16_t channels, size_t frames) {
  std::vector<float> out(frames * channels);
  // A fixed seed and unsigned wrap-around make the noise the same on every run. It stays within
  // 0.01, so no sample exceeds 0.61 and nothing clips.
  uint32_t seed = 7;
  for (size_t f = 0; f < frames; ++f) {
    const double t = double(f) / rate;
    for (uint16_t c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.02;
      out[f * channels + c] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (220 + 30 * c) * t) +
                                                 0.2 * std::sin(2 * std::numbers::pi * 3100 * t) + noise);
    }
  }
  return out;
}

// What the stop made of the whole take in one go.
std::vector<uint8_t> one_shot(std::span<const float> samples, uint16_t channels, uint32_t rate) {
  Runs runs;
  // Runs of 30 s: a 65 s stereo take at 48 kHz with one extra sample splits into 2880000, 2880000
  // and 480001 samples. The rate must not be 0, or the loop would not advance.
  const size_t per_run = size_t(rate) * channels * 30;
  for (size_t pos = 0; pos < samples.size(); pos += per_run) {
    runs.emplace_back(samples.begin() + pos, samples.begin() + std::min(samples.size(), pos + per_run));
  }
  auto mono = streaming_downmix_resample(std::move(runs), channels, rate);
  // EXPECT, because ASSERT cannot be used in a function that returns a value; a failure yields
  // empty bytes instead.
  EXPECT_TRUE(mono.has_value());
  return mono ? f32_to_pcm16_le(*mono) : std::vector<uint8_t>{};
}

// Block sizes that split frames and resampler blocks everywhere.
constexpr size_t kOddSizes[] = {1, 7, 479, 4095, 4097, 12'001, 1, 33'333, 2, 96'001};

TEST(LiveConversion, FedInOddBlocksItIsTheOneShotConversionSampleForSample) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    double seconds;
    size_t extra;  // interleaved samples past the last whole frame
  };
  const Case cases[] = {{48000, 2, 65.0, 1}, {48000, 1, 65.0, 0}, {44100, 1, 40.0, 0},
                        {16000, 1, 31.0, 0}, {16000, 2, 5.0, 1},  {22050, 3, 7.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    auto samples = take(c.rate, c.channels, size_t(c.rate * c.seconds));
    samples.resize(samples.size() + c.extra, 0.5f);
    LiveConversion live(c.rate, c.channels);
    size_t pos = 0;
    for (size_t i = 0; pos < samples.size(); ++i) {
      // One round of sizes adds up to 150017, an odd number, so in stereo the same block sizes
      // meet frames at the other channel in the next round. The last block is cut to what remains.
      const size_t n = std::min(kOddSizes[i % std::size(kOddSizes)], samples.size() - pos);
      live.feed(std::span<const float>(samples).subspan(pos, n));
      pos += n;
    }
    EXPECT_EQ(live.fed(), samples.size());
    auto pcm = live.finish();
    ASSERT_TRUE(pcm.has_value());
    const auto expected = one_shot(samples, c.channels, c.rate);
    ASSERT_EQ(pcm->size(), expected.size());
    EXPECT_TRUE(*pcm == expected) << "the bytes differ";
    EXPECT_EQ(live.peak(), pcm16_peak(expected));
  }
}

// The peak tracked while converting is the one a scan of the finished bytes
// gives, wherever the loudest moment falls: at the start, between two feeds,
// in the resampler's last flush, or in the frames the cut to length drops.
TEST(LiveConversion, ThePeakItTracksIsTheScanOfTheFinishedBytes) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    double loud_at;  // fraction of the take
  };
  const Case cases[] = {{48000, 2, 0.0}, {48000, 2, 0.5}, {48000, 1, 0.9995}, {48000, 1, 1.0},
                        {44100, 1, 0.3}, {16000, 1, 1.0}, {16000, 2, 0.7},   {22050, 3, 0.9999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, loud at " << c.loud_at);
    auto samples = take(c.rate, c.channels, size_t(c.rate * 9.3));
    const size_t frames = samples.size() / c.channels;
    // The fraction 1.0 would point one past the end, so it is clamped to the last frame.
    const size_t loud = std::min(frames - 1, size_t(double(frames) * c.loud_at));
    // 0.97 stands above the 0.61 take() can reach, and the minus sign makes the peak depend on
    // magnitude. All channels get it, so a quieter channel does not mask it in the downmix.
    for (uint16_t ch = 0; ch < c.channels; ++ch) samples[loud * c.channels + ch] = -0.97f;
    LiveConversion live(c.rate, c.channels);
    size_t pos = 0;
    for (size_t i = 0; pos < samples.size(); ++i) {
      const size_t n = std::min(kOddSizes[i % std::size(kOddSizes)], samples.size() - pos);
      live.feed(std::span<const float>(samples).subspan(pos, n));
      pos += n;
    }
    auto pcm = live.finish();
    ASSERT_TRUE(pcm.has_value());
    EXPECT_EQ(live.peak(), pcm16_peak(*pcm));
    EXPECT_EQ(live.peak(), pcm16_peak(one_shot(samples, c.channels, c.rate)));
  }
}

TEST(LiveConversion, NothingOrAPartialFrameGivesNothingAndAZeroRateFailsAsTheOneShotDoes) {
  // One sample of a stereo frame is no whole frame, and finish must still succeed.
  LiveConversion empty(48000, 2);
  empty.feed(std::vector<float>{0.5f});
  ASSERT_TRUE(empty.finish().has_value());

  // feed has no result, so the error for a zero rate has to come out of finish, with the same text
  // as the one-shot conversion.
  LiveConversion zero(0, 1);
  zero.feed(std::vector<float>(100, 0.5f));
  auto failed = zero.finish();
  ASSERT_FALSE(failed.has_value());
  Runs runs{std::vector<float>(100, 0.5f)};
  auto reference = streaming_downmix_resample(std::move(runs), 1, 0);
  ASSERT_FALSE(reference.has_value());
  EXPECT_EQ(failed.error().display(), reference.error().display());
}

// The audio thread's path: blocks pushed as the callback does, conversions on
// its wake-ups, a cut in between, then the stop.
TEST(LiveConversion, ATakeConvertedOnWakeUpsAndCutOnceStopsWithTheOneShotBytesOfWhatIsHeld) {
  constexpr uint32_t kRate = 48000;
  constexpr uint16_t kChannels = 2;
  const auto samples = take(kRate, kChannels, kRate * 70);
  ActiveCapture capture;
  capture.rate = kRate;
  capture.channels = kChannels;
  capture.buf = std::make_shared<CaptureBuf>(kRate, kChannels, uint64_t(kRate) * kChannels * 30, LevelSender{},
                                             SilentSender{});
  CaptureBuf& buf = *capture.buf;
  const size_t block = 441 * kChannels;  // not a divisor of anything the resampler uses
  uint64_t cut_at = 0;
  size_t pos = 0;
  for (size_t b = 0; pos < samples.size(); ++b) {
    const size_t n = std::min(block, samples.size() - pos);
    {
      std::lock_guard lock(buf.mu);
      buf.push(std::span<const float>(samples).subspan(pos, n), 0.1f);
    }
    pos += n;
    // A wake-up comes every 25 blocks, about 230 ms of audio. The lock covers only the push and is
    // released before top_up and convert_arrived.
    if (b % 25 == 24) {
      top_up(buf);
      convert_arrived(capture);
    }
    // By now 4001 blocks, about 36.8 s, are in, and the last conversion was one block ago, so the
    // cut meets both converted and unconverted audio.
    if (b == 4000) {
      CutHead head = cut_capture(capture);
      cut_at = head.head_samples;
    }
  }
  ASSERT_GT(cut_at, 0u);
  {
    std::lock_guard lock(buf.mu);
    EXPECT_EQ(buf.unplanned_runs, 0u);
  }
  auto out = stop_capture(std::move(capture));
  ASSERT_TRUE(out.has_value());
  // cut_at counts interleaved samples. Matching a one-shot that starts there means nothing from
  // before the cut, resampler state included, may affect the bytes.
  const auto expected = one_shot(std::span<const float>(samples).subspan(cut_at), kChannels, kRate);
  ASSERT_EQ(out->pcm.size(), expected.size());
  EXPECT_TRUE(out->pcm == expected) << "the bytes differ";
}

}  // namespace
}  // namespace brindor::audio
