// A 60 s take from a private pulseaudio daemon through the real capture: the
// time the capture callback takes per block (p50, p99), the samples lost on
// the way, and the CPU time of the capture thread (the pulse main loop's) per
// second of audio.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/pulse_audio_host.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "smoke.h"

namespace brindor::platform {
namespace {

using namespace std::chrono_literals;
// Plays a synthetic signal into a pipe source of a pulseaudio daemon and records it through
// AudioController. TimedHost stands between the controller and the pulse host: device queries pass
// straight through, while the data callback is wrapped to time each block and read the CPU clock
// of the thread it runs on. The benchmark feeds the signal, reads the CPU figure, stops the take,
// and only then collects durations and loss counts. TimedHost holds a plain reference to the pulse
// host, which therefore has to outlive it.
constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 1;
// Fed in real time: a smoke run feeds two seconds.
int take_seconds() { return brindor::bench::amount(60, 2); }

std::vector<float> tones(double seconds) {
  std::vector<float> out(size_t(kRate * seconds) * kChannels);
  uint32_t seed = 7;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i / kChannels) / kRate;
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; the fixed seed makes
    // the noise repeat from run to run.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits scaled to 0..1 and centred give noise within 0.025 either way. With the two
    // tones the peak stays under 0.425, well short of clipping at 1.0.
    out[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 1700 * t) +
                   (double(seed >> 8) / double(1u << 24) - 0.5) * 0.05);
  }
  return out;
}

double thread_cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Forwards to the pulse host and times each call of the capture's data
// callback, into room made beforehand.
class TimedHost final : public AudioHost {
 public:
  // Room for 200 blocks per second of audio, 12000 for a 60 s take, so that storing a duration
  // never allocates inside the callback.
  explicit TimedHost(AudioHost& inner) : inner_(inner), durations_(size_t(take_seconds()) * 200) {}

  std::vector<AudioDeviceId> input_devices() override { return inner_.input_devices(); }
  std::optional<AudioDeviceId> default_input_device() override { return inner_.default_input_device(); }
  std::optional<std::string> device_name(AudioDeviceId d) override { return inner_.device_name(d); }
  std::optional<uint32_t> transport_type(AudioDeviceId d) override { return inner_.transport_type(d); }
  std::expected<StreamConfig, std::string> default_input_config(AudioDeviceId d) override {
    return inner_.default_input_config(d);
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(AudioDeviceId d, const StreamConfig& c,
                                                                              InputDataCallback on_data,
                                                                              InputErrorCallback on_error) override {
    return inner_.build_input_stream(
        d, c,
        [this, on_data = std::move(on_data)](const InputBlock& block) {
          // This has to run inside the callback, where pthread_self() is the capture thread. The
          // first reading is taken before the first block is handled, so that block's work counts
          // too.
          if (!clock_known_.load(std::memory_order_relaxed)) {
            pthread_getcpuclockid(pthread_self(), &clock_);
            first_cpu_ = thread_cpu_seconds(clock_);
            clock_known_.store(true);
          }
          const auto t0 = std::chrono::steady_clock::now();
          on_data(block);
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
          // Blocks beyond the prepared room are counted but not stored: with room for 12000, the
          // next one gets index 12000 and is left out.
          const size_t i = count_.fetch_add(1, std::memory_order_relaxed);
          if (i < durations_.size()) durations_[i] = double(ns.count());
          // Taken after each block, so the difference from the first reading also covers what the
          // thread does between callbacks, but not its start-up.
          last_cpu_ = thread_cpu_seconds(clock_);
        },
        std::move(on_error));
  }

  // The count can exceed the room, hence the min. The stored values are plain doubles written by
  // the capture thread, so this is called after the take has stopped.
  std::vector<double> durations() const {
    return {durations_.begin(), durations_.begin() + std::min(count_.load(), durations_.size())};
  }
  double cpu_seconds() const { return last_cpu_.load() - first_cpu_.load(); }

 private:
  AudioHost& inner_;
  std::vector<double> durations_;
  std::atomic<size_t> count_{0};
  std::atomic<bool> clock_known_{false};
  clockid_t clock_{};
  std::atomic<double> first_cpu_{0}, last_cpu_{0};
};

// Takes a copy because it sorts. For 12000 values p = 0.99 picks index 11880; the min keeps p = 1
// inside the vector.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_PulseTake60s(benchmark::State& state) {
  core::paths::init(std::string(core::bundle::kDeveloperId));
  testing::TempHome home;
  for (auto _ : state) {
    testing::PulseServer server;
    if (auto started = server.start(); !started) {
      state.SkipWithError(("no pulseaudio daemon: " + started.error()).c_str());
      return;
    }
    server.add_pipe_source("mic", "Bench-Mic", kRate, kChannels);
    server.set_default_source("mic");
    auto host = posix::PulseAudioHost::connect();
    if (!host) {
      state.SkipWithError(host.error().c_str());
      return;
    }
    TimedHost timed(**host);
    auto audio = audio::AudioController::spawn(timed);
    if (!audio->start_async().wait()) {
      state.SkipWithError("the take did not start");
      return;
    }
    const auto signal = tones(take_seconds());
    { testing::PipeFeeder feeder(server.fifo("mic"), signal, kRate, kChannels); }
    // Leaves time for audio still buffered on the way to reach the callback before the take ends.
    std::this_thread::sleep_for(200ms);
    // Read before stop(), so callbacks that arrive while the take is being stopped add nothing to
    // the figure.
    const double cpu = timed.cpu_seconds();
    auto out = audio->stop();
    if (!out) {
      state.SkipWithError(out.error().display().c_str());
      return;
    }
    const auto d = timed.durations();
    const auto stats = (*host)->stats();
    // The subtraction is unsigned, so a take longer than the signal must count as 0 rather than
    // wrap. A 60 s signal has 2880000 samples; a take of 2879000 is short by 1000.
    const uint64_t short_by = out->samples < signal.size() ? signal.size() - out->samples : 0;
    state.counters["blocks"] = double(d.size());
    state.counters["callback_p50_us"] = percentile(d, 0.50) / 1000;
    state.counters["callback_p99_us"] = percentile(d, 0.99) / 1000;
    state.counters["samples_lost"] = double(stats.samples_lost + short_by);
    state.counters["overflows"] = double(stats.overflows);
    // Seconds of CPU to milliseconds per second of audio: 0.6 s over a 60 s take gives 10.
    state.counters["capture_cpu_ms_per_audio_s"] = cpu * 1000 / take_seconds();
  }
}
BENCHMARK(BM_PulseTake60s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace brindor::platform

BENCHMARK_MAIN();
