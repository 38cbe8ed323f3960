/*
 * Measures the conversion of interleaved float input to 16 kHz mono, and then to 16-bit samples,
 * against signals whose correct result can be calculated. Sine tones are converted and compared
 * with the ideal sine to judge level, noise, delay and aliasing, while short hand-written inputs
 * cover frame splitting, rounding and errors. The one-call conversion takes its input as a list of
 * runs, and its results must not depend on where those runs are cut. The streaming resampler
 * beneath it is also driven directly, with two block sizes that must agree bit for bit.
 */
#include "audio/resample.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace brindor::audio {
namespace {

// Writes the same sine value to each channel of a frame, so a correct downmix has the level of a
// single channel.
std::vector<float> tone(double freq, uint32_t rate, size_t frames, uint16_t channels, double amplitude) {
  std::vector<float> out(frames * channels);
  for (size_t f = 0; f < frames; ++f) {
    const float v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * double(f) / rate));
    for (uint16_t c = 0; c < channels; ++c) out[f * channels + c] = v;
  }
  return out;
}

// Wraps the samples in a single run. A failed conversion is recorded as a test failure and gives
// an empty vector, so the caller can go on without dereferencing an error.
std::vector<float> convert(std::vector<float> samples, uint16_t channels, uint32_t rate) {
  std::vector<std::vector<float>> runs;
  runs.push_back(std::move(samples));
  auto out = streaming_downmix_resample(std::move(runs), channels, rate);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
  return out ? *out : std::vector<float>{};
}

// Least-squares fit of a sinusoid of a known frequency over a whole number of
// periods; answers the amplitude and the RMS of what the fit leaves over.
struct ToneFit {
  double amplitude;
  double residual_rms;
};

// Projects the signal on a cosine and a sine of the known frequency, which gives amplitude without
// knowing the phase. The two are orthogonal, and the factor 2 / count is exact, only when count
// covers whole periods; otherwise part of the tone would leak into the residual.
ToneFit fit_tone(const std::vector<float>& y, size_t from, size_t count, double freq, double rate) {
  double a = 0.0, b = 0.0;
  for (size_t n = from; n < from + count; ++n) {
    const double w = 2.0 * std::numbers::pi * freq * double(n) / rate;
    a += y[n] * std::cos(w);
    b += y[n] * std::sin(w);
  }
  a *= 2.0 / double(count);
  b *= 2.0 / double(count);
  double residual = 0.0;
  for (size_t n = from; n < from + count; ++n) {
    const double w = 2.0 * std::numbers::pi * freq * double(n) / rate;
    // What remains after subtracting the fitted tone is noise, distortion and aliasing together.
    const double r = y[n] - (a * std::cos(w) + b * std::sin(w));
    residual += r * r;
  }
  return {std::hypot(a, b), std::sqrt(residual / double(count))};
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// The expected size is frames * 16000 / rate, rounded to nearest. One frame at 48 kHz is 0.33 of
// an output and gives 0, two are 0.67 and give 1, and 1000 frames at 44.1 kHz are 362.8 and give
// 363. The filter delay does not change the count.
TEST(Conversion, OutputLengthIsTheRoundedRatioTimesTheFrames) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    size_t frames;
    size_t expected;
  };
  const Case cases[] = {
      {48000, 1, 48000, 16000}, {44100, 1, 44100, 16000}, {48000, 1, 1, 0},       {48000, 1, 2, 1},
      {48000, 2, 48000, 16000}, {22050, 1, 22050, 16000}, {8000, 1, 8000, 16000}, {96000, 2, 9601, 1600},
      {44100, 1, 1000, 363},    {44101, 1, 44101, 16000}, {11025, 1, 7, 10},
  };
  for (const auto& c : cases) {
    auto out = convert(std::vector<float>(c.frames * c.channels, 0.25f), c.channels, c.rate);
    EXPECT_EQ(out.size(), c.expected) << c.rate << " Hz, " << c.channels << " ch, " << c.frames << " frames";
  }
}

