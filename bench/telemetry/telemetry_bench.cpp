// The per-take span path (on every take, including the HUD's main-thread
// work) and the statistics paths that run per dictation, per request and once
// at launch.
#include <cstdio>
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "telemetry/jobs.h"
#include "telemetry/record.h"
#include "telemetry/stats.h"
#include "telemetry/trace.h"
#include "util/log.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace {

using namespace brindor;

constexpr std::string_view kTakeSpans[] = {
    telemetry::trace::names::kGuardsDone,        telemetry::trace::names::kPrewarmSpawned,   telemetry::trace::names::kSessionMinted,
    telemetry::trace::names::kAudioStartRequested, telemetry::trace::names::kStateEmitted,   telemetry::trace::names::kAudioStarted,
    telemetry::trace::names::kHudModeRecord,     telemetry::trace::names::kResizeDone,       telemetry::trace::names::kStopEntry,
    telemetry::trace::names::kAudioStopped,      telemetry::trace::names::kReadyWaitStarted, telemetry::trace::names::kReadyWaitFinished,
    telemetry::trace::names::kTranscribeStarted, telemetry::trace::names::kTranscribeFinished, telemetry::trace::names::kTranscriptReceived,
    telemetry::trace::names::kOutcomeReady,      telemetry::trace::names::kClipboardWritten, telemetry::trace::names::kPasteDispatched};

// One take's spans plus a repeat of each, then the close (summary formatted, no sink).
void BM_TakeSpansAndSummary(benchmark::State& state) {
  util::log::install({});
  for (auto _ : state) {
    telemetry::trace::begin();
    for (auto name : kTakeSpans) telemetry::trace::span(name);
    for (auto name : kTakeSpans) telemetry::trace::span(name);
    telemetry::trace::finalize("ok");
  }
  state.SetItemsProcessed(state.iterations() * 2 * std::size(kTakeSpans));
}
BENCHMARK(BM_TakeSpansAndSummary);

// One span into a trace that already holds a full take's spans (the duplicate scan).
void BM_SpanIntoFullTrace(benchmark::State& state) {
  telemetry::trace::begin();
  for (auto name : kTakeSpans) telemetry::trace::span(name);
  for (auto _ : state) telemetry::trace::span(telemetry::trace::names::kPasteDispatched);
  telemetry::trace::finalize("ok");
}
BENCHMARK(BM_SpanIntoFullTrace);

std::filesystem::path scratch_dir() {
  return std::filesystem::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-") + std::to_string(::getpid()));
}

std::filesystem::path scratch(const char* name) {
  std::filesystem::create_directories(scratch_dir());
  return scratch_dir() / name;
}

constexpr int64_t kDay = 86'400;
constexpr int64_t kStart = 1'600'000'000;

// get_home_stats over `range(0)` days of history.
void BM_Snapshot(benchmark::State& state) {
  util::log::install({});
  auto path = scratch("snapshot.json");
  std::filesystem::remove(path);
  auto stats = telemetry::stats::Stats::load_at(path, {.zone = telemetry::stats::named_time_zone("Europe/Paris")});
  std::vector<history::HistoryEntry> rows;
  for (int64_t d = 0; d < state.range(0); ++d) {
    history::HistoryEntry e;
    e.ts = kStart + d * kDay;
    e.text = "a few words of text";
    e.duration_ms = 4000;
    rows.push_back(e);
  }
  stats->backfill_from_history(rows);
  for (auto _ : state) benchmark::DoNotOptimize(stats->snapshot().to_json().dump());
  std::filesystem::remove(path);
}
BENCHMARK(BM_Snapshot)->Arg(365)->Arg(3650);

