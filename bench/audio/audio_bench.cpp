// Speed of the audio path: the conversion of a long take to 16 kHz mono (with
// sox's default resampler on the same input as the reference), and the cost
// of one device callback while the mirror pulls from the same buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "audio/capture_buf.h"
#include "audio/resample.h"
#include "smoke.h"
#include "support/run_tag.h"

extern char** environ;

namespace brindor::audio {
namespace {

constexpr double kTakeSeconds = 180.0;

// Speech-like content: a few tones and some noise, interleaved.
std::vector<float> signal(uint32_t rate, uint16_t channels, double seconds) {
  const size_t frames = size_t(rate * seconds);
  std::vector<float> out(frames * channels);
  uint32_t seed = 12345;
  for (size_t f = 0; f < frames; ++f) {
    const double t = double(f) / rate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.05;
    const double v = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1300 * t) +
                     0.1 * std::sin(2 * std::numbers::pi * 5100 * t) + noise;
    for (uint16_t c = 0; c < channels; ++c) out[f * channels + c] = float(v);
  }
  return out;
}

// The capture holds 30-second runs; the conversion consumes them.
Runs as_runs(const std::vector<float>& all, uint32_t rate, uint16_t channels) {
  Runs runs;
  const size_t per_run = size_t(rate) * channels * 30;
  for (size_t pos = 0; pos < all.size(); pos += per_run) {
    runs.emplace_back(all.begin() + pos, all.begin() + std::min(all.size(), pos + per_run));
  }
  return runs;
}

void BM_Convert(benchmark::State& state) {
  const auto rate = uint32_t(state.range(0));
  const auto channels = uint16_t(state.range(1));
  const auto input = signal(rate, channels, kTakeSeconds);
  size_t out_len = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Runs runs = as_runs(input, rate, channels);
    state.ResumeTiming();
    auto out = streaming_downmix_resample(std::move(runs), channels, rate);
    benchmark::DoNotOptimize(out->data());
    out_len = out->size();
  }
  state.counters["output_samples"] = double(out_len);
  state.counters["realtime_x"] =
      benchmark::Counter(kTakeSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert)->Args({48000, 2})->Args({44100, 1})->Unit(benchmark::kMillisecond)->MinTime(brindor::bench::min_time(2.0));

// sox -t f32 -r RATE -c CH in.f32 -r 16000 -c 1 out.wav, its default (high
// quality) resampler, process start and file I/O included.
void BM_SoxReference(benchmark::State& state) {
  const auto rate = uint32_t(state.range(0));
  const auto channels = uint16_t(state.range(1));
  const auto dir = std::filesystem::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-sox-") + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.f32";
  const auto out = dir / "out.wav";
  {
    const auto samples = signal(rate, channels, kTakeSeconds);
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  }
  const std::string r = std::to_string(rate), c = std::to_string(channels);
  std::vector<std::string> args = {"sox", "-t", "f32", "-r", r, "-c", c, in.string(), "-r", "16000", "-c", "1",
                                   out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("sox is not installed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  std::filesystem::remove_all(dir);
  state.counters["realtime_x"] =
      benchmark::Counter(kTakeSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxReference)->Args({48000, 2})->Args({44100, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(brindor::bench::iterations(5));

// One 10 ms block through the data callback's path (level, lock, push), while
// another thread plays the audio thread (making the next spare run) and a
// third the mirror's writer. Pull mode 0: no mirror; 1: the writer pulls
// without pause; 2: the writer lets 384,000 samples pile up and copies them in
// one pull, the longest the lock is ever held for it.
// A capture buffer with the two threads that share it with the callback.
class Rig {
 public:
  Rig(uint32_t rate, uint16_t channels, int mode)
      : buf_(std::make_shared<CaptureBuf>(rate, channels, uint64_t(rate) * channels * 30, LevelSender{}, SilentSender{})),
        audio_thread_([this] {
          while (running_) {
            top_up(*buf_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }),
        writer_([this, mode] {
          std::vector<float> out;
          out.reserve(kMirrorPullMax);
          while (running_ && mode != 0) {
            out.clear();
            std::lock_guard lock(buf_->mu);
            if (mode == 2 && buf_->total - buf_->mirror_sent < kMirrorPullMax) continue;
            buf_->drain_mirror(out);
          }
        }) {}
  ~Rig() {
    running_ = false;
    audio_thread_.join();
    writer_.join();
  }
  CaptureBuf& buf() { return *buf_; }

 private:
  std::atomic<bool> running_{true};
  std::shared_ptr<CaptureBuf> buf_;
  std::thread audio_thread_;
  std::thread writer_;
};

void BM_CallbackBlock(benchmark::State& state) {
  constexpr uint32_t kRate = 48000;
  constexpr uint16_t kChannels = 1;
  constexpr size_t kBlock = kRate / 100 * kChannels;
  constexpr size_t kBlocksPerBuffer = 100 * 70;  // 70 s: two run changes per buffer
  constexpr auto kPace = std::chrono::microseconds(20);
  const int mode = int(state.range(0));
  const auto block = signal(kRate, kChannels, 0.01);
  const platform::InputBlock input{platform::SampleFormat::F32, block.data(), kBlock};

  auto rig = std::make_unique<Rig>(kRate, kChannels, mode);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  size_t in_buffer = 0;
  uint64_t unplanned = 0;
  auto take_stats = [&] {
    std::lock_guard lock(rig->buf().mu);
    unplanned += rig->buf().unplanned_runs;
  };
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    push_block(rig->buf(), input);
    const auto t1 = std::chrono::steady_clock::now();
    const double block_ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    state.SetIterationTime(block_ns * 1e-9);
    if (ns.size() < ns.capacity()) ns.push_back(block_ns);
    // Blocks come 500 times faster than real time: a 30 s run lasts 60 ms,
    // and the audio thread's top-ups (every 5 ms here) keep up as they would.
    while (std::chrono::steady_clock::now() - t0 < kPace) {
    }
    if (++in_buffer == kBlocksPerBuffer) {
      take_stats();
      rig = std::make_unique<Rig>(kRate, kChannels, mode);
      in_buffer = 0;
    }
  }
  take_stats();
  rig.reset();
  state.counters["unplanned_runs"] = double(unplanned);
  std::sort(ns.begin(), ns.end());
  if (!ns.empty()) {
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    state.counters["p999_ns"] = ns[ns.size() * 999 / 1000];
    state.counters["max_ns"] = ns.back();
  }
}
BENCHMARK(BM_CallbackBlock)->Arg(0)->Arg(1)->Arg(2)->Iterations(brindor::bench::iterations(100 * 200))->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brindor::audio

BENCHMARK_MAIN();
