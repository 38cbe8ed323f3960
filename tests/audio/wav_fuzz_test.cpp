// Seeded random mutations of WAV files through the reader: it must answer
// samples or one of its reasons, never crash or read out of bounds. Set
// BRINDOR_WAV_FUZZ_ITERATIONS for a longer run.
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "audio/fake_source.h"
#include "wav_builder.h"

namespace brindor::audio {
namespace {

using namespace testing;

// The first group must match in full. The second is matched by prefix, because those reasons carry
// a value after the equals sign.
bool known_reason(const std::string& r) {
  static const char* const exact[] = {"not a RIFF/WAVE file", "missing fmt chunk", "missing data chunk",
                                      "truncated chunk", "short fmt chunk"};
  for (const char* e : exact) {
    if (r == e) return true;
  }
  static const char* const numbered[] = {"audio_format=", "channels=", "sample_rate=", "bits_per_sample="};
  for (const char* p : numbered) {
    if (r.starts_with(p)) return true;
  }
  return false;
}

// The seeds are a plain file, one with extra chunks, an odd-sized LIST body with its pad byte and
// two data chunks, and an empty stereo 8-bit one at 44100 Hz.
std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> out;
  out.push_back(wav_16k_mono({1, -2, 3, -4, 5, 32767, -32768}));
  std::vector<uint8_t> chunks;
  put_chunk(chunks, "LIST", {'I', 'N', 'F', 'O', 'x'});
  put_chunk(chunks, "fmt ", fmt_body(1, 1, 16000, 16));
  put_chunk(chunks, "fact", {4, 0, 0, 0});
  put_chunk(chunks, "data", pcm_bytes({7, 8, 9}));
  put_chunk(chunks, "data", pcm_bytes({10}));
  out.push_back(riff(chunks));
  out.push_back(wav_16k_mono({}, 1, 2, 44100, 8));
  return out;
}

void mutate(std::vector<uint8_t>& b, std::mt19937_64& rng) {
  // Gives an index below n, and 0 for n = 0, where the modulo would be undefined.
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : size_t(rng() % n); };
  static const uint32_t interesting[] = {0, 1, 2, 15, 16, 17, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
  switch (rng() % 7) {
    case 0:
      if (!b.empty()) b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
      break;
    case 1:
      if (!b.empty()) b[pick(b.size())] = uint8_t(rng());
      break;
    case 2:
      if (b.size() >= 4) {
        // at is at most size - 4, so the four bytes written below stay inside the buffer.
        const size_t at = pick(b.size() - 3);
        uint32_t v = interesting[rng() % std::size(interesting)];
        // Half the time the value lies within 2 of the bytes left from at. In the 58-byte first
        // seed, at = 40 is the data length: 18 bytes are left, so v is 16 to 20, just over the
        // true 14.
        if (rng() % 2) v = uint32_t(b.size() - at + (rng() % 5)) - 2;
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
      }
      break;
    // Cuts to any length from 0 to the present one, which is why the other cases check for an
    // empty or short buffer.
    case 3: b.resize(pick(b.size() + 1)); break;
    case 4:
      if (!b.empty()) {
        const size_t from = pick(b.size());
        const size_t n = std::min(pick(32) + 1, b.size() - from);
        // The slice is a copy because a vector cannot insert a range of its own elements.
        std::vector<uint8_t> slice(b.begin() + from, b.begin() + from + n);
        b.insert(b.begin() + pick(b.size() + 1), slice.begin(), slice.end());
      }
      break;
    case 5: {
      const size_t n = pick(12) + 1;
      std::vector<uint8_t> junk(n);
      for (auto& v : junk) v = uint8_t(rng());
      b.insert(b.begin() + pick(b.size() + 1), junk.begin(), junk.end());
      break;
    }
    default: {
      static const char* const ids[] = {"fmt ", "data", "RIFF", "WAVE"};
      if (b.size() >= 4) {
        const char* id = ids[rng() % std::size(ids)];
        std::copy(id, id + 4, b.begin() + pick(b.size() - 3));
      }
      break;
    }
  }
}

TEST(WavReaderFuzz, RandomMutationsGiveSamplesOrAReason) {
  uint64_t iterations = 30'000;
  // Text that is not a number gives 0 iterations, and the check on accepted files at the end then
  // fails.
  if (const char* v = std::getenv("BRINDOR_WAV_FUZZ_ITERATIONS")) iterations = std::strtoull(v, nullptr, 10);
  // The fixed seed repeats the same mutations on every run, so the iteration number in a failure
  // message is enough to find the input again.
  std::mt19937_64 rng(0x5eed'f00d);
  const auto corpus = seeds();
  uint64_t accepted = 0;
  for (uint64_t i = 0; i < iterations; ++i) {
    std::vector<uint8_t> bytes = corpus[i % corpus.size()];
    const int rounds = 1 + int(rng() % 4);
    for (int r = 0; r < rounds; ++r) mutate(bytes, rng);
    auto out = parse_wav_16k_mono_s16le(bytes);
    if (out) {
      ++accepted;
      // A sample takes two bytes, so more samples than half the file would mean reading beyond it.
      ASSERT_LE(out->size() * 2, bytes.size()) << "iteration " << i;
    } else {
      ASSERT_TRUE(known_reason(out.error())) << "iteration " << i << ": " << out.error();
    }
  }
  // Both outcomes must occur; otherwise the mutations would be exercising only one side of the
  // reader.
  EXPECT_GT(accepted, 0u);
  EXPECT_LT(accepted, iterations);
}

}  // namespace
}  // namespace brindor::audio
