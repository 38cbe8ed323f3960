// The meeting records the stream checks and the store write and read often:
// a three-hour recording's manifest with 200 route and 200 mute spans.
#include <benchmark/benchmark.h>

#include "recordings/model/codec.h"
#include "recordings/model/manifest.h"

namespace brindor::recordings::model {
namespace {

constexpr uint64_t kThreeHoursMs = 3ull * 3600 * 1000;

Manifest long_manifest() {
  Manifest m;
  m.id = "rec_0123456789abcdefghij";
  m.title = "Weekly planning — three hours";
  m.created_at = "2026-03-01T09:05:07+01:00";
  m.duration_ms = kThreeHoursMs;
  m.state = RecordingState::Stopped;
  m.ended_reason = EndedReason::Stopped;
  m.source.detail["app"] = "Visio";
  Stream in{StreamId::Input, Origin::Mic, "audio/input.m4a", kThreeHoursMs, 0, {}, std::nullopt};
  Stream out{StreamId::Output, Origin::System, "audio/output.m4a", kThreeHoursMs, 5, {}, std::vector<RouteSpan>{}};
  for (uint64_t i = 0; i < 200; ++i) {
    const uint64_t at = i * (kThreeHoursMs / 200);
    in.muted_spans_ms.emplace_back(at, at + 20'000);
    out.muted_spans_ms.emplace_back(at + 1000, at + 9000);
    out.route_spans->emplace_back(at, static_cast<OutputRoute>(i % 3));
  }
  m.streams = {in, out};
  m.transcript = {TranscriptState::Final, 12};
  m.counts = {40, 5};
  m.made_with = {"1.4.0-dev", true};
  return m;
}

void BM_ParseAndValidateManifest(benchmark::State& state) {
  const auto text = file_form(long_manifest()).value();
  for (auto _ : state) {
    auto m = parse_manifest(text);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseAndValidateManifest)->Unit(benchmark::kMicrosecond);

void BM_WriteManifestFileForm(benchmark::State& state) {
  const auto m = long_manifest();
  for (auto _ : state) {
    auto text = file_form(m);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteManifestFileForm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brindor::recordings::model
BENCHMARK_MAIN();
