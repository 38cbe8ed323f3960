// The meeting records the stream checks and the store write and read often:
// a three-hour recording's manifest with 200 route and 200 mute spans, and
// its two-stream transcript of about 40,000 words in 3,000 segments.
#include <benchmark/benchmark.h>

#include "recordings/model/codec.h"
#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"
#include "recordings/model/transcript_writer.h"

namespace brindor::recordings::model {
namespace {

// 10,800,000 ms; the span and segment spacing below is divided out of this.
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
  // The last field is the route list: absent for the input, but present and empty for the output,
  // because the loop below dereferences it.
  Stream in{StreamId::Input, Origin::Mic, "audio/input.m4a", kThreeHoursMs, 0, {}, std::nullopt};
  Stream out{StreamId::Output, Origin::System, "audio/output.m4a", kThreeHoursMs, 5, {}, std::vector<RouteSpan>{}};
  for (uint64_t i = 0; i < 200; ++i) {
    // Spans start 54,000 ms apart, so the 20 s mutes never overlap. The last starts at 10,746,000
    // and ends at 10,766,000, still inside the recording.
    const uint64_t at = i * (kThreeHoursMs / 200);
    in.muted_spans_ms.emplace_back(at, at + 20'000);
    out.muted_spans_ms.emplace_back(at + 1000, at + 9000);
    // Cycling through three values makes each route entry differ from the one before it.
    out.route_spans->emplace_back(at, static_cast<OutputRoute>(i % 3));
  }
  // The streams are copied in here, so spans added to the locals after this line would be lost.
  m.streams = {in, out};
  m.transcript = {TranscriptState::Final, 12};
  m.counts = {40, 5};
  m.made_with = {"1.4.0-dev", true};
  return m;
}

void BM_ParseAndValidateManifest(benchmark::State& state) {
  // Serialised once outside the loop, so only the parse is timed; value() throws if the manifest
  // cannot be written.
  const auto text = file_form(long_manifest()).value();
  for (auto _ : state) {
    auto m = parse_manifest(text);
    benchmark::DoNotOptimize(m);
  }
  // Makes the report show throughput, counting the size of the text parsed in each iteration.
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

// Segments alternate between the streams; each holds 13 or 14 words of 200 ms.
Transcript long_transcript() {
  Transcript t;
  t.recording_id = "rec_0123456789abcdefghij";
  t.revision = 7;
  t.state = TranscriptFileState::Final;
  t.language = "en";
  t.made_by = {EnginePath::Local, "recognizer-small", std::nullopt, "dedupe-1", "2026-03-01T12:05:07+01:00"};
  t.speakers = {{"spk_input", StreamId::Input, SpeakerKind::Stream, std::nullopt, std::nullopt},
                {"spk_output", StreamId::Output, SpeakerKind::Stream, std::nullopt, std::nullopt}};
  // 3,600 ms per segment. Each lasts 2,800 ms, which leaves 800 ms before the next one starts.
  const uint64_t step = kThreeHoursMs / 3000;
  for (uint64_t i = 0; i < 3000; ++i) {
    // Stream and speaker id both follow the parity of i and have to agree with the speakers listed
    // above.
    const auto stream = i % 2 ? StreamId::Output : StreamId::Input;
    Segment seg{"seg_" + std::to_string(i), stream, i % 2 ? "spk_output" : "spk_input", i * step, i * step + 2800, "",
                {}, std::nullopt};
    // 1,500 segments of 13 words and 1,500 of 14 make 40,500 words. The fourteenth word ends at 13
    // * 200 + 180 = 2,780 ms, within the segment's 2,800.
    const size_t n = 13 + i % 2;
    for (size_t w = 0; w < n; ++w) {
      // Every third word is a "mot", so a segment begins "mot0 word1 word2 mot3".
      seg.words.push_back({(w % 3 ? "word" : "mot") + std::to_string(w), seg.start_ms + w * 200, seg.start_ms + w * 200 + 180});
      // The text is built from the words just pushed, joined by single spaces, so the two always
      // match.
      seg.text += (w ? " " : "") + seg.words.back().t;
    }
    t.segments.push_back(std::move(seg));
  }
  return t;
}

void BM_ParseAndValidateTranscript(benchmark::State& state) {
  // Built once through the generic form; its size also feeds the throughput figure below.
  const auto text = file_form(long_transcript()).value();
  for (auto _ : state) {
    auto t = parse_transcript(text);
    if (!t) state.SkipWithError("the transcript did not read");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseAndValidateTranscript)->Unit(benchmark::kMillisecond);

void BM_WriteTranscriptFileForm(benchmark::State& state) {
  // The same record as in the direct variant below, so the two timings can be compared.
  const auto t = long_transcript();
  for (auto _ : state) {
    auto text = file_form(t);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteTranscriptFileForm)->Unit(benchmark::kMillisecond);

// The same bytes written straight from the record, as the store writes them.
void BM_WriteTranscriptDirect(benchmark::State& state) {
  const auto t = long_transcript();
  for (auto _ : state) {
    auto text = transcript_file_form(t);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteTranscriptDirect)->Unit(benchmark::kMillisecond);

// The transcript command's answer: the strict read of the file, then the
// compact reply form, through the generic printer and written directly.
void transcript_reply(benchmark::State& state, bool direct) {
  // Parsing is repeated inside the loop for both variants, so the difference between their times
  // comes from the reply writer alone.
  const auto text = file_form(long_transcript()).value();
  for (auto _ : state) {
    auto t = parse_transcript(text);
    if (!t) state.SkipWithError("the transcript did not read");
    // Both forms must yield a common type for this expression; the choice itself is a single
    // branch per iteration.
    auto reply = direct ? transcript_reply_form(*t) : reply_form(*t);
    benchmark::DoNotOptimize(reply);
  }
}
void BM_TranscriptCommandGenericReply(benchmark::State& state) { transcript_reply(state, false); }
BENCHMARK(BM_TranscriptCommandGenericReply)->Unit(benchmark::kMillisecond);
void BM_TranscriptCommandDirectReply(benchmark::State& state) { transcript_reply(state, true); }
BENCHMARK(BM_TranscriptCommandDirectReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brindor::recordings::model
BENCHMARK_MAIN();
