// The microphone test's answer: a 5 s WAV file (160,044 bytes) written as a
// JSON array of numbers in one pass, beside the JSON library's array of the
// same bytes (one value per element) for scale.
#include <benchmark/benchmark.h>

#include <vector>

#include "dictation/mic_test.h"
#include "shell/payload.h"
#include "util/json.h"

namespace {

std::vector<uint8_t> five_second_wav() {
  std::vector<uint8_t> pcm(16000 * 2 * 5);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>((i * 37) & 0xff);
  return brindor::dictation::mic_test::wav_file(pcm);
}

void BM_MicTestAnswerLinear(benchmark::State& state) {
  const auto wav = five_second_wav();
  for (auto _ : state) {
    auto payload = brindor::shell::Payload::from_serialised(brindor::dictation::mic_test::bytes_json(wav));
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wav.size()));
}
BENCHMARK(BM_MicTestAnswerLinear)->Unit(benchmark::kMicrosecond);

void BM_MicTestAnswerJsonLibrary(benchmark::State& state) {
  const auto wav = five_second_wav();
  for (auto _ : state) {
    brindor::shell::Payload payload{brindor::util::Json(wav)};
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wav.size()));
}
BENCHMARK(BM_MicTestAnswerJsonLibrary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