// One dictation counted and the whole file rewritten through fsync and rename.
void BM_RecordAndPersist(benchmark::State& state) {
  util::log::install({});
  auto path = scratch("record.json");
  std::filesystem::remove(path);
  auto stats = telemetry::stats::Stats::load_at(path, {.zone = telemetry::stats::named_time_zone("Europe/Paris")});
  int64_t at = kStart;
  for (int d = 0; d < 365; ++d) stats->record(10, 4000, at + d * kDay);  // a year of days in the file
  for (auto _ : state) stats->record(10, 4000, at + 364 * kDay);
  std::filesystem::remove(path);
}
BENCHMARK(BM_RecordAndPersist)->Unit(benchmark::kMicrosecond);

// The launch rebuild from `range(0)` history rows with the machine's zone.
void BM_Backfill(benchmark::State& state) {
  util::log::install({});
  auto path = scratch("backfill.json");
  std::vector<history::HistoryEntry> rows;
  for (int64_t i = 0; i < state.range(0); ++i) {
    history::HistoryEntry e;
    e.ts = kStart + i * 3600;
    e.text = "the quick brown fox jumps over the lazy dog again and again";
    rows.push_back(e);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    auto stats = telemetry::stats::Stats::load_at(path);
    state.ResumeTiming();
    stats->backfill_from_history(rows);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Backfill)->Arg(10'000)->Unit(benchmark::kMillisecond);

constexpr const char* kBenchKey = "phc_BENCHKEY123456789abcdefghijklmnopqrstuvwxyzAB";

telemetry::PerfSample dictation_sample() {
  telemetry::PerfSample s;
  s.model_state = "resident";
  s.memory_pressure = "normal";
  s.model_key = "parakeet-tdt-0.6b-v3";
  s.language_setting = "detect";
  s.backend_ms = 180;
  s.stop_to_paste_ms = 240;
  s.audio_s = 4.5f;
  s.chars = 64;
  return s;
}

// A handle whose store has the performance switch off, so its worker drains
// every dictation at once without writing the file.
telemetry::Telemetry* draining_handle() {
  static telemetry::Telemetry* const t = [] {
    telemetry::TelemetryOptions o{.path = scratch("drain.toml"),
                                  .endpoint = "http://127.0.0.1:9/batch",
                                  .project_key = kBenchKey};
    o.handle_job = telemetry::apply_job;
    auto* handle = new telemetry::Telemetry(std::move(o));  // its detached worker uses it to the end
    handle->start_worker();
    return handle;
  }();
  return t;
}

// One dictation's outcome with its sample handed to a running worker.
void BM_RecordDictationOutcomeRunningWorker(benchmark::State& state) {
  util::log::install({});
  auto* t = draining_handle();
  const auto sample = dictation_sample();
  for (auto _ : state) {
    telemetry::record_dictation_outcome(t, telemetry::DictationResult::Success, "mlx_local", "fast", sample);
  }
}
BENCHMARK(BM_RecordDictationOutcomeRunningWorker)->Repetitions(brindor::bench::repetitions(7))->ReportAggregatesOnly(true);

// The same with the channel full: the job is dropped.
void BM_RecordDictationOutcomeChannelFull(benchmark::State& state) {
  util::log::install({});
  telemetry::Telemetry t(telemetry::TelemetryOptions{.path = scratch("full.toml"), .project_key = kBenchKey});
  auto unread = t.open_channel();
  for (size_t i = 0; i < telemetry::kJobChannelCapacity; ++i) t.try_enqueue(telemetry::Pass{});
  const auto sample = dictation_sample();
  for (auto _ : state) {
    telemetry::record_dictation_outcome(&t, telemetry::DictationResult::Success, "mlx_local", "fast", sample);
  }
}
BENCHMARK(BM_RecordDictationOutcomeChannelFull)->Repetitions(brindor::bench::repetitions(7))->ReportAggregatesOnly(true);

}  // namespace

// The draining handle's worker is detached and may still hold a job when the
// benchmarks end; leaving without static destructors keeps them from running under it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
  std::fflush(nullptr);
  std::_Exit(0);
}