TEST(Conversion, ToneKeepsItsLevelAndAddsNothingAbove60dBDown) {
  // 44101 shares no factor with 16000, so it takes the path without precomputed kernels; 8000
  // covers upsampling.
  for (uint32_t rate : {48000u, 44100u, 44101u, 8000u}) {
    auto out = convert(tone(1000.0, rate, rate * 2, 1, 0.5), 1, rate);
    ASSERT_EQ(out.size(), 32000u);
    // Skip the filter's start and end; 1 kHz has exactly 16 samples per period.
    const ToneFit fit = fit_tone(out, 1600, 16 * 1800, 1000.0, 16000.0);
    EXPECT_NEAR(db(fit.amplitude / 0.5), 0.0, 0.1) << rate;
    // Dividing the amplitude by the square root of 2 gives the tone's RMS, so two RMS values are
    // compared.
    EXPECT_LT(db(fit.residual_rms / (fit.amplitude / std::sqrt(2.0))), -60.0) << rate;
  }
}

TEST(Conversion, EachOutputIsTheInputAtItsInstantLessTheFilterDelay) {
  // Output k is the input at time k × rate / 16000 − 128 input samples.
  for (uint32_t rate : {48000u, 96000u, 44100u, 44101u, 22050u, 8000u}) {
    const double f = 1000.0;
    auto out = convert(tone(f, rate, rate, 1, 0.5), 1, rate);
    double worst = 0.0;
    // Leaves out the filter's start and end. At 8 kHz output 800 lies at input 400 - 128 = 272,
    // already well inside the tone. Writing the bound as k + 800 keeps the unsigned arithmetic
    // from wrapping if the output is short.
    for (size_t k = 800; k + 800 < out.size(); ++k) {
      const double t = double(k) * rate / 16000.0 - 128.0;
      const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * f * t / rate);
      worst = std::max(worst, std::abs(out[k] - expected));
    }
    EXPECT_LT(worst, 0.5e-3) << rate;  // −60 dB of the tone
  }
}

TEST(Conversion, StereoToneIsMixedToTheSameLevel) {
  auto out = convert(tone(1000.0, 48000, 96000, 2, 0.5), 2, 48000);
  ASSERT_EQ(out.size(), 32000u);
  // Adding the two equal channels without halving would read about 6 dB high and fail here.
  EXPECT_NEAR(db(fit_tone(out, 1600, 16 * 1800, 1000.0, 16000.0).amplitude / 0.5), 0.0, 0.1);
}

// The new Nyquist limit is 8 kHz, so a 12 kHz tone that got through would appear at 16 - 12 = 4
// kHz. Nothing should be left, so the total RMS is measured instead of fitting one frequency.
TEST(Conversion, ToneAboveTheNewNyquistDoesNotFoldBack) {
  for (uint32_t rate : {48000u, 44100u}) {
    auto out = convert(tone(12000.0, rate, rate * 2, 1, 0.5), 1, rate);
    double sum = 0.0;
    for (size_t n = 1600; n < 30400; ++n) sum += double(out[n]) * out[n];
    const double rms = std::sqrt(sum / (30400 - 1600));
    EXPECT_LT(db(rms / (0.5 / std::sqrt(2.0))), -60.0) << rate;
  }
}

TEST(Conversion, KeepsTheFilterDelayOf128InputSamples) {
  std::vector<float> impulse(9600, 0.0f);
  impulse[4800] = 1.0f;
  auto out = convert(impulse, 1, 48000);
  size_t peak = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
  }
  // The exact position is 1642.67, between two outputs, so either neighbour may hold the largest
  // sample.
  EXPECT_TRUE(peak == 1642 || peak == 1643) << peak;  // (4800 + 128) / 3
}

