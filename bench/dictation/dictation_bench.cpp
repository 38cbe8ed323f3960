// From the stop press to the transcript handler's call, for takes of 10 s and
// 180 s of speech-level audio, with a first transcription that answers at once: the
// pipeline's own work on the way to the paste (claim, audio stop and
// conversion, checks, rescue copy started, engine wait, delivery call).
//
// The microphone is the sim host's, at 16 kHz mono 16-bit (no resampling) or
// 48 kHz mono float (the audio thread resamples on the way); each iteration
// is one whole take, and only the stop-to-handler stretch is timed. The take
// arrives faster than real time but for its last quarter second, which comes
// after one of the audio thread's wake-ups: the stop lands just before the
// next one, the most a stop can have left to convert. p50_ms is the median
// of the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "audio/audio_controller.h"
#include "app/hosts/take_adapters.h"
#include "audio/mic_volume.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/take.h"
#include "dictation/long_recording.h"
#include "dictation/recovery.h"
#include "dictation/take_context.h"
#include "dictation/take_host.h"
#include "dictation/transcript_handler.h"
#include "history/history.h"
#include "platform/platform.h"
#include "platform/posix/queue_main_loop.h"
#include "platform/sim/sim_audio_host.h"
#include "shell/app.h"
#include "shell/headless_front_end.h"
#include "util/runtime.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace brindor::dictation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr platform::AudioDeviceId kMic = 3;

class TimedHandler final : public TranscriptHandler {
 public:
  std::string_view name() const override { return "timed"; }
  std::expected<void, core::error::ClientError> handle(const std::string&) override { return {}; }
  std::expected<std::optional<dictation::target_app::Delivery>, core::error::ClientError> handle_attributed(
      const std::string&) override {
    std::lock_guard lock(mu_);
    at_ = Clock::now();
    cv_.notify_all();
    return std::optional<dictation::target_app::Delivery>();
  }
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return at_.has_value(); })) return std::nullopt;
    return std::exchange(at_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> at_;
};

class ReadyEngine final : public Engine {
 public:
  bool is_down() const override { return false; }
  bool exited() const override { return false; }
  std::string http_address() const override { return "127.0.0.1:9"; }
  bool wait_until_ready(std::chrono::milliseconds) override { return true; }
  uint64_t generation() const override { return 1; }
  std::optional<std::string> loaded_model_key() const override { return "bench"; }
};

class InstantTranscriber final : public ClipTranscriber {
 public:
  LadderOutcome transcribe_first(ClipRequest) override {
    LadderOutcome out;
    out.result = inference::transport::TranscribeOutcome{"the quick brown fox jumps over the lazy dog", 1.0, "bench",
                                              std::nullopt, {}, std::nullopt};
    return out;
  }
};

// No trace file, no telemetry and no raw copy: the bench measures the pipeline
// alone. The trace only keeps when each step was reached, so a slow run shows
// which stretch grew.
class StepClock final : public TraceHost {
 public:
  void begin() override {}
  void bind_session(const std::string&) override {}
  void span(std::string_view name) override {
    std::lock_guard lock(mu_);
    steps_.emplace_back(std::string(name), Clock::now());
  }
  std::vector<std::pair<std::string, Clock::time_point>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(steps_, {});
  }
  void finalize(std::string_view) override {}
  void note_delivery(uint64_t, bool) override {}
  std::optional<uint64_t> stop_latency_ms() override { return std::nullopt; }
  // The bench's takes are never cut.
  std::shared_ptr<ClipTrace> hand_over_at_cut(const std::string&, uint32_t) override { return nullptr; }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Clock::time_point>> steps_;
};

class NoTelemetry final : public TakeTelemetry {
 public:
  void record_dictation_outcome(DictationOutcome, const std::optional<std::string>&,
                                const std::optional<PerfSample>&) override {}
  void record_error(std::string_view, const std::optional<std::string>&) override {}
  void record_guard_failure(const core::state::PendingGuardFailure&) override {}
  void record_clip_guard_failure(core::state::GuardCause, const std::optional<std::string>&, std::string_view) override {}
  void record_count(const history::ClipCount&, int64_t) override {}
  uint32_t dictionary_words() override { return 0; }
};

// The benchmark recovers nothing.
class NoRecovery final : public recovery::RecoveryHosts {
 public:
  std::unique_ptr<recovery::RecoveryHost> host_for(const shell::AppHandle&, TakeContext&, const mirror::MirrorMeta&,
                                                   bool) override {
    std::abort();
  }
};

