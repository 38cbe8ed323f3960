// The stop of a calibration take: the audio thread converts a 60 s take of a
// 48 kHz stereo source to 16 kHz mono, the WAV is written and flushed, the
// manifest row appended. Only the stop is timed; the take is fed beforehand.
//   bench_calibration              the take's folder under $TMPDIR (local disk)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "models/calibration.h"
#include "platform/sim/sim_audio_host.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
namespace cal = brindor::models::calibration;
using namespace std::chrono_literals;
namespace platform = brindor::platform;

constexpr platform::AudioDeviceId kMic = 1;
constexpr uint32_t kRate = 48000;
constexpr size_t kBlockFrames = 480;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void feed_seconds(platform::sim::SimAudioHost& host, int seconds) {
  std::vector<float> block(kBlockFrames * 2);
  for (size_t i = 0; i < kBlockFrames; ++i) {
    const float v = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    block[2 * i] = v;
    block[2 * i + 1] = -v;
  }
  for (size_t n = 0; n < static_cast<size_t>(seconds) * kRate / kBlockFrames; ++n) host.feed(kMic, block);
}

void BM_CalibrationRecordStop60s(benchmark::State& state) {
  // The capture reads the folders; the bench writes only into its scratch folder.
  if (!brindor::core::paths::is_initialised()) brindor::core::paths::init(std::string(brindor::core::bundle::kProductionId));
  Scratch scratch;
  platform::sim::SimAudioHost host;
  host.add_input({.id = kMic, .name = "Bench Mic", .config = platform::StreamConfig{kRate, 2, platform::SampleFormat::F32}});
  host.set_default_input(kMic);
  auto audio = brindor::audio::AudioController::spawn(host);
  cal::Takes takes({.audio = audio,
                    .recorder_idle = [] { return true; },
                    .dir = scratch.path,
                    .language = [] { return std::string("en"); }});
  uint64_t duration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!takes.start("bench")) state.SkipWithError("the take did not start");
    feed_seconds(host, 60);
    if (!host.wait_drained(kMic, 60s)) state.SkipWithError("the source did not drain");
    state.ResumeTiming();
    auto saved = takes.stop("bench", "the bench passage");
    state.PauseTiming();
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    duration = saved->duration_ms;
    fs::remove(saved->audio_path);
    state.ResumeTiming();
  }
  state.counters["take_ms"] = static_cast<double>(duration);
}
BENCHMARK(BM_CalibrationRecordStop60s)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(5))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
