// The meeting reader's hot paths: the stager converting 60 s of 48 kHz mono
// to 16 kHz, and the device callback per 10 ms block (mix, recycled list,
// one send), with the allocations the callback's thread makes after warm-up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <thread>

#include "platform/sim/sim_system_audio.h"
#include "recordings/system_audio/mono.h"
#include "recordings/system_audio/reader.h"
#include "recordings/system_audio/stager.h"
#include "smoke.h"

namespace {

thread_local uint64_t t_allocations = 0;

}  // namespace

// Counting every allocation: the replaced operators pair malloc with free,
// which the compiler cannot see across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brindor::recordings::system_audio {
namespace {

std::vector<float> tone(uint32_t rate, size_t frames, uint32_t channels) {
  std::vector<float> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
  return out;
}

void BM_Stager60sOf48kMono(benchmark::State& state) {
  constexpr uint32_t rate = 48'000;
  constexpr size_t block = 480;
  const auto input = tone(rate, 60 * rate, 1);
  size_t out = 0;
  const AudioSink sink = [&](uint64_t, std::span<const int16_t> pcm) { out += pcm.size(); };
  for (auto _ : state) {
    auto stager = Stager::create(rate);
    out = 0;
    for (size_t at = 0; at < input.size(); at += block) {
      const uint64_t stamp = uint64_t(at) * 1'000'000'000 / rate;
      stager->push(stamp, std::span<const float>(input).subspan(at, block), sink);
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["out_samples"] = double(out);
}
BENCHMARK(BM_Stager60sOf48kMono)->Unit(benchmark::kMillisecond);

// The mix alone, one 10 ms block of 48 kHz stereo into a warm list.
void BM_MonoFrom10msStereo(benchmark::State& state) {
  const auto block = tone(48'000, 480, 2);
  const platform::BlockBuffer buffer{2, block.data(), static_cast<uint32_t>(block.size() * 4)};
  std::vector<float> out;
  out.reserve(4'096);
  for (auto _ : state) {
    mono_from(platform::SampleKind::F32, std::span(&buffer, 1), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MonoFrom10msStereo);

// One 10 ms block of 48 kHz stereo through the callback; the drain thread
// takes it (outside the timed part) before the next, as a device's pace allows.
void BM_CallbackPer10msBlock(benchmark::State& state) {
  platform::sim::SimSystemAudio audio;
  auto reader = Reader::open(
      audio, platform::SourceChoice::output(), true,
      [&](uint64_t, std::span<const int16_t>) {}, [](Lost) {},
      DrainTiming{{}, std::chrono::milliseconds(1'000)});
  if (!reader || !(*reader)->start()) {
    state.SkipWithError("the reader did not open");
    return;
  }
  auto source = audio.last_opened();
  const auto block = tone(48'000, 480, 2);
  uint64_t delivered = 0;
  // The pause between blocks lets the drain thread hand the list back, as a
  // device's 10 ms pace does; a list not back in time shows as an allocation.
  auto deliver = [&] {
    source->deliver_interleaved(block.data(), static_cast<uint32_t>(block.size() * 4), delivered * 10'000'000, 0);
    ++delivered;
  };
  // Warm-up: a burst fills the recycle channel with its 64 lists.
  for (size_t i = 0; i < kRecycleChannel; ++i) deliver();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t before = t_allocations;
  for (auto _ : state) {
    deliver();
    state.PauseTiming();
    // Busy rather than asleep, so the core stays awake as under a device's steady stream.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    state.ResumeTiming();
  }
  state.counters["allocs_per_block"] =
      benchmark::Counter(double(t_allocations - before) / double(state.iterations()));
  reader->reset();
}
BENCHMARK(BM_CallbackPer10msBlock)->Iterations(brindor::bench::iterations(1'000));

}  // namespace
}  // namespace brindor::recordings::system_audio

BENCHMARK_MAIN();