TEST(Conversion, RunBoundariesAndFramesSplitBetweenRunsChangeNothing) {
  for (uint32_t rate : {44100u, 48000u}) {
    const auto whole = tone(440.0, rate, 30000, 2, 0.7);
    std::vector<std::vector<float>> runs;
    // Odd sizes make runs end in the middle of a stereo frame: the first holds 500 frames and one
    // left sample, and its right sample opens the next run. The 8193-sample run is longer than a
    // 4096-frame block.
    const size_t sizes[] = {1001, 3, 4096 * 2 + 1, 1, 17};
    size_t pos = 0;
    for (size_t i = 0; pos < whole.size(); ++i) {
      const size_t n = std::min(sizes[i % std::size(sizes)], whole.size() - pos);
      runs.emplace_back(whole.begin() + pos, whole.begin() + pos + n);
      pos += n;
    }
    auto split = streaming_downmix_resample(std::move(runs), 2, rate);
    ASSERT_TRUE(split.has_value());
    // Exact equality: the cuts may not alter even the last bit.
    EXPECT_EQ(*split, convert(whole, 2, rate)) << rate;
  }
}

TEST(Conversion, SixteenKilohertzMonoIsHandedBackWithoutACopy) {
  std::vector<float> run = tone(300.0, 16000, 1000, 1, 0.3);
  const std::vector<float> expected = run;
  const float* data = run.data();
  std::vector<std::vector<float>> runs;
  runs.push_back(std::move(run));
  auto out = streaming_downmix_resample(std::move(runs), 1, 16000);
  ASSERT_TRUE(out.has_value());
  // Moving a vector keeps its buffer, so an equal address proves the samples were passed through
  // and not copied. This is checked for a single run that already has the right rate and channel
  // count.
  EXPECT_EQ(out->data(), data);
  EXPECT_EQ(*out, expected);
}

TEST(Conversion, SixteenKilohertzMultiChannelIsThePerFrameMean) {
  std::vector<std::vector<float>> runs = {{0.5f, 0.25f, -1.0f}, {1.0f, 0.1f, 0.2f, 0.3f, 0.9f}};  // one straddling frame
  auto out = streaming_downmix_resample(std::move(runs), 2, 16000);
  ASSERT_TRUE(out.has_value());
  // Written with the same float operations as a plain mean, because the comparison is exact. The
  // second value pairs the last sample of run one with the first of run two.
  const std::vector<float> expected = {(0.5f + 0.25f) / 2.0f, (-1.0f + 1.0f) / 2.0f, (0.1f + 0.2f) / 2.0f,
                                       (0.3f + 0.9f) / 2.0f};
  EXPECT_EQ(*out, expected);
}

// A frame that never completes is dropped: the lone 0.5 gives nothing, and the trailing 0.9 does
// not affect the one mean before it. A channel count of 0 is treated as mono.
TEST(Conversion, TooFewSamplesOrATrailingPartialFrame) {
  std::vector<std::vector<float>> one = {{0.5f}};
  EXPECT_TRUE(streaming_downmix_resample(std::move(one), 2, 16000)->empty());
  std::vector<std::vector<float>> none;
  EXPECT_TRUE(streaming_downmix_resample(std::move(none), 1, 48000)->empty());
  std::vector<std::vector<float>> odd = {{0.2f, 0.4f, 0.9f}};
  EXPECT_EQ(*streaming_downmix_resample(std::move(odd), 2, 16000), std::vector<float>{(0.2f + 0.4f) / 2.0f});
  std::vector<std::vector<float>> zero_channels = {{0.2f, 0.4f}};
  EXPECT_EQ(*streaming_downmix_resample(std::move(zero_channels), 0, 16000), (std::vector<float>{0.2f, 0.4f}));
}

TEST(Conversion, ZeroRateFailsToBuildTheResampler) {
  std::vector<std::vector<float>> runs = {{0.1f, 0.2f}};
  auto out = streaming_downmix_resample(std::move(runs), 1, 0);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, core::error::ClientError::Kind::Audio);
  EXPECT_TRUE(out.error().display().starts_with("audio device error: resampler init: ")) << out.error().display();
}