class NoMirror final : public TakeMirror {
 public:
  // No copy at all: a discarding copy never pulls, so its stop would flush the whole take.
  std::shared_ptr<audio::MirrorStart> start_for(const std::string&) override { return nullptr; }
  void dispose(const std::string&, std::unique_ptr<audio::FinishedMirror>, bool) override {}
  void sweep_recovery_stores(const shell::AppHandle&) override {}
  void hold_for_undo(const std::string&) override {}
  std::expected<void, std::string> wait_for_cancelled(const std::string&, std::chrono::milliseconds) override {
    return {};
  }
  std::expected<std::string, std::string> discard_cancelled(const std::string&) override { return std::string(); }
};

// The input level goes nowhere: the automatic volume control is off.
class NoLevelFeed final : public audio::mic_volume::LevelFeed {
 public:
  void offer(float) override {}
};

// A home of its own for the run, removed at the end.
struct BenchHome {
  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-") + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
    setenv("HOME", path.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
  }
  ~BenchHome() { fs::remove_all(path); }
  fs::path path;
};

struct Bench {
  Bench(uint32_t rate, platform::SampleFormat format, size_t seconds) {
    core::paths::init(std::string(core::bundle::kDeveloperId));
    platform = platform::Platform::make_sim();
    core::secrets::install_keychain(platform->keychain.get());
    auto sim = std::make_unique<platform::sim::SimAudioHost>();
    sim->add_input({.id = kMic, .name = "Bench Mic", .config = platform::StreamConfig{rate, 1, format}});
    sim->set_default_input(kMic);
    host = sim.get();
    platform->audio_host = std::move(sim);
    runtime = std::make_shared<util::Runtime>();
    handler = std::make_shared<TimedHandler>();
    TakeParts parts;
    parts.state = std::make_shared<core::state::AppState>();
    parts.audio = audio::AudioController::spawn(*platform->audio_host);
    parts.transcript_handler = handler;
    // The take is fed faster than real time: its listening time says nothing about its audio.
    parts.config.min_recording_ms = 0;
    parts.history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl");
    parts.unstored_segments = std::make_shared<dictation::long_recording::UnstoredSegments>();
    parts.platform = platform;
    parts.runtime = runtime;
    parts.level_feed = std::make_shared<NoLevelFeed>();
    auto& services = parts.services;
    services.engine = std::make_shared<ReadyEngine>();
    services.transcriber = std::make_shared<InstantTranscriber>();
    services.telemetry = std::make_shared<NoTelemetry>();
    services.supervisor = std::make_shared<FailureSupervisor>(services.telemetry);
    steps = std::make_shared<StepClock>();
    services.trace = steps;
    services.mirror = std::make_shared<NoMirror>();
    services.segments = std::make_shared<app::hosts::LongDictationNotBuilt>();
    services.hud = std::make_shared<app::hosts::HudNotBuilt>();
    services.gates = std::make_shared<app::hosts::TakeGatesNotBuilt>();
    services.recovery = std::make_shared<NoRecovery>();
    ctx = make_take_context(std::move(parts));
    shell::Builder builder;
    auto built = builder.build(shell::BuildContext{"io.brindor.dev", "Brindor", "0", {shell::WindowConfig{.label = "hud"}}},
                               loop, front);
    if (!built) std::abort();
    app.emplace(std::move(*built));
    main = std::thread([this] { app->run([](shell::AppHandle, const shell::RunEvent&) {}); });
    // Speech-level audio, 10 ms blocks, at the device's rate and format.
    const size_t frames = rate / 100;
    for (size_t b = 0; b < seconds * 100; ++b) {
      std::vector<float> block(frames);
      for (size_t i = 0; i < frames; ++i) {
        block[i] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(b * frames + i) / rate));
      }
      blocks.push_back(std::move(block));
    }
    this->format = format;
  }

  ~Bench() {
    loop.quit(0);
    main.join();
    app.reset();
    runtime->shutdown();
    core::secrets::install_keychain(nullptr);
  }

  // Blocks [from, to).
  void feed(size_t from, size_t to) {
    for (size_t b = from; b < to; ++b) {
      const auto& block = blocks[b];
      if (format == platform::SampleFormat::F32) {
        host->feed(kMic, block);
      } else {
        std::vector<int16_t> s(block.size());
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(block[i] * 32767.0f);
        host->feed(kMic, std::move(s));
      }
    }
  }

  BenchHome home;
  std::shared_ptr<platform::Platform> platform;
  platform::sim::SimAudioHost* host = nullptr;
  std::shared_ptr<util::Runtime> runtime;
  std::shared_ptr<TimedHandler> handler;
  std::shared_ptr<StepClock> steps;
  std::shared_ptr<TakeContext> ctx;
  platform::posix::QueueMainLoop loop;
  shell::HeadlessFrontEnd front;
  std::optional<shell::App> app;
  std::thread main;
  std::vector<std::vector<float>> blocks;
  platform::SampleFormat format = platform::SampleFormat::F32;
};

void wait_idle(TakeContext& ctx) {
  while (!ctx.state->is_idle()) std::this_thread::sleep_for(200us);
}

// The last 250 ms of the take come after one of the audio thread's 250 ms
// wake-ups, once it has converted everything before them.
constexpr size_t kLateBlocks = 25;
constexpr auto kPastOneWakeUp = 300ms;

bool deliver_take(Bench& bench) {
  const size_t early = bench.blocks.size() - kLateBlocks;
  bench.feed(0, early);
  if (!bench.host->wait_drained(kMic, 30s)) return false;
  std::this_thread::sleep_for(kPastOneWakeUp);
  // The take arrived faster than real time, so its conversion may still be
  // running; live audio never gets ahead of it. The probe is served behind it.
  if (!bench.ctx->audio->probe_pause()) return false;
  bench.feed(early, bench.blocks.size());
  return bench.host->wait_drained(kMic, 30s);
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void report_median(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  state.counters["p50_ms"] = median(ms);
}

// Per step of the pipeline, the median time from the press to reaching it.
using StepTimes = std::map<std::string, std::vector<double>>;

void note_steps(StepTimes& times, StepClock& steps, Clock::time_point pressed) {
  for (const auto& [name, at] : steps.take()) {
    if (at < pressed) continue;
    times[name].push_back(std::chrono::duration<double, std::milli>(at - pressed).count());
  }
}

void report_steps(benchmark::State& state, const StepTimes& times) {
  for (const auto& [name, ms] : times) state.counters[name + "_ms"] = median(ms);
}

void BM_StopToHandler(benchmark::State& state, uint32_t rate, platform::SampleFormat format, size_t seconds) {
  Bench bench(rate, format, seconds);
  auto handle = bench.app->handle();
  std::vector<double> ms;
  StepTimes steps;
  for (auto _ : state) {
    begin_recording(handle, *bench.ctx, std::nullopt);
    if (!bench.host->wait_playing(kMic, 5s)) {
      state.SkipWithError("the take did not start");
      break;
    }
    if (!deliver_take(bench)) {
      state.SkipWithError("the audio was not delivered");
      break;
    }
    const auto pressed = Clock::now();
    stop_and_transcribe_matching(handle, *bench.ctx, std::nullopt, std::nullopt, EndedBy::Hotkey, std::nullopt);
    const auto called = bench.handler->wait();
    if (!called) {
      state.SkipWithError("the transcript never reached the handler");
      break;
    }
    const double took = std::chrono::duration<double>(*called - pressed).count();
    state.SetIterationTime(took);
    ms.push_back(took * 1e3);
    wait_idle(*bench.ctx);
    note_steps(steps, *bench.steps, pressed);
  }
  report_median(state, ms);
  report_steps(state, steps);
}

// The audio thread's share of that stretch: its stop and conversion alone.
void BM_AudioStopAlone(benchmark::State& state, uint32_t rate, platform::SampleFormat format, size_t seconds) {
  Bench bench(rate, format, seconds);
  std::vector<double> ms;
  for (auto _ : state) {
    auto started = bench.ctx->audio->start_async();
    if (!std::move(started).wait()) {
      state.SkipWithError("the capture did not start");
      break;
    }
    if (!deliver_take(bench)) {
      state.SkipWithError("the audio was not delivered");
      break;
    }
    const auto pressed = Clock::now();
    auto out = bench.ctx->audio->stop();
    const double took = std::chrono::duration<double>(Clock::now() - pressed).count();
    state.SetIterationTime(took);
    ms.push_back(took * 1e3);
    benchmark::DoNotOptimize(out);
  }
  report_median(state, ms);
}

BENCHMARK_CAPTURE(BM_AudioStopAlone, clip_10s_16k_i16, 16000, platform::SampleFormat::I16, 10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(40));
BENCHMARK_CAPTURE(BM_AudioStopAlone, clip_10s_48k_f32, 48000, platform::SampleFormat::F32, 10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(40));
BENCHMARK_CAPTURE(BM_AudioStopAlone, clip_180s_16k_i16, 16000, platform::SampleFormat::I16, 180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(15));
BENCHMARK_CAPTURE(BM_AudioStopAlone, clip_180s_48k_f32, 48000, platform::SampleFormat::F32, 180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(15));
BENCHMARK_CAPTURE(BM_StopToHandler, clip_10s_16k_i16, 16000, platform::SampleFormat::I16, 10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(40));
BENCHMARK_CAPTURE(BM_StopToHandler, clip_10s_48k_f32, 48000, platform::SampleFormat::F32, 10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(40));
BENCHMARK_CAPTURE(BM_StopToHandler, clip_180s_16k_i16, 16000, platform::SampleFormat::I16, 180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(15));
BENCHMARK_CAPTURE(BM_StopToHandler, clip_180s_48k_f32, 48000, platform::SampleFormat::F32, 180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brindor::bench::iterations(15));

}  // namespace
}  // namespace brindor::dictation

BENCHMARK_MAIN();