// The filter's position between input samples repeats after 16000 / gcd(rate, 16000) outputs. That
// is 1 for 48000 and 160 for 44100, where the gcd is 100. For 44101 it would be 16000, and no
// table is kept.
TEST(Conversion, KernelsArePrecomputedForShortPhaseCycles) {
  EXPECT_EQ(SincResampler::create(48000)->precomputed_phases(), 1u);
  EXPECT_EQ(SincResampler::create(44100)->precomputed_phases(), 160u);
  EXPECT_EQ(SincResampler::create(44101)->precomputed_phases(), 0u);
}

// The scale is 32767 on both sides, so -1.0 becomes -32767 and -32768 does not occur. Truncation
// goes towards zero: 0.5 is 16383.5 steps and gives 16383, and -0.5 gives -16383. NaN becomes 0.
TEST(Quantisation, ClampsScalesAndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {1.5f, -1.0f, 0.99999f, nan, -1.5f, 0.5f, -0.5f, 0.0f, inf, -inf, 1.0f / 32767.0f};
  const std::vector<int16_t> expected = {32767, -32767, 32766, 0, -32767, 16383, -16383, 0, 32767, -32767, 1};
  const auto bytes = f32_to_pcm16_le(in);
  ASSERT_EQ(bytes.size(), in.size() * 2);
  for (size_t i = 0; i < in.size(); ++i) {
    const int16_t v = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    EXPECT_EQ(v, expected[i]) << "input " << i;
  }
  EXPECT_EQ(bytes[0], 0xff);  // 32767, low byte first
  EXPECT_EQ(bytes[1], 0x7f);
}

}  // namespace

// The same stream in 1,024-frame blocks or 4,096-frame ones gives the same samples.
TEST(SincResamplerBlocks, SmallerBlocksMakeTheSameStream) {
  // The length is a multiple of both block sizes, so each loop hands over full blocks only: three
  // of 4096 or twelve of 1024.
  const auto input = tone(1000.0, 48000, 4096 * 3, 1, 0.5);
  auto large = SincResampler::create(48000);
  auto small = SincResampler::create(48000, 1024);
  ASSERT_TRUE(large && small);
  EXPECT_EQ(small->block_size(), 1024u);
  std::vector<float> a, b;
  for (size_t at = 0; at < input.size(); at += 4096)
    ASSERT_TRUE(large->process(std::span<const float>(input).subspan(at, 4096), a));
  for (size_t at = 0; at < input.size(); at += 1024)
    ASSERT_TRUE(small->process(std::span<const float>(input).subspan(at, 1024), b));
  ASSERT_EQ(a.size(), b.size());
  // A byte comparison is stricter than comparing floats, which would let 0.0 and -0.0 pass as
  // equal.
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
  // A full block must have exactly the configured size, and a partial one may not exceed it; 4096
  // and 1025 are both refused by the 1024-frame resampler.
  EXPECT_FALSE(small->process(std::span<const float>(input).first(4096), b));
  EXPECT_FALSE(small->process_partial(std::span<const float>(input).first(1025), b));
}

// Half a step goes to 1 or -1, where rounding halves to even would give 0, and 0.4 of a step goes
// to 0.
TEST(MeetingRounding, HalvesAwayFromZeroAndClamps) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {{1.5f, 32767},   {-1.5f, -32767}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {1.0f, 32767},   {-1.0f, -32767}, {0.5f / 32767.0f, 1},
                        {-0.5f / 32767.0f, -1}, {0.4f / 32767.0f, 0}, {0.0f, 0}};
  for (const auto& c : cases) EXPECT_EQ(f32_to_i16_rounded(c.in), c.out) << c.in;
  // The dictation's conversion still truncates.
  const float half = 0.5f / 32767.0f * 3.0f;  // 1.5 steps
  const auto bytes = f32_to_pcm16_le(std::vector<float>{half});
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(f32_to_i16_rounded(half), 2);
}

}  // namespace brindor::audio
